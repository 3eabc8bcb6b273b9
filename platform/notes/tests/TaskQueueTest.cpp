// Task queues under load, across processes, while waiting, after a crash
// and with links planted in their folder.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "NotesFixture.h"

namespace notes::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Only the probe's standard output is returned; its exit code is ignored.
std::string runProbe(const std::string& sArgs) {
  return testsupport::runCommand(std::string(NOTES_PROBE) + " " + sArgs).sOut;
}

// Uses the steady clock, so wall-clock changes cannot skew the measured waits.
long msSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

class TaskQueueTest : public NotesTest {
 protected:
  // Creates the queue with the given quota and opens a handle to it; closing that handle at the
  // end removes the queue.
  MQHANDLE create(const char* pName, WORD nQuota) {
    EXPECT_EQ(api.MQCreate(pName, nQuota, 0), NOERROR);
    MQHANDLE h = 0;
    EXPECT_EQ(api.MQOpen(pName, 0, &h), NOERROR);
    return h;
  }
  // Returns an empty string on any failure, so pStatus is the way to tell an empty queue from an
  // empty message.
  std::string take(MQHANDLE h, STATUS* pStatus = nullptr) {
    char aBuf[MQ_MAX_MSGSIZE];
    WORD nLen = 0;
    STATUS s = api.MQGet(h, aBuf, sizeof aBuf, 0, 0, &nLen);
    if (pStatus) *pStatus = s;
    return s == NOERROR ? std::string(aBuf, nLen) : std::string();
  }
  // Priority defaults to 1; a higher number is taken first.
  STATUS put(MQHANDLE h, const std::string& s, WORD nPriority = 1) {
    return api.MQPut(h, nPriority, s.data(), static_cast<WORD>(s.size()), 0);
  }
};

TEST_F(TaskQueueTest, QuotaZeroHoldsWhatABusyConsoleSendsAndAFullQueueSaysSo) {
  MQHANDLE hBusy = create("MQ$BUSY", 0);
  // With quota 0, all 600 puts succeed and come back in order.
  for (int i = 0; i < 600; ++i) ASSERT_EQ(put(hBusy, "command " + std::to_string(i)), NOERROR) << i;
  for (int i = 0; i < 600; ++i) ASSERT_EQ(take(hBusy), "command " + std::to_string(i)) << "in the order sent";
  STATUS s = NOERROR;
  take(hBusy, &s);
  EXPECT_EQ(s, ERR_MQ_EMPTY);

  MQHANDLE hSmall = create("MQ$SMALL", 3);
  EXPECT_EQ(put(hSmall, "low"), NOERROR);
  EXPECT_EQ(put(hSmall, "high", 5), NOERROR);
  EXPECT_EQ(put(hSmall, "low again"), NOERROR);
  // Quota 3 refuses the fourth message with ERR_MQ_FULL, and a console tell to the full queue gets
  // the same status.
  EXPECT_EQ(put(hSmall, "one too many"), ERR_MQ_FULL);
  std::string sReply;
  EXPECT_EQ(api.NSFRemoteConsole("", "tell small pause", &sReply), ERR_MQ_FULL);
  EXPECT_EQ(statusText(api, ERR_MQ_FULL), "Message queue is full");
  EXPECT_EQ(take(hSmall), "high") << "higher priority first";
  EXPECT_EQ(take(hSmall), "low");
  // After two gets only one slot is in use, so the tell fits; equal-priority messages then come
  // out in the order they arrived.
  EXPECT_EQ(api.NSFRemoteConsole("", "tell small pause", &sReply), NOERROR) << "room again";
  EXPECT_EQ(take(hSmall), "low again");
  EXPECT_EQ(take(hSmall), "pause");
  api.MQClose(hSmall, 0);
  api.MQClose(hBusy, 0);
}

TEST_F(TaskQueueTest, SendersInSeveralProcessesNeitherOverfillNorLoseMessages) {
  MQHANDLE h = create("MQ$SHARED", 250);
  std::vector<std::thread> vSenders;
  std::array<std::string, 4> aOut;
  for (int i = 0; i < 4; ++i)
    vSenders.emplace_back([&, i] { aOut[i] = runProbe("mqput 'MQ$SHARED' 100 p" + std::to_string(i)); });
  for (auto& t : vSenders) t.join();
  int nPut = 0, nFull = 0;
  for (const std::string& sOut : aOut) {
    int a = 0, b = 0;
    ASSERT_EQ(std::sscanf(sOut.c_str(), "%d %d", &a, &b), 2) << sOut;
    nPut += a;
    nFull += b;
  }
  EXPECT_EQ(nPut, 250);
  EXPECT_EQ(nFull, 150);
  std::set<std::string> seen;
  for (std::string s = take(h); !s.empty(); s = take(h)) EXPECT_TRUE(seen.insert(s).second) << "twice: " << s;
  EXPECT_EQ(seen.size(), 250u);
  api.MQClose(h, 0);
}

TEST_F(TaskQueueTest, WaitEndsOnAMessageOrAQuitAndTakesNothing) {
  MQHANDLE hOwner = create("MQ$WAIT", 0);
  MQHANDLE hSender = 0;
  ASSERT_EQ(api.MQOpen("MQ$WAIT", 0, &hSender), NOERROR);

  auto t = Clock::now();
  // With nothing queued the wait runs its full 300 ms, allowing 10 ms of timer slack.
  EXPECT_EQ(api.MQWait(hOwner, 300), ERR_MQ_TIMEOUT);
  EXPECT_GE(msSince(t), 290);

  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    put(hSender, "version");
  });
  t = Clock::now();
  EXPECT_EQ(api.MQWait(hOwner, 10000), NOERROR);
  EXPECT_LT(msSince(t), 2000) << "woken by the message, not by the time-out";
  sender.join();
  EXPECT_EQ(api.MQWait(hOwner, 10000), NOERROR) << "the message is still there";
  EXPECT_EQ(take(hOwner), "version");

  std::thread quitter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    api.MQPutQuitMsg(hSender);
  });
  t = Clock::now();
  EXPECT_EQ(api.MQWait(hOwner, 10000), NOERROR);
  EXPECT_LT(msSince(t), 2000);
  quitter.join();
  EXPECT_TRUE(api.MQIsQuitPending(hOwner));
  EXPECT_EQ(api.MQWait(12345, 10), ERR_INVALID_HANDLE);
  api.MQClose(hSender, 0);
  api.MQClose(hOwner, 0);
}

TEST_F(TaskQueueTest, ATerminationSignalEndsAWaitingTaskAtOnce) {
  pid_t pid = ::fork();
  // The child runs the probe's waittask with its output discarded; _exit(127) only runs if exec
  // fails.
  if (pid == 0) {
    ::freopen("/dev/null", "w", stdout);
    ::execl(NOTES_PROBE, NOTES_PROBE, "waittask", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  bool bWaiting = false;
  // Polls console.log up to 200 times at 25 ms intervals, about 5 s in all, until the task says it
  // is waiting.
  for (int i = 0; i < 200 && !bWaiting; ++i) {
    bWaiting = readFile(server.data() + "/console.log").find("Probe: waiting") != std::string::npos;
    if (!bWaiting) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(bWaiting);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it block in the wait
  ::kill(pid, SIGTERM);
  // SIGTERM must end the minute-long wait early and cleanly: exit status 0, a logged wait status
  // of 0x0000, under 2000 ms, and AddInShouldTerminate reported true as terminate 1.
  int nStatus = 0;
  ASSERT_EQ(::waitpid(pid, &nStatus, 0), pid);
  EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
  std::string sLog = readFile(server.data() + "/console.log");
  std::size_t n = sLog.find("Probe: wait ended with 0x0000 after ");
  ASSERT_NE(n, std::string::npos) << sLog;
  long nMs = std::atol(sLog.c_str() + n + std::strlen("Probe: wait ended with 0x0000 after "));
  EXPECT_LT(nMs, 2000) << sLog;
  EXPECT_NE(sLog.find("terminate 1"), std::string::npos) << sLog;
}

TEST_F(TaskQueueTest, ACrashedCreatorLeavesNoQueueForSendersAndTheNextCreatorStartsEmpty) {
  // The probe creates the queue, puts stale in it and exits without closing; senders must then
  // find no queue, and a new creator starts with it empty.
  EXPECT_EQ(runProbe("mqcrash 'MQ$CRASH' stale"), "0x0000\n");
  MQHANDLE h = 0;
  EXPECT_EQ(api.MQOpen("MQ$CRASH", 0, &h), ERR_NOSUCH_MQ);
  std::string sReply;
  EXPECT_EQ(api.NSFRemoteConsole("", "tell crash pause", &sReply), ERR_NOSUCH_MQ);
  EXPECT_EQ(sReply, "Task crash is not running");
  h = create("MQ$CRASH", 0);
  STATUS s = NOERROR;
  take(h, &s);
  EXPECT_EQ(s, ERR_MQ_EMPTY) << "what the crashed creator left is gone";
  api.MQClose(h, 0);
}

TEST_F(TaskQueueTest, LinksPlantedInTheQueueFolderAreNeverFollowed) {
  const std::string sOutside = server.root() + "/outside";
  fs::create_directories(sOutside);
  std::ofstream(sOutside + "/secret") << "do not read or remove";
  // The queue's own folder replaced by a link before the queue is created.
  fs::create_directories(server.data() + "/.mq");
  // The queue's folder is a link to an outside folder before the queue exists; creation must
  // replace it with a real folder and leave the outside file untouched.
  fs::create_directory_symlink(sOutside, queueFolder("MQ$LINKED"));
  MQHANDLE h = create("MQ$LINKED", 0);
  EXPECT_FALSE(fs::is_symlink(queueFolder("MQ$LINKED")));
  EXPECT_EQ(readFile(sOutside + "/secret"), "do not read or remove");

  // A link planted as the first message.
  fs::create_symlink(sOutside + "/secret", queueFolder("MQ$LINKED") + "/m00.0");
  // The planted link is not read: only real comes back, then the queue is empty, and closing
  // removes the folder while the linked file stays.
  ASSERT_EQ(put(h, "real"), NOERROR);
  EXPECT_EQ(take(h), "real");
  STATUS s = NOERROR;
  take(h, &s);
  EXPECT_EQ(s, ERR_MQ_EMPTY);
  api.MQClose(h, 0);
  EXPECT_FALSE(fs::exists(queueFolder("MQ$LINKED")));
  EXPECT_EQ(readFile(sOutside + "/secret"), "do not read or remove");
}

}  // namespace
}  // namespace notes::testing
