// The file-transfer plug-in in-process: settings, the log document, the
// copy, the traces and the failure rows, over fake facilities.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "BuildInfo.h"
#include "FileTransferFixture.h"
#include "RowName.h"
#include "XmlDoc.h"

namespace filewarden::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A std::string rather than the library's const char*, so expected trace lines can be built with
// +.
const std::string kKey = "Software\\Parlantis\\Server";
// The first two GUIDs the fake source hands out in a fresh fixture, in nextGuid's format; each
// scan takes the next one, so the first scan's files carry kGuid1.
const std::string kGuid1 = "00000000-0000-4000-8000-000000000001";
const std::string kGuid2 = "00000000-0000-4000-8000-000000000002";

// Builds init()'s expected trace list: banner, entry line, the offered version echoed as text, the
// answered 12, then the given reader lines, then the exit line.
std::vector<std::string> initTraces(const std::string& sHostVersion, const std::vector<std::string>& vReaders) {
  std::vector<std::string> v = {"------------[Velkora Parlantis 5.6.5 File Logging startup]------------",
                                "+stDdaFtInit()", "->Sametime  SPI prVersion: " + sHostVersion,
                                "->Parlantis SPI prVersion: 12"};
  v.insert(v.end(), vReaders.begin(), vReaders.end());
  v.push_back("-stDdaFtInit()");
  return v;
}

// ---------------------------------------------------------------- settings

TEST_F(FileTransferFixture, InitReadsTheThreeSettingsInOrderAndTracesThem) {
  // The values are stored without a trailing '/'. The traces show them that way because
  // readFolderPath traces the value before it appends the slash.
  configureEnabled();
  ASSERT_EQ(init(), 0);
  EXPECT_THAT(traces(), ElementsAreArray(initTraces(
                            "14", {"..+getLogFileFolderPath()", "->" + kKey + "\\LogFileFolderPath = '" + (dir / "logs") + "'",
                                   "..-getLogFileFolderPath()", "..+getFileTransferFolderPath()",
                                   "->" + kKey + "\\FileTransferFolderPath = '" + (dir / "files") + "'",
                                   "..-getFileTransferFolderPath()", "..+getFileTransferEnabled()",
                                   "->" + kKey + "\\FileTransferEnabled = 1", "..-getFileTransferEnabled()"})));
}

// No key is configured. Each reader opens the key on its own, so the open error is traced three
// times, and bEnabled keeps its default of false.
TEST_F(FileTransferFixture, WithoutTheKeyEveryReaderTracesTheErrorAndLoggingIsOff) {
  ASSERT_EQ(init(), 0);
  const std::string sError = "->ERROR opening registry key '" + kKey + "'";
  EXPECT_THAT(traces(), ElementsAreArray(initTraces(
                            "14", {"..+getLogFileFolderPath()", sError, "..-getLogFileFolderPath()",
                                   "..+getFileTransferFolderPath()", sError, "..-getFileTransferFolderPath()",
                                   "..+getFileTransferEnabled()", sError, "..-getFileTransferEnabled()"})));
  EXPECT_FALSE(loadedPlugin()->settings().bEnabled);
}

TEST_F(FileTransferFixture, TheInterfaceVersionIsAnsweredWithTwelveWhateverTheHostOffered) {
  // Each round reloads the plug-in through init(). 0xFFFFFFFF is traced with %u as 4294967295,
  // which is also what std::to_string gives for the uint32_t.
  for (const std::uint32_t nOffered : {0u, 11u, 12u, 14u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(nOffered);
    // Cleared so that traces()[2] is this round's echo of the offer, not the first round's.
    machine.debug.clear();
    EXPECT_EQ(init(nOffered), 0);
    EXPECT_EQ(m_nVersion, 12u);
    ASSERT_GE(traces().size(), 3u);
    EXPECT_EQ(traces()[2], "->Sametime  SPI prVersion: " + std::to_string(nOffered));
  }
}

// One row: whether the key exists, the two stored values, and the folder paths init() must end up
// with.
struct FolderCase {
  const char* pName;
  bool bKey;
  std::string sLogValue;   // "-": value missing
  std::string sCopyValue;  // "-": value missing
  std::string sLogFolder;
  std::string sCopyFolder;
};

class FolderPaths : public FileTransferFixture, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderPaths, EndWithExactlyOneSlash) {
  const FolderCase& c = GetParam();
  // The key is created even with no values. "values missing" can therefore open it and get "/" for
  // each folder, while "key missing" gets empty paths.
  if (c.bKey) machine.registry.createKey(kSettingsKey);
  if (c.sLogValue != "-") setText("LogFileFolderPath", c.sLogValue);
  if (c.sCopyValue != "-") setText("FileTransferFolderPath", c.sCopyValue);
  ASSERT_EQ(init(), 0);
  EXPECT_EQ(loadedPlugin()->settings().sLogFolderPath, c.sLogFolder);
  EXPECT_EQ(loadedPlugin()->settings().sFileTransferFolderPath, c.sCopyFolder);
}

// A 255-character value leaves room for its terminator in the 256-byte buffer and gains a '/'. A
// 256-character value cannot fit with one, counts as missing and gives "/". An empty value also
// becomes "/", and "/" stays as it is.
INSTANTIATE_TEST_SUITE_P(
    StoredValues, FolderPaths,
    ::testing::Values(
        FolderCase{"without slash", true, "/srv/ft logs", "/srv/ft files", "/srv/ft logs/", "/srv/ft files/"},
        FolderCase{"with slash", true, "/srv/ft logs/", "/srv/ft files/", "/srv/ft logs/", "/srv/ft files/"},
        FolderCase{"root", true, "/", "", "/", "/"},
        FolderCase{"values missing", true, "-", "-", "/", "/"},
        FolderCase{"255 characters are read", true, std::string(255, 'x'), "/f", std::string(255, 'x') + "/", "/f/"},
        FolderCase{"256 characters are unreadable", true, std::string(256, 'x'), "/f", "/", "/f/"},
        FolderCase{"key missing", false, "-", "-", "", ""}),
    testsupport::RowName());

// With the slash already stored, readFolderPath adds none, so neither the file names nor any trace
// line contains "//".
TEST_F(FileTransferFixture, AFolderStoredWithItsSlashGetsNoSecondOne) {
  configureEnabled();
  setText("LogFileFolderPath", dir / "logs/");
  setText("FileTransferFolderPath", dir / "files/");
  ASSERT_EQ(init(), 0);
  ASSERT_EQ(send("a.txt", "a"), ST_DDA_FT_SCAN_COPIED);
  EXPECT_THAT(filesIn("logs"), ElementsAre("prl5_" + kGuid1 + "_file.xml"));
  EXPECT_THAT(filesIn("files"), ElementsAre("prl5_" + kGuid1 + ".bin"));
  for (const auto& s : traces()) EXPECT_EQ(s.find("//"), std::string::npos) << s;
}

// ------------------------------------------------------------ disabled

struct DisabledCase {
  const char* pName;
  void (*setup)(FileTransferFixture&);
  // false loads the plug-in without init(), leaving the default settings, where bEnabled is false.
  bool bInit;
};

class Disabled : public FileTransferFixture, public ::testing::WithParamInterface<DisabledCase> {};

// A disabled scanFile returns before its first trace and before asking for a GUID, so no trace,
// file, open or copy may appear.
TEST_P(Disabled, AnswersThreeWithoutTracingOrWriting) {
  const DisabledCase& c = GetParam();
  c.setup(*this);
  if (c.bInit) {
    ASSERT_EQ(init(), 0);
  } else {
    loadPlugin(machine.facilities());
  }
  // Counted after init(), so only lines traced by the scan would change it.
  const std::size_t nTraces = traces().size();
  EXPECT_EQ(send("report.pdf", "%PDF"), ST_DDA_FT_SCAN_DISABLED);
  EXPECT_EQ(traces().size(), nTraces);
  EXPECT_THAT(filesIn("logs"), IsEmpty());
  EXPECT_THAT(filesIn("files"), IsEmpty());
  EXPECT_EQ(machine.files.callCount(win::FileOp::Open), 0u);
  EXPECT_EQ(machine.files.callCount(win::FileOp::Copy), 0u);
}

// Only a stored number of exactly 1 turns logging on. A missing flag, 0, 2, the text "1", or no
// init() at all each leave it off.
INSTANTIATE_TEST_SUITE_P(
    Settings, Disabled,
    ::testing::Values(
        DisabledCase{"flag absent",
                     [](FileTransferFixture& fixture) {
                       fixture.configureEnabled();
                       fixture.machine.registry.deleteValue(kSettingsKey, "FileTransferEnabled");
                     },
                     true},
        DisabledCase{"flag 0",
                     [](FileTransferFixture& fixture) {
                       fixture.configureEnabled();
                       fixture.setDword("FileTransferEnabled", 0);
                     },
                     true},
        DisabledCase{"flag 2",
                     [](FileTransferFixture& fixture) {
                       fixture.configureEnabled();
                       fixture.setDword("FileTransferEnabled", 2);
                     },
                     true},
        DisabledCase{"flag as text",
                     [](FileTransferFixture& fixture) {
                       fixture.configureEnabled();
                       fixture.setText("FileTransferEnabled", "1");
                     },
                     true},
        DisabledCase{"scan before init", [](FileTransferFixture& fixture) { fixture.configureEnabled(); }, false}),
    testsupport::RowName());

// ------------------------------------------------------------ the log

TEST_F(FileTransferFixture, TheLogDocumentIsWrittenByteForByte) {
  configureEnabled();
  // The stamp expected below, 20260307T090502, is this time in the compact date-T-time form that
  // formatXmlStamp writes.
  machine.clock.set(1772874302);  // 2026-03-07 09:05:02
  ASSERT_EQ(init(), 0);
  // Session 4711 and size 5 appear in the log; the size is copied from the request's field, not
  // measured from the file.
  const FtScanRequest r = request(upload.put("Q3 numbers.xlsx", "sheet"), "CN=Alice Meyer/O=Acme",
                                  "CN=Bob O'Hara/O=Acme", 5, 4711);
  ASSERT_EQ(stDdaFtScanFile(&r), ST_DDA_FT_SCAN_COPIED);

  // The build stamp is the compiler's; its shape is what the import reads.
  EXPECT_TRUE(testsupport::hasShape(buildDate(), "Aaa 99 9999")) << buildDate();
  EXPECT_TRUE(testsupport::hasShape(buildTime(), "99:99:99")) << buildTime();
  const std::string sCopy = dir / ("files/prl5_" + kGuid1 + ".bin");
  const std::string sStamp = "20260307T090502";
  // Every line ends in CRLF, and the apostrophe becomes &apos;. The sender joins first and leaves
  // last. "</ibm:im>" shares its line with the next state, which makes 14 lines.
  const std::string sExpected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
      "<!-- Log generated by Velkora Parlantis 5.6.5 (Build " + std::string(buildDate()) + " " + buildTime() +
      ") -->\r\n"
      "<log version=\"5\" xmlns=\"http://www.velkora.com/v5\" xmlns:ibm=\"http://www.velkora.com/v5/ibm\">\r\n"
      "<ibm:file guid=\"" + kGuid1 + "\" session=\"4711\" part=\"0\" />\r\n"
      "<ibm:state date=\"" + sStamp + "\" event=\"joined\" un=\"CN=Alice Meyer/O=Acme\" entity=\"User\" />\r\n"
      "<ibm:state date=\"" + sStamp + "\" event=\"joined\" un=\"CN=Bob O&apos;Hara/O=Acme\" entity=\"User\" />\r\n"
      "<ibm:im date=\"" + sStamp + "\">\r\n"
      "<from un=\"CN=Alice Meyer/O=Acme\" />\r\n"
      "<to un=\"CN=Bob O&apos;Hara/O=Acme\" />\r\n"
      "<filetransfer name=\"Q3 numbers.xlsx\" file=\"" + sCopy + "\" size=\"5\" />\r\n"
      "</ibm:im><ibm:state date=\"" + sStamp + "\" event=\"left\" un=\"CN=Bob O&apos;Hara/O=Acme\" entity=\"User\" />\r\n"
      "<ibm:state date=\"" + sStamp + "\" event=\"left\" un=\"CN=Alice Meyer/O=Acme\" entity=\"User\" />\r\n"
      "<ibm:log complete=\"true\" />\r\n"
      "</log>\r\n";
  EXPECT_EQ(testsupport::readFile(dir / ("logs/prl5_" + kGuid1 + "_file.xml")), sExpected);
  EXPECT_EQ(testsupport::readFile(sCopy), "sheet");
  // The last four traces belong to the scan: enter, log written, copy made, exit with 0.
  const std::vector<std::string> vScan(traces().end() - 4, traces().end());
  EXPECT_THAT(vScan, ElementsAre("+stDdaFtScanFile()",
                                 "->Successfully wrote log file '" + (dir / ("logs/prl5_" + kGuid1 + "_file.xml")) + "'",
                                 "->Successfully copied '" + upload.prefix() + "Q3 numbers.xlsx' to '" + sCopy + "'",
                                 "-stDdaFtScanFile(0)"));
  // One open, one write, one durable close: the document is written in one go.
  EXPECT_EQ(machine.files.callCount(win::FileOp::Open), 1u);
  EXPECT_EQ(machine.files.callCount(win::FileOp::Write), 1u);
  EXPECT_EQ(machine.files.callCount(win::FileOp::Close), 1u);
}

// Every attribute holding a user id, in document order, and the file's name.
struct ParsedLog {
  // Stays false, with both other fields empty, when the text is not well-formed XML.
  bool bParsed = false;
  std::vector<std::string> vUsers;
  std::string sFileName;
};

// Walks the element tree depth first, each element before its children and siblings in document
// order. It collects every un attribute and the filetransfer element's name, as the parser returns
// them with entities decoded.
ParsedLog parseLog(const std::string& sText) {
  ParsedLog out;
  const testsupport::XmlDoc doc(sText);
  if (!doc.wellFormed()) return out;
  out.bParsed = true;
  const auto attr = testsupport::attributeOf;
  // A std::function, so the lambda can call itself for each element's children.
  std::function<void(xmlNodePtr)> walk = [&](xmlNodePtr p) {
    for (; p; p = p->next) {
      if (p->type != XML_ELEMENT_NODE) continue;
      if (xmlHasProp(p, reinterpret_cast<const xmlChar*>("un"))) out.vUsers.push_back(attr(p, "un"));
      if (xmlStrcmp(p->name, reinterpret_cast<const xmlChar*>("filetransfer")) == 0) out.sFileName = attr(p, "name");
      walk(p->children);
    }
  };
  walk(doc.root());
  return out;
}

TEST_F(FileTransferFixture, NamesAreEscapedInEveryLineAndReadBackUnchanged) {
  struct Case {
    const char* pName;
    std::string sSender, sReceiver, sFile;
    std::string sSenderXml, sReceiverXml, sFileXml;
  };
  // Each row holds the raw sender, receiver and file name, followed by the escaped forms the
  // document must contain.
  const Case aCases[] = {
      {"ampersand and less-than", "CN=R&D <lab>/O=Acme", "CN=Tom & Jerry/O=Acme", "R&D <v2>.txt",
       "CN=R&amp;D &lt;lab&gt;/O=Acme", "CN=Tom &amp; Jerry/O=Acme", "R&amp;D &lt;v2&gt;.txt"},
      {"quotes", "CN=\"Q\"/O=Acme", "CN=O'Neil/O=Acme", "it's \"final\".doc", "CN=&quot;Q&quot;/O=Acme",
       "CN=O&apos;Neil/O=Acme", "it&apos;s &quot;final&quot;.doc"},
  };
  configureEnabled();
  ASSERT_EQ(init(), 0);
  for (const auto& c : aCases) {
    SCOPED_TRACE(c.pName);
    // Read before send, because the scan takes this GUID and the log's name depends on it.
    const std::string sGuid = nextGuid();
    ASSERT_EQ(send(c.sFile, "x", c.sSender, c.sReceiver), ST_DDA_FT_SCAN_COPIED);
    const std::string sLog = testsupport::readFile(dir / ("logs/prl5_" + sGuid + "_file.xml"));
    const std::vector<std::string> vLines = testsupport::splitCrLf(sLog);
    ASSERT_EQ(vLines.size(), 14u) << sLog;
    // Lines 5, 6, 8, 9, 11 (after "</ibm:im>") and 12 each name one user.
    const std::pair<int, const std::string*> aUserLines[] = {{4, &c.sSenderXml},    {5, &c.sReceiverXml},
                                                             {7, &c.sSenderXml},    {8, &c.sReceiverXml},
                                                             {10, &c.sReceiverXml}, {11, &c.sSenderXml}};
    // Indices count from zero over the CRLF lines: the two joins, from and to, then the two leaves
    // with the receiver first.
    for (const auto& [nLine, pUser] : aUserLines)
      EXPECT_NE(vLines[static_cast<std::size_t>(nLine)].find("un=\"" + *pUser + "\""), std::string::npos)
          << vLines[static_cast<std::size_t>(nLine)];
    // Index 9 is the filetransfer line, whose name attribute carries the escaped file name.
    EXPECT_NE(vLines[9].find("name=\"" + c.sFileXml + "\""), std::string::npos) << vLines[9];
    const ParsedLog parsed = parseLog(sLog);
    ASSERT_TRUE(parsed.bParsed) << sLog;
    // Decoded by the parser, each user reads back as sent, in the order join, join, from, to,
    // leave, leave.
    EXPECT_THAT(parsed.vUsers, ElementsAre(c.sSender, c.sReceiver, c.sSender, c.sReceiver, c.sReceiver, c.sSender));
    EXPECT_EQ(parsed.sFileName, c.sFile);
  }
}

// The prefix "/tmp/st.abcdef/" is 5 + 9 + 1 = 15 characters. A 16-character path gives the
// one-character name "x". Paths of 15 or fewer characters give an empty name, because scanFile
// takes the rest only when the length exceeds 15.
TEST_F(FileTransferFixture, TheNameIsThePathAfterTheHostsFifteenCharacterPrefix) {
  struct Case {
    const char* pName;
    std::string sPath;
    std::string sFileName;
  };
  const Case aCases[] = {
      {"name after the upload folder", "/tmp/st.abcdef/plan.txt", "plan.txt"},
      {"sixteen characters", "/tmp/st.abcdef/x", "x"},
      {"exactly fifteen", "/tmp/st.abcdef/", ""},
      {"shorter", "plan.txt", ""},
      {"empty", "", ""},
  };
  configureEnabled();
  ASSERT_EQ(init(), 0);
  for (const auto& c : aCases) {
    SCOPED_TRACE(c.pName);
    const std::string sGuid = nextGuid();
    const FtScanRequest r = request(c.sPath, "CN=A/O=X", "CN=B/O=X", 0, 1);
    // The copy fails for every row, but the log is written first and still records the name.
    EXPECT_EQ(stDdaFtScanFile(&r), ST_DDA_FT_SCAN_FAILED);  // none of these files exists
    EXPECT_EQ(parseLog(testsupport::readFile(dir / ("logs/prl5_" + sGuid + "_file.xml"))).sFileName, c.sFileName);
  }
}

// A field filled to its last byte has no terminator; strnlen stops at the field's size, so neither
// value runs on into the field after it.
TEST_F(FileTransferFixture, FieldsWithoutTheirTerminatorAreReadUpToTheirEnd) {
  configureEnabled();
  ASSERT_EQ(init(), 0);
  FtScanRequest r{};
  std::memset(r.sender, 'S', sizeof r.sender);
  std::memset(r.receiver, 'R', sizeof r.receiver);
  r.session = 7;  // right after the sender field
  // The path field stays zero, so the source path is empty and the copy fails with 1; the log is
  // still written.
  EXPECT_EQ(stDdaFtScanFile(&r), ST_DDA_FT_SCAN_FAILED);
  const ParsedLog parsed = parseLog(testsupport::readFile(dir / ("logs/prl5_" + kGuid1 + "_file.xml")));
  // 256 characters is the whole field, with nothing cut off and nothing borrowed from the next
  // field.
  const std::string sSender(256, 'S'), sReceiver(256, 'R');
  EXPECT_THAT(parsed.vUsers, ElementsAre(sSender, sReceiver, sSender, sReceiver, sReceiver, sSender));
}

// ------------------------------------------------------- failure rows

TEST_F(FileTransferFixture, AnUnwritableLogFolderLosesTheLogButNotTheCopy) {
  configureEnabled();
  ASSERT_EQ(init(), 0);
  // The log's open fails, so writeLogFile removes nothing and reports failure; the copy goes ahead
  // and the result stays 0.
  machine.files.failCall(win::FileOp::Open, 1, EACCES, "_file.xml");
  EXPECT_EQ(send("report.pdf", "%PDF-1.7"), ST_DDA_FT_SCAN_COPIED);
  EXPECT_THAT(filesIn("logs"), IsEmpty());
  EXPECT_THAT(filesIn("files"), ElementsAre("prl5_" + kGuid1 + ".bin"));
  EXPECT_EQ(testsupport::readFile(dir / ("files/prl5_" + kGuid1 + ".bin")), "%PDF-1.7");
  // [1] is the log's error line and [3] the exit line with 0.
  const std::vector<std::string> vScan(traces().end() - 4, traces().end());
  EXPECT_EQ(vScan[1], "->ERROR: Unable to write log file '" + (dir / ("logs/prl5_" + kGuid1 + "_file.xml")) + "'");
  EXPECT_EQ(vScan[3], "-stDdaFtScanFile(0)");
}

// Links planted under the log's and the copy's names: the log is not
// written through its link, the copy replaces its link; the files they
// point to are untouched.
TEST_F(FileTransferFixture, PlantedLinksNeverLeadTheWritesElsewhere) {
  configureEnabled();
  ASSERT_EQ(init(), 0);
  const std::string sTarget = dir / "precious";
  testsupport::writeFile(sTarget, "keep me");
  const std::string sLog = dir / ("logs/prl5_" + kGuid1 + "_file.xml");
  const std::string sCopy = dir / ("files/prl5_" + kGuid1 + ".bin");
  // Both links exist before the scan and point at the same file. Its content must survive both the
  // failed log write and the copy replacing its own link.
  std::filesystem::create_symlink(sTarget, sLog);
  std::filesystem::create_symlink(sTarget, sCopy);
  EXPECT_EQ(send("report.pdf", "%PDF-1.7"), ST_DDA_FT_SCAN_COPIED);
  EXPECT_THAT(traces(), Contains("->ERROR: Unable to write log file '" + sLog + "'"));
  EXPECT_FALSE(std::filesystem::is_symlink(sCopy));
  EXPECT_EQ(testsupport::readFile(sCopy), "%PDF-1.7");
  EXPECT_EQ(testsupport::readFile(sTarget), "keep me");
}

class LogWriteFails : public FileTransferFixture, public ::testing::WithParamInterface<win::FileOp> {};

TEST_P(LogWriteFails, TheLogThatCannotBeWrittenWholeIsRemoved) {
  configureEnabled();
  ASSERT_EQ(init(), 0);
  // A failure at Write or Close leaves failedStep other than Open, so writeLogFile removes the log
  // file and no half-written log remains; the copy is still made.
  machine.files.failCall(GetParam(), 1, ENOSPC, "_file.xml");
  const std::string sGuid = nextGuid();
  EXPECT_EQ(send("report.pdf", "%PDF"), ST_DDA_FT_SCAN_COPIED);
  EXPECT_FALSE(testsupport::fileExists(dir / ("logs/prl5_" + sGuid + "_file.xml")));
  EXPECT_TRUE(testsupport::fileExists(dir / ("files/prl5_" + sGuid + ".bin")));
  // Third from last is the log's error line, followed by the copy's success line and the exit
  // line.
  EXPECT_EQ(traces()[traces().size() - 3],
            "->ERROR: Unable to write log file '" + (dir / ("logs/prl5_" + sGuid + "_file.xml")) + "'");
}

INSTANTIATE_TEST_SUITE_P(Step, LogWriteFails, ::testing::Values(win::FileOp::Write, win::FileOp::Close),
                         testsupport::FileOpName());

TEST_F(FileTransferFixture, AFolderThatCannotBeSyncedKeepsTheCompleteLog) {
  configureEnabled();
  ASSERT_EQ(init(), 0);
  // Only the folder sync fails, after a successful write. The log keeps all 14 lines, writeLogFile
  // returns true and the scan answers 0, with the sync error traced.
  machine.files.failCall(win::FileOp::SyncFolder, 1, EIO, "_file.xml");
  const std::string sGuid = nextGuid();
  EXPECT_EQ(send("report.pdf", "%PDF"), ST_DDA_FT_SCAN_COPIED);
  const std::string sLog = dir / ("logs/prl5_" + sGuid + "_file.xml");
  EXPECT_EQ(testsupport::splitCrLf(testsupport::readFile(sLog)).size(), 14u);
  EXPECT_THAT(traces(), testing::Contains("->ERROR: Unable to sync the folder of '" + sLog + "'"));
}

// The two ways a copy fails here: a source that is not there, or a fault injected into the copy.
struct FailedCopyCase {
  const char* pName;
  bool bSourceExists;
  bool bInjectFault;
};

class FailedCopy : public FileTransferFixture, public ::testing::WithParamInterface<FailedCopyCase> {};

TEST_P(FailedCopy, AnswersOneAfterTheLogWasWritten) {
  const FailedCopyCase& c = GetParam();
  configureEnabled();
  ASSERT_EQ(init(), 0);
  if (c.bInjectFault) machine.files.failCall(win::FileOp::Copy, 1, EIO);
  const std::string sGuid = nextGuid();
  // The missing source is built from the upload prefix, so its name part is still "missing.zip".
  const std::string sSource = c.bSourceExists ? upload.put("gone.zip", "zip") : upload.prefix() + "missing.zip";
  const FtScanRequest r = request(sSource, "CN=A/O=X", "CN=B/O=X", 3, 9);
  EXPECT_EQ(stDdaFtScanFile(&r), ST_DDA_FT_SCAN_FAILED);
  const std::string sCopy = dir / ("files/prl5_" + sGuid + ".bin");
  // The log points at the copy that was not made.
  const std::string sLog = testsupport::readFile(dir / ("logs/prl5_" + sGuid + "_file.xml"));
  // The log is written before the copy is tried, so it names a copy path that does not exist.
  EXPECT_NE(sLog.find("file=\"" + sCopy + "\""), std::string::npos) << sLog;
  EXPECT_THAT(filesIn("files"), IsEmpty());  // no partial copy either
  const std::vector<std::string> vScan(traces().end() - 3, traces().end());
  EXPECT_THAT(vScan, ElementsAre("->Successfully wrote log file '" + (dir / ("logs/prl5_" + sGuid + "_file.xml")) + "'",
                                 "->ERROR: Unable to copy '" + sSource + "' to '" + sCopy + "'",
                                 "-stDdaFtScanFile(1)"));
}

INSTANTIATE_TEST_SUITE_P(Cause, FailedCopy,
                         ::testing::Values(FailedCopyCase{"source missing", false, false},
                                           FailedCopyCase{"copy fails", true, true}),
                         testsupport::RowName());

// An empty GUID would give every scan the same names, so scanFile stops after tracing "Unable to
// create GUID" and writes nothing.
class NoUuidSource final : public win::IUuidSource {
 public:
  std::string newUuid() override { return {}; }
};

TEST_F(FileTransferFixture, WithoutAGuidNothingIsWrittenOverAnotherTransfer) {
  configureEnabled();
  NoUuidSource noUuid;
  win::Facilities facilities = machine.facilities();
  // Only the UUID source is replaced; the registry, clock and files stay the fake machine's.
  facilities.pUuid = &noUuid;
  ASSERT_EQ(initWith(facilities), 0);
  EXPECT_EQ(send("a.txt", "a"), ST_DDA_FT_SCAN_FAILED);
  EXPECT_THAT(filesIn("logs"), IsEmpty());
  EXPECT_THAT(filesIn("files"), IsEmpty());
  const std::vector<std::string> vScan(traces().end() - 3, traces().end());
  EXPECT_THAT(vScan, ElementsAre("+stDdaFtScanFile()", "->ERROR: Unable to create GUID", "-stDdaFtScanFile(1)"));
}

TEST_F(FileTransferFixture, ANullRequestAnswersOne) {
  configureEnabled();
  ASSERT_EQ(init(), 0);
  // A null request fails with 1, and no UUID is asked for, so nothing is written.
  EXPECT_EQ(stDdaFtScanFile(nullptr), ST_DDA_FT_SCAN_FAILED);
  EXPECT_THAT(filesIn("logs"), IsEmpty());
}

// ----------------------------------------------------- repeated scans

TEST_F(FileTransferFixture, TwoScansOfOneFileGiveTwoGuidsTwoLogsAndTwoCopies) {
  configureEnabled();
  ASSERT_EQ(init(), 0);
  // The same request is sent twice. Each scan takes its own GUID from the fake source, so the
  // second scan overwrites neither the first's log nor its copy.
  const FtScanRequest r = request(upload.put("deck.pptx", "slides"), "CN=A/O=X", "CN=B/O=X", 6, 3);
  ASSERT_EQ(stDdaFtScanFile(&r), ST_DDA_FT_SCAN_COPIED);
  ASSERT_EQ(stDdaFtScanFile(&r), ST_DDA_FT_SCAN_COPIED);
  EXPECT_THAT(filesIn("logs"), ElementsAre("prl5_" + kGuid1 + "_file.xml", "prl5_" + kGuid2 + "_file.xml"));
  EXPECT_THAT(filesIn("files"), ElementsAre("prl5_" + kGuid1 + ".bin", "prl5_" + kGuid2 + ".bin"));
  for (const auto& sGuid : {kGuid1, kGuid2}) {
    SCOPED_TRACE(sGuid);
    EXPECT_EQ(testsupport::readFile(dir / ("files/prl5_" + sGuid + ".bin")), "slides");
    const std::string sLog = testsupport::readFile(dir / ("logs/prl5_" + sGuid + "_file.xml"));
    EXPECT_NE(sLog.find("<ibm:file guid=\"" + sGuid + "\" session=\"3\""), std::string::npos);
    EXPECT_NE(sLog.find("file=\"" + (dir / ("files/prl5_" + sGuid + ".bin")) + "\""), std::string::npos);
  }
}

TEST_F(FileTransferFixture, TheLogAndTheCopyAreCreatedPrivate) {
  // With umask 022, a file created with mode 0666 would come out as 0644, so the 0640 checked
  // below shows the files were created with a narrower mode than the umask alone leaves.
  const mode_t nOldMask = ::umask(022);
  configureEnabled();
  ASSERT_EQ(init(), 0);
  ASSERT_EQ(send("a.txt", "a"), ST_DDA_FT_SCAN_COPIED);
  ::umask(nOldMask);
  for (const std::string& sPath :
       {dir / ("logs/prl5_" + kGuid1 + "_file.xml"), dir / ("files/prl5_" + kGuid1 + ".bin")}) {
    struct stat st {};
    ASSERT_EQ(::stat(sPath.c_str(), &st), 0) << sPath;
    // Only the permission bits are compared; the file-type bits are masked off.
    EXPECT_EQ(st.st_mode & 0777, 0640u) << sPath;
  }
}

// Scans share nothing but the settings: side by side, each keeps its own
// GUID, log and copy. Real files, real GUIDs.
class LockedDebugOutput final : public win::IDebugOutput {
 public:
  // Threads trace at the same time, so each line is appended under the mutex.
  void output(const std::string& sText) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vLines.push_back(sText);
  }
  std::mutex m_mutex;
  std::vector<std::string> m_vLines;
};

TEST_F(FileTransferFixture, ScansRunSideBySide) {
  configureEnabled();
  LockedDebugOutput debug;
  win::Facilities facilities = machine.facilities();
  // Real files and real UUIDs, so concurrent opens, copies and GUIDs are the system's own; the
  // registry and clock stay the fake machine's.
  facilities.pFiles = &win::posixFileSystem();
  facilities.pUuid = &win::systemUuidSource();
  facilities.pDebug = &debug;
  ASSERT_EQ(initWith(facilities), 0);
  constexpr int kThreads = 4, kScans = 5;
  std::vector<std::string> vSources;
  // Source i holds 1000 + i copies of the letter 'a' + i, so length and letter identify each
  // copy's origin; for example, f2 holds 1002 'c's.
  for (int i = 0; i < kThreads; ++i) vSources.push_back(upload.put("f" + std::to_string(i), std::string(static_cast<std::size_t>(1000 + i), static_cast<char>('a' + i))));
  std::vector<std::thread> vThreads;
  for (int i = 0; i < kThreads; ++i) {
    vThreads.emplace_back([&, i] {
      const FtScanRequest r = request(vSources[static_cast<std::size_t>(i)], "CN=A/O=X", "CN=B/O=X", 0, 1);
      for (int n = 0; n < kScans; ++n) EXPECT_EQ(stDdaFtScanFile(&r), ST_DDA_FT_SCAN_COPIED);
    });
  }
  for (auto& t : vThreads) t.join();
  // 4 threads × 5 scans: 20 logs and 20 copies, none overwritten.
  EXPECT_EQ(filesIn("logs").size(), static_cast<std::size_t>(kThreads * kScans));
  EXPECT_EQ(filesIn("files").size(), static_cast<std::size_t>(kThreads * kScans));
  // Each copy holds the bytes of the file its log names.
  for (const auto& sName : filesIn("logs")) {
    const std::string sLog = testsupport::readFile(dir / ("logs/" + sName));
    const ParsedLog parsed = parseLog(sLog);
    ASSERT_TRUE(parsed.bParsed);
    // 6 is the length of file=". The first such attribute in the log is the filetransfer element's
    // copy path, since the header and the ibm:file line contain none.
    const std::size_t nFile = sLog.find("file=\"") + 6;
    const std::string sCopy = sLog.substr(nFile, sLog.find('"', nFile) - nFile);
    // The name's last character gives the source's index, for example '2' in "f2".
    const int i = parsed.sFileName.back() - '0';
    EXPECT_EQ(testsupport::readFile(sCopy), std::string(static_cast<std::size_t>(1000 + i), static_cast<char>('a' + i))) << sName;
  }
}

// -------------------------------------------------------------- terminate

TEST_F(FileTransferFixture, TerminateTracesTheShutdown) {
  configureEnabled();
  ASSERT_EQ(init(), 0);
  // Cleared after init(), so only the three shutdown lines remain to match.
  machine.debug.clear();
  stDdaFtTerminate();
  EXPECT_THAT(traces(), ElementsAre("..+stDdaFtTerminate()",
                                    "------------[Velkora Parlantis File Logging shutdown]------------",
                                    "..-stDdaFtTerminate()"));
}

}  // namespace
}  // namespace filewarden::test
