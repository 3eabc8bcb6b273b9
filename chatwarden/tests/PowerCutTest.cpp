// A power cut at many points of several chats' lives: whatever the plug-in
// acknowledged with 0 is there afterwards, no finished transcript is
// malformed, and an active file reads back up to its last whole record.

#include <set>

#include "PluginFixture.h"
#include "PowerCutFileSystem.h"
#include "TranscriptCheck.h"
#include "XmlDoc.h"

namespace chatwarden::test {
namespace {

namespace fs = std::filesystem;

class PowerCutTest : public PluginFixture {};

TEST_F(PowerCutTest, AcknowledgedRecordsSurviveACutAtAnyPoint) {
  const ChatEntity alice = entity("CN=Alice/O=Acme");
  const ChatEntity bob = entity("CN=Bob/O=Acme");
  win::PowerCutFileSystem power(win::posixFileSystem());
  int nCuts = 0;
  // Each round cuts the power after one more event; 3 × 2 starts and joins, 4 × 3 messages and 3
  // ends make 21 events, so round 22 runs to the end without a cut and stops the loop.
  for (int nCutAfter = 1; nCutAfter <= 40; ++nCutAfter) {
    SCOPED_TRACE("power cut after event " + std::to_string(nCutAfter));
    // Each round starts with an empty log folder, so only this round's files are checked.
    fs::remove_all(dir / "logs");
    fs::create_directories(dir / "logs");
    configureActive();
    setDword("TraceSametime", 0);
    setDword("LogFileFormat", LOG_FORMAT_TXT | LOG_FORMAT_XML);
    setDword("LogFileInterval", 1);
    win::Facilities facilities = machine.facilities();
    // The plug-in writes through the power-cut wrapper, so a cut discards whatever it drops.
    facilities.pFiles = &power;
    loadPlugin(facilities);
    ASSERT_EQ(init(), ST_DDA_API_OK);

    // Three chats interleaved: starts, joins, messages, roll-overs, ends.
    std::set<std::string> acked;
    int nEvent = 0;
    bool bCut = false;
    // Once the cut point is reached later events are skipped; a message counts as acknowledged
    // only if the call returned OK.
    const auto event = [&](const std::function<std::int32_t()>& call, const std::string& sText = {}) {
      if (bCut) return;
      if (call() == ST_DDA_API_OK && !sText.empty()) acked.insert(sText);
      if (++nEvent == nCutAfter) bCut = true;
    };
    for (int c = 0; c < 3 && !bCut; ++c) {
      const std::string sId = "chat" + std::to_string(c);
      event([&] { return stDdaClSessionStarted(sId.c_str()); });
      event([&] { return stDdaClJoiningSession(sId.c_str(), &alice, nullptr); });
    }
    for (int m = 0; m < 4 && !bCut; ++m) {
      // Moving 61 seconds past the one-minute interval before the third message makes the open
      // transcripts roll over in the middle of the chats.
      if (m == 2) machine.clock.advance(61);
      for (int c = 0; c < 3; ++c) {
        const std::string sId = "chat" + std::to_string(c);
        const std::string sText = sId + " message " + std::to_string(m);
        event([&] { return stDdaClSessionMsg(sId.c_str(), &alice, 10, sText.c_str(), &bob); }, sText);
      }
    }
    for (int c = 0; c < 3; ++c) {
      const std::string sId = "chat" + std::to_string(c);
      event([&] { return stDdaClSessionEnded(sId.c_str()); });
    }
    // No cut happened, so every later round would also run to the end.
    if (!bCut) break;
    ++nCuts;
    power.powerCut();
    // Unloaded without termination, as a process that died with the machine.
    unloadPlugin();  // the process died with the machine

    std::string sAllText;
    for (const auto& e : fs::directory_iterator(dir / "logs")) {
      const std::string sName = e.path().filename().string();
      const std::string sData = testsupport::readFile(e.path());
      sAllText += sData;
      if (sName.ends_with(".xml")) {
        logformat::TranscriptSummary summary;
        EXPECT_THAT(logformat::checkTranscript(sData, sName, summary), ::testing::IsEmpty()) << sName;
      } else if (sName.ends_with(".active_xml") && !sData.empty()) {
        // Up to its last whole record: closing it makes a sound document.
        const bool bClosed = sData.find("<ibm:log complete=") != std::string::npos;
        // An active file not yet closed gets a closing tail added; it must then parse, which
        // proves it ends on a whole record.
        EXPECT_TRUE(testsupport::isWellFormedXml(bClosed ? sData : sData + "<ibm:log complete=\"false\"/>\r\n</log>\r\n")) << sName;
      } else if (sName.ends_with("txt")) {
        // A text transcript holds only whole lines, each ending in CRLF.
        EXPECT_TRUE(sData.empty() || sData.ends_with("\r\n")) << sName;
      }
    }
    // Each acknowledged message must appear as CDATA in at least one file that survived.
    for (const std::string& s : acked) EXPECT_NE(sAllText.find("CDATA[" + s + "]]>"), std::string::npos) << s;
  }
  // 21 rounds cut the power, one per event.
  EXPECT_GT(nCuts, 20);
}

}  // namespace
}  // namespace chatwarden::test
