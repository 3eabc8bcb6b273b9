// The task's loop over simulated time: when imports run, what pausing and
// the interval command change, the order of the statistics, and how the
// console words are read.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>

#include "ConsoleCommand.h"
#include "FakeTimeNotes.h"
#include "notes/NotesAgents.h"
#include "notes/NotesForwarding.h"
#include "notes/NotesHelpers.h"
#include "notes/StandInServer.h"
#include "ParlantisTask.h"
#include "TestSupport.h"

namespace nparlantis::testing {
namespace {

using namespace notes;

class TaskLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ini file is written and NOTES_INI points at it before NotesInit is called, so
    // initialisation picks up the temporary directory's settings.
    testsupport::writeFile(m_dir / "notes.ini", "[Notes]\r\nDirectory=" + m_dir.path() + "\r\n");
    ::setenv("NOTES_INI", (m_dir / "notes.ini").c_str(), 1);
    ASSERT_EQ(m_rApi.NotesInit(), NOERROR);
    ASSERT_EQ(m_rApi.NSFDbCreate(kDefaultDatabase, "Logs"), NOERROR);
    DBHANDLE hDb = 0;
    ASSERT_EQ(m_rApi.NSFDbOpen(kDefaultDatabase, &hDb), NOERROR);
    // Creates the scheduled import agent with kRecordRunImplementation; the tests read the
    // simulated times of its runs from m_notes.vRunsAtMs.
    ASSERT_EQ(createAgent(m_rApi, hDb, {kImportAgent, AGENT_TRIGGER_SCHEDULED, true, kRecordRunImplementation}, nullptr),
              NOERROR);
    m_rApi.NSFDbClose(hDb);
  }
  // The task shuts down and is destroyed while the API is still initialised; NotesTerm is called
  // last.
  void TearDown() override {
    if (m_pTask) m_pTask->shutdown();
    m_pTask.reset();
    m_rApi.NotesTerm();
  }

  // The task is built on m_notes rather than m_rApi, so its calls go through the fake-time wrapper
  // and its clock; a failed start ends the test here.
  void startTask() {
    m_pTask = std::make_unique<ParlantisTask>(m_notes, m_clock);
    ASSERT_TRUE(m_pTask->start());
  }
  // Runs the loop until the simulated clock reached nMs.
  void runUntil(std::int64_t nMs) {
    while (m_notes.nowMs() < nMs) ASSERT_TRUE(m_pTask->loopOnce());
  }
  // Sends the command as "tell parlantis <text>" through the console; if the console call fails,
  // the server's reply is printed with the assertion.
  void tell(const std::string& sText) {
    std::string sReply;
    ASSERT_EQ(m_rApi.NSFRemoteConsole("", ("tell parlantis " + sText).c_str(), &sReply), NOERROR) << sReply;
  }
  // The messages the task writes to the console end up in this file in the temporary directory.
  std::string consoleLog() { return testsupport::readFile(m_dir / "console.log"); }
  std::string showTasks() {
    std::string sReply;
    m_rApi.NSFRemoteConsole("", "show tasks", &sReply);
    return sReply;
  }

  testsupport::TempDir m_dir;
  INotesApi& m_rApi = notesApi();
  win::FakeClock m_clock;
  FakeTimeNotes m_notes{m_rApi, m_clock};
  std::unique_ptr<ParlantisTask> m_pTask;
};

// One notes.ini interval setting and the simulated times at which imports are expected for it.
struct IntervalCase {
  const char* pSetting;  // nullptr: not in notes.ini
  std::vector<std::int64_t> vRunsAtMs;  // in the first 185 simulated seconds
};

class StartIntervalTest : public TaskLoopTest, public ::testing::WithParamInterface<IntervalCase> {};

// The interval is read once at start, and runUntil(185000) covers three default intervals. A
// missing, zero, negative or non-numeric setting gives the 60-second default. With "45", runs fall
// at 45000, 90000, 135000 and 180000. With "200", the first run would come at 200000, after the
// window, so none are recorded.
TEST_P(StartIntervalTest, ImportsAtTheIntervalReadAtStart) {
  if (GetParam().pSetting) m_rApi.OSSetEnvironmentVariable(kIntervalVariable, GetParam().pSetting);
  startTask();
  runUntil(185000);
  EXPECT_EQ(m_notes.vRunsAtMs, GetParam().vRunsAtMs);
}

INSTANTIATE_TEST_SUITE_P(Settings, StartIntervalTest,
                         ::testing::Values(IntervalCase{nullptr, {60000, 120000, 180000}},
                                           IntervalCase{"0", {60000, 120000, 180000}},
                                           IntervalCase{"-5", {60000, 120000, 180000}},
                                           IntervalCase{"abc", {60000, 120000, 180000}},
                                           IntervalCase{"45", {45000, 90000, 135000, 180000}},
                                           IntervalCase{"200", {}}));

// After "interval 1", imports run at each whole second. The "version" command sent at 3500 is
// answered without moving the 4000 and 5000 runs. The new value is also written to notes.ini under
// kIntervalVariable.
TEST_F(TaskLoopTest, IntervalOneImportsEverySecondAndTheConsoleIsStillServed) {
  startTask();
  tell("interval 1");
  runUntil(3500);
  tell("version");
  runUntil(5100);
  EXPECT_EQ(m_notes.vRunsAtMs, (std::vector<std::int64_t>{1000, 2000, 3000, 4000, 5000}));
  std::string sLog = consoleLog();
  EXPECT_NE(sLog.find("Parlantis: Import interval changed to 1 seconds"), std::string::npos) << sLog;
  EXPECT_NE(sLog.find("Parlantis: Version 5.6.5, Build "), std::string::npos) << sLog;
  EXPECT_EQ(m_rApi.OSGetEnvironmentLong(kIntervalVariable), 1);
}

// At 10100 the console was last checked 100 ms earlier. The pause must take effect within kWaitMs
// of sending, not at the next whole second.
TEST_F(TaskLoopTest, CommandsAreServedAsSoonAsTheyArriveNotAtTheNextSecond) {
  startTask();
  runUntil(10100);  // the console was looked at 100 ms ago
  tell("pause");
  std::int64_t nSent = m_notes.nowMs();
  while (!m_pTask->paused()) ASSERT_TRUE(m_pTask->loopOnce());
  EXPECT_LE(m_notes.nowMs() - nSent, static_cast<std::int64_t>(kWaitMs)) << "only the wait after the answer";
}

// While paused, no scheduled import runs over 200 s, and changing the interval leaves the Paused
// status text in place. "import" still runs once on demand. After resume, the overdue check fires
// at once (at or before 203000), and the following run comes 30000 ms later.
TEST_F(TaskLoopTest, APausedTaskImportsOnlyWhenAskedAndResumesAtTheInterval) {
  startTask();
  tell("pause");
  runUntil(200000);
  EXPECT_TRUE(m_notes.vRunsAtMs.empty());
  EXPECT_NE(showTasks().find("Paused. Use 'tell parlantis resume' to resume imports"), std::string::npos);
  tell("interval 30");
  runUntil(201000);
  EXPECT_NE(showTasks().find("Paused. Use 'tell parlantis resume' to resume imports"), std::string::npos)
      << "a paused task does not claim to import";
  tell("import");
  runUntil(202000);
  ASSERT_EQ(m_notes.vRunsAtMs.size(), 1u) << "a manual import while paused";
  tell("resume");
  runUntil(240000);
  ASSERT_EQ(m_notes.vRunsAtMs.size(), 3u);
  // The interval check was not made while paused: it is due at once.
  EXPECT_LE(m_notes.vRunsAtMs[1], 203000);
  EXPECT_EQ(m_notes.vRunsAtMs[2] - m_notes.vRunsAtMs[1], 30000);
  EXPECT_NE(showTasks().find("Idle, importing every 30 seconds"), std::string::npos) << showTasks();
}

// All five commands are queued before the loop runs, so their statistic calls follow the start-up
// calls in command order. A reset deletes each of the 36 distinct names from resetStatisticNames
// and then sets Stats.Reset. Shutdown sets Quit and Running, then removes Start and Paused.
TEST_F(TaskLoopTest, StatisticsAreSetAndRemovedInTheirOrder) {
  startTask();
  tell("import");
  tell("pause");
  tell("resume");
  tell("interval 30");
  tell("reset");
  runUntil(1000);
  m_pTask->shutdown();
  m_pTask.reset();

  const auto& aReset = resetStatisticNames();
  ASSERT_EQ(aReset.size(), 36u);
  EXPECT_EQ(std::set<std::string>(aReset.begin(), aReset.end()).size(), 36u);
  EXPECT_STREQ(aReset.front(), "Parlantis.Import.Runs");
  EXPECT_STREQ(aReset[25], "Parlantis.Import.Deletions.Pending");
  EXPECT_STREQ(aReset.back(), "Parlantis.Rules.Action.Misses");
  // Appends one deletion per resettable name, then sAfter if it is not empty. Start-up uses it
  // with an empty sAfter, so the resettable statistics are cleared there as well.
  auto withReset = [&](std::vector<std::string> v, const std::string& sAfter) {
    for (const char* p : aReset) v.push_back(std::string("del Velkora.") + p);
    if (!sAfter.empty()) v.push_back(sAfter);
    return v;
  };
  std::vector<std::string> vExpected = withReset(
      {"set Velkora.Parlantis.Import.Interval", "set Velkora.Parlantis.Import.Database",
       "set Velkora.Parlantis.Task.Start", "set Velkora.Parlantis.Task.Running", "del Velkora.Parlantis.Task.Quit"},
      "");
  for (const char* p : {"add Velkora.Parlantis.Import.Runs", "set Velkora.Parlantis.Task.Paused",
                        "del Velkora.Parlantis.Task.Paused", "set Velkora.Parlantis.Import.Interval"})
    vExpected.push_back(p);
  vExpected = withReset(vExpected, "set Velkora.Parlantis.Stats.Reset");
  for (const char* p : {"set Velkora.Parlantis.Task.Quit", "set Velkora.Parlantis.Task.Running",
                        "del Velkora.Parlantis.Task.Start", "del Velkora.Parlantis.Task.Paused"})
    vExpected.push_back(p);
  EXPECT_EQ(m_notes.vStatCalls, vExpected);

  // After shutdown, Quit holds a time-date from the fake clock and Interval the text from
  // "interval 30". Running reads FALSE. Import.Runs is gone because the reset removed it and
  // nothing re-added it, and Start is gone because shutdown removed it.
  std::vector<Statistic> vStats = statistics("Velkora.Parlantis.*");
  auto find = [&](const std::string& sName) -> const Statistic* {
    for (const Statistic& st : vStats)
      if (st.sName == "Velkora." + sName) return &st;
    return nullptr;
  };
  ASSERT_NE(find("Parlantis.Task.Quit"), nullptr);
  EXPECT_EQ(find("Parlantis.Task.Quit")->nType, VT_TIMEDATE);
  EXPECT_EQ(find("Parlantis.Task.Quit")->sValue, "2025-12-11 11:00:01.00") << "the fake clock's time";
  EXPECT_EQ(find("Parlantis.Import.Interval")->sValue, "30 seconds");
  EXPECT_EQ(find("Parlantis.Task.Running")->sValue, "FALSE");
  EXPECT_EQ(find("Parlantis.Import.Runs"), nullptr) << "removed by the reset";
  EXPECT_EQ(find("Parlantis.Task.Start"), nullptr);
}

// Reads of the queue that fail: the first few times, or always.
class FailingQueueNotes final : public ForwardingNotesApi {
 public:
  using ForwardingNotesApi::ForwardingNotesApi;
  // Counts every read. While nFailures is nonzero, the read returns ERR_MQ_SYSTEM without reaching
  // the inner API, and a positive count is lowered by one each time. So 3 fails three reads, while
  // -1 never reaches zero and fails every read.
  STATUS MQGet(MQHANDLE hQueue, char* pBuffer, WORD nBufLen, DWORD nOptions, DWORD nTimeout, WORD* pRetLen) override {
    ++nGets;
    if (nFailures != 0) {
      if (nFailures > 0) --nFailures;
      return ERR_MQ_SYSTEM;
    }
    return m_rInner.MQGet(hQueue, pBuffer, nBufLen, nOptions, nTimeout, pRetLen);
  }
  int nFailures = 0;  // -1: every read fails
  int nGets = 0;
};

// The task reads the queue through the failing wrapper. Three failed reads, the real message, and
// a final empty read make five gets in one serveConsole call. Taking at least 280 ms of
// steady-clock time across the three retries shows the pauses between them are real waits. A read
// that recovers writes no error line.
TEST_F(TaskLoopTest, AFailingQueueReadIsTriedAgainAfterAPause) {
  FailingQueueNotes failing(m_notes);
  ParlantisTask task(failing, m_clock);
  ASSERT_TRUE(task.start());
  tell("version");
  failing.nFailures = 3;
  auto t = std::chrono::steady_clock::now();
  EXPECT_TRUE(task.serveConsole());
  EXPECT_GE(std::chrono::steady_clock::now() - t, std::chrono::milliseconds(280)) << "a pause before each retry";
  EXPECT_EQ(failing.nGets, 5) << "three failures, the message, then empty";
  EXPECT_NE(consoleLog().find("Parlantis: Version 5.6.5, Build "), std::string::npos);
  EXPECT_EQ(consoleLog().find("Unable to read console commands"), std::string::npos);
  task.shutdown();
}

// The interval is set to 1 in notes.ini before start, and every queue read fails. Imports still
// run at 1000, 2000 and 3000, and the reads stay at or below 30 in total. The error line appears
// exactly once in the console log.
TEST_F(TaskLoopTest, AQueueThatCannotBeReadIsReportedOnceAndImportsGoOn) {
  m_rApi.OSSetEnvironmentInt(kIntervalVariable, 1);
  FailingQueueNotes failing(m_notes);
  ParlantisTask task(failing, m_clock);
  ASSERT_TRUE(task.start());
  failing.nFailures = -1;
  while (m_notes.nowMs() < 3100) ASSERT_TRUE(task.loopOnce());
  EXPECT_EQ(m_notes.vRunsAtMs, (std::vector<std::int64_t>{1000, 2000, 3000}));
  EXPECT_LE(failing.nGets, 3 * 10) << "each round gives up after a few tries";
  std::string sLog = consoleLog();
  const std::string sLine = "Parlantis: Unable to read console commands: Message queue system error";
  std::size_t n = sLog.find(sLine);
  ASSERT_NE(n, std::string::npos) << sLog;
  EXPECT_EQ(sLog.find(sLine, n + 1), std::string::npos) << "said once";
  task.shutdown();
}

// splitWords splits on spaces, tabs and line ends and stops at an embedded NUL, so "pause\0resume"
// yields only "pause". parseInterval reads an optional sign and the leading digits and ignores the
// rest, giving 0 when no digit leads. Results are clamped to the int32 range: "30x" is 30, "1e3"
// is 1, twenty nines give 2147483647, and -99999999999 gives -2147483648.
TEST(ConsoleWordsTest, WordsAndIntervalsAreReadLikeTheConsoleTypesThem) {
  EXPECT_EQ(splitWords("  interval \t 30x  "), (std::vector<std::string>{"interval", "30x"}));
  EXPECT_EQ(splitWords(std::string("pause\0resume", 12)), std::vector<std::string>{"pause"});
  EXPECT_TRUE(splitWords(" \r\n ").empty());
  EXPECT_EQ(lowerWord("PaUsE"), "pause");
  struct {
    const char* pWord;
    std::int32_t nValue;
  } aCases[] = {{"30", 30},  {"30x", 30},          {"+7", 7},          {"-5", -5},         {"0", 0},
                {"abc", 0},  {"", 0},              {"-", 0},           {"2147483647", 2147483647},
                {"99999999999999999999", 2147483647}, {"-99999999999", -2147483647 - 1}, {"1e3", 1}};
  for (const auto& c : aCases) EXPECT_EQ(parseInterval(c.pWord), c.nValue) << c.pWord;
}

}  // namespace
}  // namespace nparlantis::testing
