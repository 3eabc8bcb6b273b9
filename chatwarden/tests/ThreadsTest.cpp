// A host that calls from several threads at once: starts, joins, messages,
// images, leaves, ends and timer ticks on 8 threads, some on the same
// chats. Every chat's transcript comes out whole and complete. Built a
// second time under ThreadSanitizer (chatwarden_tsan_tests), where it must
// pass without a report.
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

}  // namespace
}  // namespace chatwarden::test
