// Every record whole: a write that fails part-way (a full disk, an I/O
// error) leaves no part of its record behind, the entry point answers
// 0x1004, and every message acknowledged with 0 reads back from a finished,
// well-formed transcript.
#include <sys/mount.h>

#include <set>

#include "PluginFixture.h"
#include "TranscriptCheck.h"
#include "XmlDoc.h"

namespace chatwarden::test {
namespace {

namespace fs = std::filesystem;

// The texts of every message of a transcript part; nullopt when the part is
// not well-formed.
std::optional<std::vector<std::string>> messageTexts(const std::string& sXml) {
  const testsupport::XmlDoc doc(sXml);
  if (!doc.wellFormed()) return std::nullopt;
  std::vector<std::string> v;
  for (xmlNodePtr p = doc.root()->children; p; p = p->next) {
    if (p->type != XML_ELEMENT_NODE || std::string(reinterpret_cast<const char*>(p->name)) != "im") continue;
    for (xmlNodePtr c = p->children; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE || std::string(reinterpret_cast<const char*>(c->name)) != "txt") continue;
      xmlChar* pText = xmlNodeGetContent(c);
      v.emplace_back(reinterpret_cast<const char*>(pText));
      xmlFree(pText);
    }
  }
  return v;
}

// A plain-text line is whole when it begins with its time stamp
// ("MM/DD/YY HH:MM:SS AM  ") or continues a multi-line message.
constexpr const char* kSecondLine = "with a second line ]]> and more";

bool wholeTextLine(const std::string& s) {
  if (s == kSecondLine) return true;
  return s.size() > 22 && s[2] == '/' && s[5] == '/' && s[8] == ' ' && s[11] == ':' && s[14] == ':' &&
         (s.compare(17, 4, " AM ") == 0 || s.compare(17, 4, " PM ") == 0);
}

// What a log folder holds after the chats: the figures of a disk-full run.
struct Damage {
  int nTornRecords = 0;        // parts or lines that are not whole
  int nUnreadableAcked = 0;    // messages answered 0 that no part yields (an active part read up to its last record)
  int nMalformedFinished = 0;  // finished parts the reader refuses
};

Damage inspect(const std::string& sFolder, const std::set<std::string>& acked) {
  Damage d;
  std::set<std::string> readable;
  for (const auto& e : fs::directory_iterator(sFolder)) {
    const std::string sName = e.path().filename().string();
    const std::string sText = testsupport::readFile(e.path());
    const bool bXml = sName.ends_with(".xml") || sName.ends_with(".active_xml");
    if (sName.ends_with(".xml")) {
      logformat::TranscriptSummary summary;
      if (!logformat::checkTranscript(sText, sName, summary).empty()) ++d.nMalformedFinished;
    }
    if (bXml) {
      // An active part has no completion yet: it must read back once closed.
      const auto vTexts = messageTexts(sName.ends_with(".xml") ? sText : sText + "<ibm:log complete=\"false\"/>\r\n</log>\r\n");
      if (!vTexts) ++d.nTornRecords;
      else readable.insert(vTexts->begin(), vTexts->end());
    } else if (sName.ends_with(".txt") || sName.ends_with(".active_txt")) {
      for (const std::string& sLine : testsupport::splitCrLf(sText))
        if (!wholeTextLine(sLine)) ++d.nTornRecords;
      if (!sText.empty() && !sText.ends_with("\r\n")) ++d.nTornRecords;
    }
  }
  for (const std::string& s : acked)
    if (!readable.count(s)) ++d.nUnreadableAcked;
  return d;
}

class WholeRecordsTest : public PluginFixture {
 protected:
  ChatEntity alice = entity("CN=Alice/O=Acme");
  ChatEntity bob = entity("CN=Bob/O=Acme");
};

// The Nth write to any transcript file gets 5 bytes out and fails, for
// every N of a chat's life: heads, joins, messages, a roll-over, leaves,
// the completion and the footer.
TEST_F(WholeRecordsTest, AWriteFailingPartWayLeavesOnlyWholeRecordsAtEveryPositionOfAChat) {
  setDword("TraceSametime", 0);
  loadActive(LOG_FORMAT_TXT | LOG_FORMAT_XML, 1);
  setDword("TraceSametime", 0);
  load();
  ASSERT_EQ(init(), ST_DDA_API_OK);
  int nPositions = 0;
  for (unsigned nNth = 1;; ++nNth) {
    SCOPED_TRACE("failing write " + std::to_string(nNth));
    fs::remove_all(dir / "logs");
    fs::create_directories(dir / "logs");
    machine.files.clearFaults();
    machine.files.failCall(win::FileOp::Write, nNth, ENOSPC, "prl5_", 5);
    const std::string sId = "s" + std::to_string(nNth);
    std::set<std::string> acked;
    bool bFailed = false;
    const auto note = [&](std::int32_t nResult) {
      if (nResult == ST_DDA_API_LOG_FILE_ERROR) bFailed = true;
      else EXPECT_EQ(nResult, ST_DDA_API_OK);
    };
    note(stDdaClSessionStarted(sId.c_str()));
    note(stDdaClJoiningSession(sId.c_str(), &alice, nullptr));
    note(stDdaClJoiningSession(sId.c_str(), &bob, nullptr));
    for (int i = 0; i < 6; ++i) {
      if (i == 3) machine.clock.advance(61);  // the next message rolls the part over
      const std::string sText = "message " + std::to_string(i) + (i % 2 ? std::string("\n") + kSecondLine : "");
      const std::int32_t nResult = stDdaClSessionMsg(sId.c_str(), &alice, static_cast<std::int32_t>(sText.size()),
                                                     sText.c_str(), &bob);
      note(nResult);
      if (nResult == ST_DDA_API_OK) acked.insert(sText);
    }
    note(stDdaClLeavingSession(sId.c_str(), &alice));
    note(stDdaClSessionEnded(sId.c_str()));
    if (!bFailed) break;  // past the last write of the chat
    ++nPositions;
    const Damage d = inspect(dir / "logs", acked);
    EXPECT_EQ(d.nTornRecords, 0);
    EXPECT_EQ(d.nUnreadableAcked, 0);
    EXPECT_EQ(d.nMalformedFinished, 0);
  }
  EXPECT_GT(nPositions, 20);
}

// A real full disk: a 2 MB tmpfs as the log folder, chats that fill it at
// 42 different positions within a record, then space is freed and the
// chats go on and end. Needs root (CI runs as root); skipped otherwise.
TEST_F(WholeRecordsTest, AFullDiskLeavesNoTornRecordAndLosesNoAcknowledgedMessage) {
  const std::string sMount = dir / "full";
  fs::create_directories(sMount);
  if (::mount("tmpfs", sMount.c_str(), "tmpfs", 0, "size=2m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << win::systemErrorText(errno);
  struct Unmount {
    std::string s;
    ~Unmount() { ::umount2(s.c_str(), MNT_DETACH); }
  } unmount{sMount};

  configureActive();
  setDword("LogFileFormat", LOG_FORMAT_TXT | LOG_FORMAT_XML);
  setText("LogFileFolderPath", sMount + "/logs");
  setDword("TraceSametime", 0);
  load();
  ASSERT_EQ(init(), ST_DDA_API_OK);

  Damage total;
  int nFailures = 0;
  constexpr int kPositions = 42;
  for (int nPos = 0; nPos < kPositions; ++nPos) {
    SCOPED_TRACE("fill position " + std::to_string(nPos));
    fs::remove_all(sMount + "/logs");
    fs::create_directories(sMount + "/logs");
    // Ballast leaves a little room; each position shifts where in a record
    // the disk runs out.
    const std::string sBallast = sMount + "/ballast";
    testsupport::writeFile(sBallast, std::string(2 * 1024 * 1024 - 64 * 1024 - nPos * 1531, 'b'));
    std::set<std::string> acked;
    const std::string sId = "full" + std::to_string(nPos);
    stDdaClSessionStarted(sId.c_str());
    stDdaClJoiningSession(sId.c_str(), &alice, nullptr);
    bool bFull = false;
    for (int i = 0; i < 200; ++i) {
      if (bFull && i % 10 == 0) {
        fs::remove(sBallast);  // room again: the chat goes on
        bFull = false;
      }
      std::string sText = "position " + std::to_string(nPos) + " message " + std::to_string(i) + " ";
      sText.append(700 + nPos * 97 % 1500, static_cast<char>('a' + i % 26));
      const std::int32_t nResult = stDdaClSessionMsg(sId.c_str(), &alice, static_cast<std::int32_t>(sText.size()),
                                                     sText.c_str(), &bob);
      if (nResult == ST_DDA_API_OK) {
        acked.insert(sText);
      } else {
        EXPECT_EQ(nResult, ST_DDA_API_LOG_FILE_ERROR);
        ++nFailures;
        bFull = true;
      }
    }
    fs::remove(sBallast);
    EXPECT_EQ(stDdaClSessionEnded(sId.c_str()), ST_DDA_API_OK);
    const Damage d = inspect(sMount + "/logs", acked);
    total.nTornRecords += d.nTornRecords;
    total.nUnreadableAcked += d.nUnreadableAcked;
    total.nMalformedFinished += d.nMalformedFinished;
  }
  std::printf("disk full on a 2 MB tmpfs: %d positions, %d failed messages, %d torn records, "
              "%d unreadable acknowledged messages, %d malformed finished files\n",
              kPositions, nFailures, total.nTornRecords, total.nUnreadableAcked, total.nMalformedFinished);
  EXPECT_GT(nFailures, 0);
  EXPECT_EQ(total.nTornRecords, 0);
  EXPECT_EQ(total.nUnreadableAcked, 0);
  EXPECT_EQ(total.nMalformedFinished, 0);
}

}  // namespace
}  // namespace chatwarden::test
