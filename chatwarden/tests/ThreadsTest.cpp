// A host that calls from several threads at once: starts, joins, messages,
// images, leaves, ends and timer ticks on 8 threads, some on the same
// chats. Every chat's transcript comes out whole and complete. Built a
// second time under ThreadSanitizer (chatwarden_tsan_tests), where it must
// pass without a report.
#include <algorithm>
#include <atomic>
#include <thread>

#include "PluginFixture.h"
#include "TranscriptCheck.h"

namespace chatwarden::test {
namespace {

class ThreadsTest : public PluginFixture {};

TEST_F(ThreadsTest, EightThreadsOfStartsMessagesImagesEndsAndTicksLeaveWholeTranscripts) {
  configureActive();
  setDword("LogFileFormat", LOG_FORMAT_TXT | LOG_FORMAT_XML);
  load();
  ASSERT_EQ(init(), ST_DDA_API_OK);

  constexpr int kThreads = 8;
  constexpr int kChatsPerThread = 4;
  constexpr int kMessages = 4;
  std::atomic<int> nUnexpected{0};
  std::atomic<bool> bTicking{true};
  const auto expectOk = [&](std::int32_t n) {
    if (n != ST_DDA_API_OK) ++nUnexpected;
  };
  const ChatEntity alice = entity("CN=Alice/O=Acme");
  const ChatEntity bob = entity("CN=Bob/O=Acme");
  std::string sImage = std::string("..data..image") + "GIF89a";
  sImage.append(64, 'g');

  std::thread ticker([&] {
    while (bTicking) {
      stDdaClTimerEvent();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> vThreads;
  for (int t = 0; t < kThreads; ++t) {
    vThreads.emplace_back([&, t] {
      for (int c = 0; c < kChatsPerThread; ++c) {
        const std::string sOwn = "t" + std::to_string(t) + "c" + std::to_string(c);
        // A neighbour's chat of the same round: messages for it race with
        // its owner's (found, or already ended, or not yet started).
        const std::string sOther = "t" + std::to_string((t + 1) % kThreads) + "c" + std::to_string(c);
        expectOk(stDdaClSessionStarted(sOwn.c_str()));
        expectOk(stDdaClJoiningSession(sOwn.c_str(), &alice, nullptr));
        expectOk(stDdaClJoiningSession(sOwn.c_str(), &bob, nullptr));
        for (int m = 0; m < kMessages; ++m) {
          const std::string sText = sOwn + " says " + std::to_string(m) + "\nsecond line";
          expectOk(stDdaClSessionMsg(sOwn.c_str(), &alice, static_cast<std::int32_t>(sText.size()), sText.c_str(),
                                     &bob));
          const std::int32_t n = stDdaClSessionMsg(sOther.c_str(), &bob, 5, "hello", &alice);
          if (n != ST_DDA_API_OK && n != ST_DDA_API_SESSION_NOT_FOUND) ++nUnexpected;
        }
        expectOk(stDdaClSessionDataMsg(sOwn.c_str(), nullptr, ST_DDA_DATA_TYPE_IMAGE, ST_DDA_DATA_SUBTYPE_IMAGE,
                                       static_cast<std::uint32_t>(sImage.size()),
                                       reinterpret_cast<const unsigned char*>(sImage.data()), nullptr));
        expectOk(stDdaClLeavingSession(sOwn.c_str(), &alice));
        // The last chat of each thread stays open for the shutdown.
        if (c + 1 < kChatsPerThread) expectOk(stDdaClSessionEnded(sOwn.c_str()));
      }
    });
  }
  for (auto& th : vThreads) th.join();
  bTicking = false;
  ticker.join();
  EXPECT_EQ(plugin().sessionTable().concurrentSessions(), kThreads);
  stDdaClTerminate();
  EXPECT_EQ(nUnexpected.load(), 0);
  EXPECT_EQ(plugin().sessionTable().concurrentSessions(), 0);
  EXPECT_EQ(plugin().sessionTable().peakSessions() >= kThreads, true);

  // Every chat: one finished XML part, sound, holding its own messages.
  int nSingles = 0, nTexts = 0, nImages = 0;
  for (const std::string& sName : logFiles()) {
    if (sName.ends_with("_single.xml")) {
      ++nSingles;
      logformat::TranscriptSummary summary;
      EXPECT_THAT(logformat::checkTranscript(logFile(sName), sName, summary), ::testing::IsEmpty()) << sName;
      EXPECT_GE(summary.nMessages, kMessages) << sName;
      EXPECT_EQ(summary.nImages, 1) << sName;
    } else if (sName.ends_with(".txt")) {
      ++nTexts;
    } else if (sName.ends_with(".gif")) {
      ++nImages;
    } else {
      ADD_FAILURE() << "unexpected file " << sName;
    }
  }
  EXPECT_EQ(nSingles, kThreads * kChatsPerThread);
  EXPECT_EQ(nTexts, kThreads * kChatsPerThread);
  EXPECT_EQ(nImages, kThreads * kChatsPerThread);
}

// Admission checks, disclaimer deliveries and rule reloads at once: the
// sets a call reads stay alive until it ends, whatever a reload installs.
TEST_F(ThreadsTest, AdmissionDisclaimersAndReloadsRunSideBySide) {
  const char* kAda = "CN=Ada/O=Acme";
  const char* kBob = "CN=Bob/O=Acme";
  notes.person({kAda});
  notes.person({kBob});
  notes.group("Team", {kAda, kBob});
  const notes::NOTEID wall = notes.rule("wall", {"CN=Mallory*"}, {"Team"}, "0", "Not with %s");
  const notes::NOTEID disclaimer = notes.disclaimer("d", {"Team"}, {"Team"}, "Archived (%s)");
  configureActive();
  load();
  ASSERT_EQ(init(), ST_DDA_API_OK);

  constexpr int kThreads = 6;
  constexpr int kRounds = 12;
  std::atomic<int> nUnexpected{0};
  std::atomic<bool> bReloading{true};
  // One thread changes the documents and moves the clock past the minute,
  // so the timer and the admission checks reload the sets again and again.
  std::thread reloader([&] {
    for (int n = 0; bReloading; ++n) {
      notes.set("prlconfig.nsf", disclaimer, {testsupport::NotesItem::text("rule.message", "Archived " + std::to_string(n) + " (%s)")});
      notes.set("prlconfig.nsf", wall, {testsupport::NotesItem::text("rule.message", "Not with %s " + std::to_string(n))});
      machine.clock.advance(61);
      stDdaClTimerEvent();
    }
  });
  std::vector<std::thread> vThreads;
  for (int t = 0; t < kThreads; ++t) {
    vThreads.emplace_back([&, t] {
      const ChatEntity ada = entity(kAda), bob = entity(kBob);
      for (int r = 0; r < kRounds; ++r) {
        SrvMsg* p = nullptr;
        std::int32_t n = 0;
        if (stDdaClSessionPolicycheckFunc("CN=Mallory/O=Evil", kAda, &p, &n) != ST_DDA_API_CHAT_DENIED || n != 1 ||
            std::string(p[0].text).rfind("Not with Ada/Acme", 0) != 0)
          ++nUnexpected;
        stDdaClCleanSrvMsgs(p, n);
        if (stDdaClSessionPolicycheckFunc(kAda, kBob, &p, &n) != ST_DDA_API_OK) ++nUnexpected;
        const std::string sId = "t" + std::to_string(t) + "r" + std::to_string(r);
        if (stDdaClSessionStarted(sId.c_str()) != ST_DDA_API_OK) ++nUnexpected;
        stDdaClJoiningSession(sId.c_str(), &ada, nullptr);
        stDdaClJoiningSession(sId.c_str(), &bob, nullptr);
        p = nullptr;
        n = 0;
        const std::int32_t nResult = stDdaClSessionMsgWithSrvMsg(sId.c_str(), &ada, 2, "hi", &bob, &p, &n);
        // The message, then the disclaimer for each side, of one load.
        if (nResult != ST_DDA_API_SRV_MSGS || n != 3 || std::string(p[1].text).rfind("Archived", 0) != 0 ||
            std::string(p[2].text).find("(Bob/Acme)") == std::string::npos)
          ++nUnexpected;
        stDdaClCleanSrvMsgs(p, n);
        if (stDdaClSessionEnded(sId.c_str()) != ST_DDA_API_OK) ++nUnexpected;
      }
    });
  }
  for (auto& th : vThreads) th.join();
  bReloading = false;
  reloader.join();
  stDdaClTerminate();
  EXPECT_EQ(nUnexpected.load(), 0);
  // The sets were reloaded while the calls ran.
  const std::vector<std::string> vTrace = traceMessages();
  EXPECT_GT(std::count_if(vTrace.begin(), vTrace.end(),
                          [](const std::string& s) { return s.rfind("...->Disclaimer view updated, ", 0) == 0; }),
            1);
}

}  // namespace
}  // namespace chatwarden::test
