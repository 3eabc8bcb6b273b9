// The task as the server runs it: a process on a stand-in server laid out
// by "dominosrv init", started from the Sametime folder, told commands
// through the console and watched through the console log and the server's
// statistics.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "ParlantisTask.h"
#include "TestSupport.h"
#include "notes/NotesAgents.h"
#include "notes/NotesApi.h"
#include "notes/NotesHelpers.h"
#include "notes/StandInServer.h"
#include "win/DebugOutput.h"
#include "win/Registry.h"

namespace nparlantis::testing {
namespace {

namespace fs = std::filesystem;
using namespace notes;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Compared with whole lines after lines() has stripped their time stamps. startTask counts these
// lines to tell a new start from an earlier one.
constexpr const char* kStarted = "Parlantis: Version 5.6.5 started";
constexpr const char* kShutdown = "Parlantis: Shutdown";

// What SLINE wrote to its output and error, and its exit code.
std::string runCommand(const std::string& sLine, int* pRc = nullptr) {
  // 2>&1 sends the error stream into the captured text. The exit code is stored only when pRc is
  // given.
  testsupport::CommandRun r = testsupport::runCommand(sLine + " 2>&1");
  if (pRc) *pRc = r.nExit;
  return r.sOut;
}

// Uses the steady clock, so changes of the wall clock do not move the polling loops' limits.
long msSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - t).count());
}

// Each test gets its own server tree in a temporary folder. SetUp lays it out and initialises the
// runtime in the test process; TearDown kills any started process that has not been reaped.
class TaskProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int nRc = 0;
    // A failed layout stops the test and shows the command's output.
    std::string sOut = runCommand(std::string(DOMINOSRV) + " init " + m_dir.path(), &nRc);
    ASSERT_EQ(nRc, 0) << sOut;
    ::setenv("MACHINE_DIR", (m_dir / "machine").c_str(), 1);
    ::setenv("NOTES_INI", sametime("notes.ini").c_str(), 1);
    // NotesInit comes after both variables are set, so this process reads the same notes.ini the
    // task will.
    ASSERT_EQ(m_rApi.NotesInit(), NOERROR);
    // Gives a plain start a log database that has the import agent; useAgent points a test at
    // another database.
    ASSERT_EQ(m_rApi.NSFDbCreateFromTemplate("prlchatlog5.ntf", kDefaultDatabase, true), NOERROR);
  }
  void TearDown() override {
    // waitExit drops every process it reaps, so only those that outlived their wait are left here
    // to kill and reap.
    for (pid_t pid : m_vPids) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    // The slow-agent variable is cleared too, so it does not reach later children.
    m_rApi.NotesTerm();
    ::unsetenv("PRL_TEST_AGENT_MS");
  }

  // With no name, this is the folder itself, the working folder of every started program.
  std::string sametime(const std::string& sName = "") const { return m_dir / ("sametime/" + sName); }
  std::string data(const std::string& sName) const { return m_dir / ("sametime/data/" + sName); }

  // Starts PROGRAM as the server would, from the Sametime folder.
  pid_t startProgram(const std::string& sProgram, const std::vector<std::string>& vArgs = {}) {
    // Numbered by the processes listed so far: the first gets out-0.txt, and a second one started
    // beside it gets out-1.txt.
    std::string sOut = m_dir / ("out-" + std::to_string(m_vPids.size()) + ".txt");
    pid_t pid = ::fork();
    if (pid == 0) {
      // 126 marks a failed chdir and 127 a failed execv. stdout truncates the file and stderr
      // appends to it.
      if (::chdir(sametime().c_str()) != 0) ::_exit(126);
      ::freopen(sOut.c_str(), "w", stdout);
      ::freopen(sOut.c_str(), "a", stderr);
      // execv needs non-const pointers. The strings live until the exec replaces the child, and
      // the list ends with a null pointer.
      std::vector<char*> vArgv{const_cast<char*>(sProgram.c_str())};
      for (const std::string& s : vArgs) vArgv.push_back(const_cast<char*>(s.c_str()));
      vArgv.push_back(nullptr);
      ::execv(sProgram.c_str(), vArgv.data());
      ::_exit(127);
    }
    m_vPids.push_back(pid);
    return pid;
  }
  pid_t startTask(const std::string& sProgram = NPARLANTIS) {
    pid_t pid = startProgram(sProgram);
    // Waits for one more start line than the log now holds, so after a restart it waits for the
    // new line.
    EXPECT_TRUE(waitFor(kStarted, count(kStarted) + 1)) << log();
    return pid;
  }
  // The exit code, or -1 when it did not end in time.
  int waitExit(pid_t pid, int nMs = 10000) {
    // Polls every 20 ms without blocking. A death by signal reads as 128 plus the signal, so
    // SIGKILL gives 137.
    for (auto t = Clock::now(); msSince(t) < nMs; std::this_thread::sleep_for(milliseconds(20))) {
      int nStatus = 0;
      if (::waitpid(pid, &nStatus, WNOHANG) == pid) {
        std::erase(m_vPids, pid);
        return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
      }
    }
    // On a timeout the process stays listed, and TearDown kills it.
    return -1;
  }

  std::string log() { return testsupport::readFile(data("console.log")); }
  // The console lines without their time stamps.
  std::vector<std::string> lines() {
    std::vector<std::string> v;
    std::istringstream in(log());
    // Drops the first 21 characters of each line; a shorter line becomes empty.
    for (std::string s; std::getline(in, s);) v.push_back(s.size() > 21 ? s.substr(21) : "");
    return v;
  }
  int count(const std::string& sLine) {
    int n = 0;
    for (const std::string& s : lines()) n += s == sLine;
    return n;
  }
  // Re-reads the whole log every 10 ms until SLINE appears at least NCOUNT times or NMS have
  // passed.
  bool waitFor(const std::string& sLine, int nCount = 1, int nMs = 10000) {
    for (auto t = Clock::now(); msSince(t) < nMs; std::this_thread::sleep_for(milliseconds(10)))
      if (count(sLine) >= nCount) return true;
    return false;
  }
  // Waits until the last line starts with PREFIX.
  bool waitForLast(const std::string& sPrefix, int nMs = 10000) {
    for (auto t = Clock::now(); msSince(t) < nMs; std::this_thread::sleep_for(milliseconds(10))) {
      std::vector<std::string> v = lines();
      // rfind at position 0 can only match at the start, so this is a starts-with test on the
      // newest line.
      if (!v.empty() && v.back().rfind(sPrefix, 0) == 0) return true;
    }
    return false;
  }
  // The lines after the last one that reads MARK.
  std::vector<std::string> linesAfter(const std::string& sMark) {
    std::vector<std::string> v = lines();
    // Searching backwards finds the last mark. it.base() points just past it, so the slice starts
    // after the mark; with no mark the list is empty.
    auto it = std::find(v.rbegin(), v.rend(), sMark);
    return it == v.rend() ? std::vector<std::string>{} : std::vector<std::string>(it.base(), v.end());
  }

  void tell(const std::string& sText) {
    std::string sReply;
    // Goes through the server's remote console; the reply is shown only when the call fails.
    EXPECT_EQ(m_rApi.NSFRemoteConsole("", ("tell parlantis " + sText).c_str(), &sReply), NOERROR) << sReply;
  }
  void quit(pid_t pid) {
    tell("quit");
    EXPECT_EQ(waitExit(pid), 0);
  }
  std::map<std::string, Statistic> stats() {
    std::map<std::string, Statistic> m;
    // The facility prefix is dropped, so keys read like the names the task publishes.
    for (Statistic& st : statistics("Velkora.Parlantis.*")) m[st.sName.substr(std::strlen("Velkora."))] = st;
    return m;
  }
  bool waitForStat(const std::string& sName, const std::string& sValue, int nMs = 10000) {
    for (auto t = Clock::now(); msSince(t) < nMs; std::this_thread::sleep_for(milliseconds(20))) {
      auto m = stats();
      // count comes first, so operator[] never adds an empty entry for a name not yet published.
      if (m.count(sName) && m[sName].sValue == sValue) return true;
    }
    return false;
  }
  int agentRuns(const std::string& sWhat = "agXMLImporter") {
    std::string s = testsupport::readFile(data("agentruns.log"));
    int n = 0;
    // Each search starts one past the last hit, so every occurrence counts; three runs of the
    // import agent give 3.
    for (std::size_t i = s.find(sWhat); i != std::string::npos; i = s.find(sWhat, i + 1)) ++n;
    return n;
  }
  // A log database whose import agent runs IMPLEMENTATION, made the one
  // the task uses.
  void useAgent(const std::string& sImplementation, const std::string& sDb = "testlog.nsf") {
    // An empty IMPLEMENTATION leaves the new database without the import agent.
    ASSERT_EQ(m_rApi.NSFDbCreate(sDb.c_str(), "Test logs"), NOERROR);
    DBHANDLE h = 0;
    ASSERT_EQ(m_rApi.NSFDbOpen(sDb.c_str(), &h), NOERROR);
    if (!sImplementation.empty()) {
      ASSERT_EQ(createAgent(m_rApi, h, {kImportAgent, AGENT_TRIGGER_SCHEDULED, true, sImplementation}, nullptr),
                NOERROR);
    }
    m_rApi.NSFDbClose(h);
    // Set before the task starts, since start() reads the database name only once.
    m_rApi.OSSetEnvironmentVariable(kDatabaseVariable, sDb.c_str());
  }

  testsupport::TempDir m_dir;
  // The runtime of the test process, used to prepare databases and settings and to read
  // statistics.
  INotesApi& m_rApi = notesApi();
  std::vector<pid_t> m_vPids;
};

// A plain start logs exactly these three lines. No import has run yet, and publishStart removed
// the run count.
TEST_F(TaskProcessTest, StartsPublishesItsStateAndShutsDownOnQuit) {
  pid_t pid = startTask();
  EXPECT_EQ(lines(), (std::vector<std::string>{"Parlantis: Import interval is 60 seconds",
                                               "Parlantis: Using database 'prlchatlog5.nsf'", kStarted}));
  std::string sStats = runCommand(std::string(DOMINOSRV) + " console 'show stat Velkora.Parlantis.*'");
  for (const char* p : {"Velkora.Parlantis.Import.Database = prlchatlog5.nsf (text)\n",
                        "Velkora.Parlantis.Import.Interval = 60 seconds (text)\n",
                        "Velkora.Parlantis.Task.Running = TRUE (text)\n", "Velkora.Parlantis.Task.Start = "})
    EXPECT_NE(sStats.find(p), std::string::npos) << p << " in\n" << sStats;
  EXPECT_NE(sStats.find(" (time)\n"), std::string::npos) << sStats;
  EXPECT_EQ(sStats.find("Import.Runs"), std::string::npos) << "no run yet";
  EXPECT_EQ(sStats.find("Task.Quit"), std::string::npos);
  std::string sTasks = runCommand(std::string(DOMINOSRV) + " console 'show tasks'");
  EXPECT_NE(sTasks.find("Parlantis Importer"), std::string::npos) << sTasks;
  EXPECT_NE(sTasks.find("Idle, importing every 60 seconds"), std::string::npos) << sTasks;

  // After quit, the task exits with 0 and logs Shutdown last. Running reads FALSE with a quit
  // time, the start time is gone, and the interval and database remain.
  int nRc = 0;
  std::string sReply = runCommand(std::string(DOMINOSRV) + " console 'tell parlantis quit'", &nRc);
  EXPECT_EQ(nRc, 0) << sReply;
  EXPECT_EQ(waitExit(pid), 0);
  EXPECT_EQ(lines().back(), kShutdown);
  auto m = stats();
  EXPECT_EQ(m["Parlantis.Task.Running"].sValue, "FALSE");
  EXPECT_EQ(m["Parlantis.Task.Quit"].nType, VT_TIMEDATE);
  EXPECT_EQ(m.count("Parlantis.Task.Start"), 0u);
  EXPECT_EQ(m["Parlantis.Import.Database"].sValue, "prlchatlog5.nsf") << "kept after the shutdown";
  // Once the task has ended, the console reports it as not running.
  EXPECT_EQ(runCommand(std::string(DOMINOSRV) + " console 'tell parlantis version'"), "dominosrv: Task parlantis is not running\n");
}

TEST_F(TaskProcessTest, HelpNeedsNoServer) {
  int nRc = 0;
  // The usage needs no notes.ini, so it works with NOTES_INI unset.
  std::string sOut = runCommand("env -u NOTES_INI " + std::string(NPARLANTIS) + " --help", &nRc);
  EXPECT_EQ(nRc, 0);
  EXPECT_NE(sOut.find("Usage: nparlantis"), std::string::npos) << sOut;
  // Started from / with no NOTES_INI, the start-up finds no notes.ini and the program exits with
  // 1.
  sOut = runCommand("cd / && env -u NOTES_INI " + std::string(NPARLANTIS), &nRc);
  EXPECT_EQ(nRc, 1) << "no notes.ini to start from";
  EXPECT_NE(sOut.find("notes.ini"), std::string::npos) << sOut;
}

// One start setting: the notes.ini value, and the log line and statistic it must produce.
struct StartInterval {
  const char* pSetting;  // nullptr: unset
  const char* pLine;
  const char* pStat;
};

class StartIntervalProcessTest : public TaskProcessTest, public ::testing::WithParamInterface<StartInterval> {};

TEST_P(StartIntervalProcessTest, UnsetZeroAndNegativeIntervalsMeanSixtySeconds) {
  // Set before the start, because readInterval runs only in start().
  if (GetParam().pSetting) m_rApi.OSSetEnvironmentVariable(kIntervalVariable, GetParam().pSetting);
  pid_t pid = startTask();
  EXPECT_EQ(lines().front(), GetParam().pLine);
  EXPECT_EQ(stats()["Parlantis.Import.Interval"].sValue, GetParam().pStat);
  quit(pid);
}

// Unset, 0 and -5 all fall back to 60; 7 is used as it is.
INSTANTIATE_TEST_SUITE_P(
    Settings, StartIntervalProcessTest,
    ::testing::Values(StartInterval{nullptr, "Parlantis: Import interval is 60 seconds", "60 seconds"},
                      StartInterval{"0", "Parlantis: Import interval is 60 seconds", "60 seconds"},
                      StartInterval{"-5", "Parlantis: Import interval is 60 seconds", "60 seconds"},
                      StartInterval{"7", "Parlantis: Import interval is 7 seconds", "7 seconds"}));

TEST_F(TaskProcessTest, IntervalCommandsCheckPersistAndApply) {
  pid_t pid = startTask();
  // Four commands are queued at once and answered in order. 0 and abc are refused, 30x sets 30,
  // and the bare command reports the value.
  for (const char* p : {"interval 0", "interval abc", "interval 30x", "interval"}) tell(p);
  // The last reply being present means the three before it are in the log.
  ASSERT_TRUE(waitFor("Parlantis: Import interval is currently set to 30 seconds")) << log();
  EXPECT_EQ(linesAfter(kStarted),
            (std::vector<std::string>{"Parlantis: Invalid parameter '0', import interval not changed",
                                      "Parlantis: Invalid parameter 'abc', import interval not changed",
                                      "Parlantis: Import interval changed to 30 seconds",
                                      "Parlantis: Import interval is currently set to 30 seconds"}));
  // The value lands in notes.ini as its own CRLF-ended line.
  EXPECT_NE(testsupport::readFile(sametime("notes.ini")).find("\r\nparlantis_import_interval=30\r\n"),
            std::string::npos);
  EXPECT_EQ(stats()["Parlantis.Import.Interval"].sValue, "30 seconds");

  tell("interval 1");
  ASSERT_TRUE(waitFor("Parlantis: Import interval changed to 1 seconds"));
  // 3.5 s at a one-second interval allows three or four runs, depending on where the first check
  // falls.
  int nBefore = agentRuns();
  std::this_thread::sleep_for(milliseconds(3500));
  int nRuns = agentRuns() - nBefore;
  EXPECT_GE(nRuns, 3) << "an import every second";
  EXPECT_LE(nRuns, 4);
  quit(pid);

  // The interval set on the console survives a restart.
  pid = startTask();
  EXPECT_EQ(count("Parlantis: Import interval is 1 seconds"), 1);
  quit(pid);
}

TEST_F(TaskProcessTest, PauseIgnoresCaseRefusesTwiceAndResumeOnlyWhenPaused) {
  pid_t pid = startTask();
  // The resume comes first and is refused. PAUSE in capitals still pauses, and the second pause is
  // refused.
  tell("resume");
  tell("PAUSE");
  tell("pause");
  ASSERT_TRUE(waitFor("Parlantis: Already paused")) << log();
  EXPECT_EQ(linesAfter(kStarted),
            (std::vector<std::string>{"Parlantis: Nothing to resume, already running",
                                      "Parlantis: Paused. Use 'tell parlantis resume' to resume imports",
                                      "Parlantis: Already paused"}));
  // While paused, the statistic reads TRUE and the task list shows the paused text.
  EXPECT_EQ(stats()["Parlantis.Task.Paused"].sValue, "TRUE");
  EXPECT_NE(runCommand(std::string(DOMINOSRV) + " console 'show tasks'").find("Paused. Use"), std::string::npos);
  tell("Resume");
  // Resume withdraws the paused statistic and reports the interval.
  ASSERT_TRUE(waitFor("Parlantis: Resuming imports every 60 seconds"));
  EXPECT_EQ(stats().count("Parlantis.Task.Paused"), 0u);
  quit(pid);
}

TEST_F(TaskProcessTest, AnUnknownWordOrNoWordAtAllGetsTheHelpAndServingGoesOn) {
  pid_t pid = startTask();
  // Four messages get the help: the unknown word (after a line naming it), help itself, a message
  // of blanks only and an empty one.
  tell("frobnicate now");
  tell("help");
  MQHANDLE h = 0;
  ASSERT_EQ(m_rApi.MQOpen(kQueueName, 0, &h), NOERROR);
  // Written straight onto the task's queue, so both messages reach handleMessage exactly as given.
  ASSERT_EQ(m_rApi.MQPut(h, 1, "   ", 3, 0), NOERROR);
  ASSERT_EQ(m_rApi.MQPut(h, 1, "", 0, 0), NOERROR);
  m_rApi.MQClose(h, 0);
  tell("version");
  // Version is sent last, so its reply being the newest line shows everything before it was
  // served.
  ASSERT_TRUE(waitForLast("Parlantis: Version 5.6.5, Build ")) << log();
  std::vector<std::string> vExpected{"Parlantis: Console command 'frobnicate' is unknown"};
  for (int i = 0; i < 4; ++i)
    for (const char* p : helpLines()) vExpected.push_back(p);
  std::vector<std::string> vGot = linesAfter(kStarted);
  // One line more than expected, the version reply, which is dropped before comparing.
  ASSERT_EQ(vGot.size(), vExpected.size() + 1) << log();
  vGot.pop_back();
  EXPECT_EQ(vGot, vExpected);
  EXPECT_EQ(helpLines().size(), 10u);
  quit(pid);
}

TEST_F(TaskProcessTest, ImportRunsAreCountedAndResetRemovesTheCount) {
  pid_t pid = startTask();
  // publishStart removed the count, so it is absent until the first import.
  EXPECT_EQ(stats().count("Parlantis.Import.Runs"), 0u);
  for (int i = 0; i < 3; ++i) tell("import");
  // Three imports each add 1 to a count that began from nothing, so it reads 3 as a long.
  ASSERT_TRUE(waitForStat("Parlantis.Import.Runs", "3"));
  EXPECT_EQ(stats()["Parlantis.Import.Runs"].nType, VT_LONG);
  EXPECT_EQ(agentRuns(), 3);
  // The reset removes the count and stamps its own time but keeps the running state.
  tell("reset");
  ASSERT_TRUE(waitFor("Parlantis: Velkora.Parlantis.* runtime statistics have been reset"));
  auto m = stats();
  EXPECT_EQ(m.count("Parlantis.Import.Runs"), 0u);
  EXPECT_EQ(m["Parlantis.Stats.Reset"].nType, VT_TIMEDATE);
  EXPECT_EQ(m["Parlantis.Task.Running"].sValue, "TRUE") << "a reset keeps the task's own state";
  EXPECT_EQ(count("Parlantis: Importer error: "), 0);
  quit(pid);
}

// One agent implementation and the line it must leave; nullptr means the run counts as success.
struct AgentOutcome {
  const char* pImplementation;
  const char* pErrorLine;  // nullptr: the run counts as success
};

class AgentOutcomeTest : public TaskProcessTest, public ::testing::WithParamInterface<AgentOutcome> {};

TEST_P(AgentOutcomeTest, TheRunsStatusDecidesWhetherAnImporterErrorIsLogged) {
  useAgent(GetParam().pImplementation);
  // A one-second run limit cuts off the hanging agent, so the import returns.
  m_rApi.OSSetEnvironmentInt("AgentRunTimeLimit", 1);
  // The test build registers the extra test implementations before it starts.
  pid_t pid = startTask(NPARLANTIS_TESTTASK);
  tell("import");
  ASSERT_TRUE(waitForStat("Parlantis.Import.Runs", "1"));
  tell("version");
  // An answer after the import shows the loop goes on whatever the run's status.
  ASSERT_TRUE(waitForLast("Parlantis: Version 5.6.5, Build ")) << "the task still answers";
  std::vector<std::string> v = linesAfter(kStarted);
  v.pop_back();  // the version line
  // The no-work run maps to success and logs nothing; the other two log the runtime's error text
  // after the prefix.
  if (GetParam().pErrorLine)
    EXPECT_EQ(v, std::vector<std::string>{GetParam().pErrorLine});
  else
    EXPECT_TRUE(v.empty()) << v.front();
  EXPECT_EQ(agentRuns(GetParam().pImplementation), 1);
  quit(pid);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, AgentOutcomeTest,
    ::testing::Values(AgentOutcome{"test.nowork", nullptr},
                      AgentOutcome{"test.fail", "Parlantis: Importer error: Agent failed"},
                      AgentOutcome{"test.hang", "Parlantis: Importer error: Agent run exceeded its time limit"}));

TEST_F(TaskProcessTest, ASecondInstanceGivesUpAndRewritesTheStatistics) {
  pid_t first = startTask();
  // The second instance finds the queue already created, logs that and exits with 0.
  pid_t second = startProgram(NPARLANTIS);
  EXPECT_EQ(waitExit(second), 0);
  // Its shutdown still runs, so the statistics read as ended. It never opened the queue, so the
  // first instance keeps it and answers.
  EXPECT_EQ(linesAfter(kStarted),
            (std::vector<std::string>{"Parlantis: Another instance is already running, exiting", kShutdown}));
  auto m = stats();
  EXPECT_EQ(m["Parlantis.Task.Running"].sValue, "FALSE");
  EXPECT_EQ(m.count("Parlantis.Task.Start"), 0u);
  EXPECT_EQ(m["Parlantis.Task.Quit"].nType, VT_TIMEDATE);
  tell("interval 5");
  EXPECT_TRUE(waitFor("Parlantis: Import interval changed to 5 seconds")) << "the first one still serves";
  quit(first);
}

// One failing start: the database named in notes.ini, the agent it is made with (nullptr: not made
// at all), and the expected error line.
struct StartFailure {
  const char* pDatabase;
  const char* pAgentImplementation;  // "": a database without the agent
  const char* pLine;
};

class StartFailureTest : public TaskProcessTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, PublishesIntervalAndDatabaseButNeverTheStart) {
  if (GetParam().pAgentImplementation)
    useAgent(GetParam().pAgentImplementation, GetParam().pDatabase);
  else
    m_rApi.OSSetEnvironmentVariable(kDatabaseVariable, GetParam().pDatabase);
  // Started without waiting for a start line, since none will come.
  pid_t pid = startProgram(NPARLANTIS);
  EXPECT_EQ(waitExit(pid), 0);
  // The interval and database are logged and published before the failing step. Task.Start never
  // appears, and shutdown still logs its line.
  EXPECT_EQ(lines(), (std::vector<std::string>{"Parlantis: Import interval is 60 seconds",
                                               std::string("Parlantis: Using database '") + GetParam().pDatabase + "'",
                                               GetParam().pLine, kShutdown}));
  auto m = stats();
  EXPECT_EQ(m["Parlantis.Import.Interval"].sValue, "60 seconds");
  EXPECT_EQ(m["Parlantis.Import.Database"].sValue, GetParam().pDatabase);
  EXPECT_EQ(m.count("Parlantis.Task.Start"), 0u);
  EXPECT_EQ(m["Parlantis.Task.Running"].sValue, "FALSE");
  MQHANDLE h = 0;
  // The queue existed only while the task held it.
  EXPECT_EQ(m_rApi.MQOpen(kQueueName, 0, &h), ERR_NOSUCH_MQ) << "the queue went with the task";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StartFailureTest,
    ::testing::Values(
        StartFailure{"missing.nsf", nullptr, "Parlantis: Unable to open database 'missing.nsf': File does not exist"},
        StartFailure{"noagent.nsf", "", "Parlantis: Unable to find agent 'agXMLImporter': Entry not found in index"}));

TEST_F(TaskProcessTest, TwentyCommandsSentDuringASlowImportAreAllAnsweredAfterIt) {
  useAgent("test.slow");
  ::setenv("PRL_TEST_AGENT_MS", "2500", 1);
  // PRL_TEST_AGENT_MS makes test.slow take 2.5 s, so the task sits in AgentRun while the commands
  // arrive.
  pid_t pid = startTask(NPARLANTIS_TESTTASK);
  tell("import");
  // Waits for the agent's start entry, so the commands are sent during the run.
  for (auto t = Clock::now(); agentRuns("test.slow start") == 0 && msSince(t) < 10000;)
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_EQ(agentRuns("test.slow start"), 1);
  for (int i = 0; i < 20; ++i) tell("interval " + std::to_string(100 + i));
  // Checked right after sending, while the agent still blocks the only thread.
  EXPECT_EQ(count("Parlantis: Import interval changed to 100 seconds"), 0) << "the import blocks the console";
  // Allows up to 15 s for the run to end and the queue to drain.
  ASSERT_TRUE(waitFor("Parlantis: Import interval changed to 119 seconds", 1, 15000)) << log();
  std::vector<std::string> v = linesAfter(kStarted);
  // Exactly twenty replies, in the order the commands were sent.
  ASSERT_EQ(v.size(), 20u) << log();
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(v[i], "Parlantis: Import interval changed to " + std::to_string(100 + i) + " seconds");
  quit(pid);
}

TEST_F(TaskProcessTest, AnIdleTaskAnswersAtOnceAndEndsOnATerminationSignal) {
  pid_t pid = startTask();
  std::this_thread::sleep_for(milliseconds(1200));  // idle, between two of its checks
  auto t = Clock::now();
  // The arriving message ends the queue wait, so the reply comes long before any import at the
  // default 60 seconds.
  tell("interval 9");
  ASSERT_TRUE(waitFor("Parlantis: Import interval changed to 9 seconds", 1, 5000));
  long nAnswerMs = msSince(t);
  RecordProperty("answer_ms", static_cast<int>(nAnswerMs));
  EXPECT_LT(nAnswerMs, 1500);
  t = Clock::now();
  ::kill(pid, SIGTERM);
  // SIGTERM ends the task with exit 0 in under 1.5 s, and shutdown still logs and publishes.
  EXPECT_EQ(waitExit(pid), 0);
  EXPECT_LT(msSince(t), 1500);
  EXPECT_EQ(lines().back(), kShutdown);
  EXPECT_EQ(stats()["Parlantis.Task.Running"].sValue, "FALSE");
}

TEST_F(TaskProcessTest, TheServerStartsItFromTheSametimeFolderRestartsItAndEndsIt) {
  {
    std::string sIni = testsupport::readFile(sametime("notes.ini"));
    std::size_t n = sIni.find("ServerTasks=");
    // Replaces the ServerTasks value up to its CRLF, so the server starts this task.
    sIni.replace(n, sIni.find("\r\n", n) - n, "ServerTasks=Replica,Parlantis");
    testsupport::writeFile(sametime("notes.ini"), sIni);
  }
  pid_t server = startProgram(DOMINOSRV, {"run"});
  ASSERT_TRUE(waitFor(kStarted)) << log();
  std::string sLog = log();
  // The server's start line names the task's pid, and atoi reads the digits after "pid ".
  std::size_t n = sLog.find("Server: started task parlantis (");
  ASSERT_NE(n, std::string::npos) << sLog;
  std::size_t nPid = sLog.find("pid ", n);
  pid_t task = std::atoi(sLog.c_str() + nPid + 4);
  // /proc/<pid>/cwd shows the folder the task runs in.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(task) + "/cwd"), fs::canonical(m_dir / "sametime"));

  int nRc = 0;
  std::string sReply = runCommand(std::string(DOMINOSRV) + " console 'restart task parlantis'", &nRc);
  EXPECT_EQ(nRc, 0) << sReply;
  // A restart shows as a shutdown line followed by a second start line.
  EXPECT_TRUE(waitFor(kShutdown)) << log();
  EXPECT_TRUE(waitFor(kStarted, 2)) << log();
  tell("version");
  EXPECT_TRUE(waitForLast("Parlantis: Version 5.6.5, Build ")) << log();

  ::kill(server, SIGTERM);
  EXPECT_EQ(waitExit(server), 0);
  // Stopping the server ends the task once more, so there are two Shutdown lines in all.
  EXPECT_EQ(count(kShutdown), 2);
  EXPECT_TRUE(waitFor("Server: stopped"));
  EXPECT_EQ(stats()["Parlantis.Task.Running"].sValue, "FALSE");
}

// The unit file of a real installation, with its paths moved onto this
// stand-in server: systemd accepts it without a remark, and the task
// started the way it says runs from the Sametime folder and ends cleanly
// (exit 0, so Restart=on-failure leaves it ended) on systemd's stop signal.
TEST_F(TaskProcessTest, TheSystemdUnitStartsTheTaskAsTheServerWould) {
  std::string sUnit = testsupport::readFile(NPARLANTIS_UNIT);
  // Keeps key=value lines and skips empty, comment and section lines. A repeated key keeps only
  // its last value, so Environment lines are also collected apart.
  std::map<std::string, std::string> mKeys;
  std::vector<std::string> vEnvironment;
  std::istringstream in(sUnit);
  for (std::string sLine; std::getline(in, sLine);) {
    std::size_t n = sLine.find('=');
    if (sLine.empty() || sLine[0] == '#' || sLine[0] == '[' || n == std::string::npos) continue;
    if (sLine.substr(0, n) == "Environment") vEnvironment.push_back(sLine.substr(n + 1));
    mKeys[sLine.substr(0, n)] = sLine.substr(n + 1);
  }
  // The unit restarts the task only on failure and stops it with SIGTERM.
  EXPECT_EQ(mKeys["Restart"], "on-failure");
  EXPECT_EQ(mKeys["KillSignal"], "SIGTERM");
  const std::string sWorkDir = mKeys["WorkingDirectory"], sProgram = mKeys["ExecStart"];
  ASSERT_FALSE(sWorkDir.empty());
  EXPECT_EQ(fs::path(sProgram).filename(), "nparlantis");
  std::map<std::string, std::string> mEnv;
  // Each Environment entry is NAME=VALUE; the value is everything after the first '='.
  for (const std::string& s : vEnvironment) mEnv[s.substr(0, s.find('='))] = s.substr(s.find('=') + 1);
  EXPECT_EQ(mEnv["NOTES_INI"], sWorkDir + "/notes.ini") << "notes.ini of the Sametime folder";
  ASSERT_EQ(mEnv.count("MACHINE_DIR"), 1u);

  // Replaces each installed path with its place in the temporary tree. The search resumes past the
  // inserted text, so that text is never replaced again.
  auto moved = [&](std::string s) {
    // The program's path comes first, so a program path that lies inside the working folder moves
    // whole.
    const std::pair<std::string, std::string> aMoves[] = {
        {sProgram, NPARLANTIS}, {sWorkDir, m_dir / "sametime"}, {mEnv["MACHINE_DIR"], m_dir / "machine"}};
    for (const auto& [sFrom, sTo] : aMoves)
      for (std::size_t n = s.find(sFrom); n != std::string::npos; n = s.find(sFrom, n + sTo.size()))
        s.replace(n, sFrom.size(), sTo);
    return s;
  };
  const std::string sMoved = m_dir / "nparlantis.service";
  testsupport::writeFile(sMoved, moved(sUnit));
  // Runs systemd-analyze only where it is installed; otherwise only the start is tested.
  if (::system("command -v systemd-analyze >/dev/null 2>&1") == 0) {
    int nRc = 0;
    std::string sOut = runCommand("systemd-analyze verify --man=no " + sMoved, &nRc);
    EXPECT_EQ(nRc, 0) << sOut;
    EXPECT_EQ(sOut, "") << "no remark on any line";
  }

  pid_t pid = ::fork();
  if (pid == 0) {
    ::clearenv();
    // The child gets only the unit's variables, with paths moved, and the unit's working folder.
    for (const auto& [sName, sValue] : mEnv) ::setenv(sName.c_str(), moved(sValue).c_str(), 1);
    if (::chdir(moved(sWorkDir).c_str()) != 0) ::_exit(126);
    ::freopen("/dev/null", "w", stdout);
    ::execl(NPARLANTIS, NPARLANTIS, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  m_vPids.push_back(pid);
  // Started as the unit says, the task reaches its start line, runs in the moved folder and exits
  // with 0 on SIGTERM.
  ASSERT_TRUE(waitFor(kStarted)) << log();
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), fs::canonical(m_dir / "sametime"));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(waitExit(pid), 0);
  EXPECT_EQ(lines().back(), kShutdown);
}

}  // namespace
}  // namespace nparlantis::testing

namespace nparlantis::testing {
namespace {

// The template's agent runs the import in the task's process: a transcript
// in the log folder becomes a document of the log database.
TEST_F(TaskProcessTest, TheImportAgentMovesTheLogFolderIntoTheLogDatabase) {
  const std::string sLogs = m_dir / "logs";
  fs::create_directories(sLogs);
  win::CapturingDebugOutput diag;
  // A file-backed registry under the machine folder; the log folder path is written into it.
  win::FileRegistry reg(m_dir / "machine/registry.reg", diag);
  win::Registry::WriteStringValue(reg, win::RegRoot::LocalMachine, "SOFTWARE\\Parlantis\\Server", "LogFileFolderPath",
                                  sLogs);
  const std::string sGuid = "0b7c2a1e-3d4f-4a5b-8c6d-7e8f9a0b1c2d";
  // One complete single transcript whose file name and file element carry the same GUID.
  testsupport::writeFile(sLogs + "/prl5_" + sGuid + "_single.xml",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<log version=\"5\" "
                         "xmlns=\"http://www.velkora.com/v5\" xmlns:ibm=\"http://www.velkora.com/v5/ibm\">\r\n"
                         "<ibm:file guid=\"" + sGuid + "\" part=\"0\"/>\r\n<ibm:im date=\"20261201T101500\">\r\n"
                         " <from un=\"A\"/>\r\n <to un=\"All\"/>\r\n <txt><![CDATA[hello]]></txt>\r\n</ibm:im>\r\n"
                         "<ibm:log complete=\"true\"/>\r\n</log>\r\n");
  pid_t pid = startTask();
  tell("import");
  // This statistic comes from the import agent, never from the task, which only removes it at
  // start and reset.
  ASSERT_TRUE(waitForStat("Parlantis.Import.Queue.Singles.Total", "1")) << log();
  EXPECT_EQ(count("Parlantis: Importer error: "), 0) << log();
  quit(pid);
  // After the import, the transcript is gone from the folder and the database holds exactly one
  // document, whose GUID item matches the file.
  EXPECT_FALSE(fs::exists(sLogs + "/prl5_" + sGuid + "_single.xml"));
  DBHANDLE hDb = 0;
  ASSERT_EQ(m_rApi.NSFDbOpen(kDefaultDatabase, &hDb), NOERROR);
  std::vector<NOTEID> vIds;
  m_rApi.NSFDbGetNoteIds(hDb, NOTE_CLASS_DOCUMENT, &vIds);
  ASSERT_EQ(vIds.size(), 1u);
  NOTEHANDLE h = 0;
  ASSERT_EQ(m_rApi.NSFNoteOpen(hDb, vIds[0], 0, &h), NOERROR);
  EXPECT_EQ(itemAsText(m_rApi, h, "GUID"), sGuid);
  m_rApi.NSFNoteClose(h);
  m_rApi.NSFDbClose(hDb);
}

}  // namespace
}  // namespace nparlantis::testing
