// What a failing open, write, close, rename or removal does to a chat: the
// result and status the host sees, the trace line, and files that stay
// well-formed with nothing lost where the failure allows it.

#include <cstring>

#include "PluginFixture.h"
#include "RowName.h"
#include "XmlDoc.h"

namespace chatwarden::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Every file name in this suite is built from this GUID: path() and name() put it between the
// "prl5_" prefix and the suffix.
constexpr const char* kGuid = "00000000-0000-4000-8000-000000000001";

// Counts occurrences of sPart by restarting one character past each hit, so overlapping ones count
// too. Used to check that a head or a completion appears exactly once.
int count(const std::string& s, const std::string& sPart) {
  int n = 0;
  for (auto i = s.find(sPart); i != std::string::npos; i = s.find(sPart, i + 1)) ++n;
  return n;
}

class TranscriptFaultTest : public PluginFixture {
 protected:
  // The full path under the log folder, as the trace lines print it. name() gives the bare file
  // name that logFile() and logFiles() use.
  std::string path(const std::string& sSuffix) const { return dir / ("logs/prl5_" + std::string(kGuid) + sSuffix); }
  std::string name(const std::string& sSuffix) const { return "prl5_" + std::string(kGuid) + sSuffix; }

  ChatEntity alice = entity("CN=Alice/O=Acme");
  ChatEntity bob = entity("CN=Bob/O=Acme");
};

// Every failure row, in a chat that starts, gets a joiner, a message, a
// leaver and ends. One call of the chosen kind on the chosen file fails.
enum Step { kStart, kJoin, kMessage, kLeave, kEnd };
// One row of the parameter table: the format to log in, which call fails (kind, file, nth call,
// errno), the step expected to answer ST_DDA_API_LOG_FILE_ERROR, and the expected trace line.
struct FailingCall {
  const char* pName;
  std::uint32_t nFormat;
  win::FileOp op;
  const char* pFile;  // ".active_xml" or ".active_txt"
  // Counted from 1 among calls of this kind on pFile. In XML format the writes are head 1, join 2,
  // message 3, leave 4, completion 5.
  unsigned nNth;
  int nErrno;
  Step failingStep;
  // The trace line; {xml}, {txt}, {single} and {text} stand for the
  // paths of the active XML file, the active text file, the single XML
  // file and the finished text file.
  const char* pTrace;
};

// The status message of a file error at each step.
const char* const kStatus[] = {
    "Velkora Parlantis FATAL ERROR: Log file error(s) while starting session 's1', terminating.",
    "Velkora Parlantis FATAL ERROR: Log file error(s) while joining 'CN=Alice/O=Acme' into session 's1', terminating.",
    "Velkora Parlantis FATAL ERROR: Unable to log message from 'CN=Alice/O=Acme' to 'CN=Bob/O=Acme', terminating.",
    "Velkora Parlantis FATAL ERROR: Log file error(s) while removing 'CN=Alice/O=Acme' from session 's1', "
    "terminating.",
    "Velkora Parlantis FATAL ERROR: Log file error(s) while closing session 's1', terminating.",
};

class FailingCallTest : public TranscriptFaultTest, public ::testing::WithParamInterface<FailingCall> {
 protected:
  // Replaces every occurrence of each placeholder with the matching path built from kGuid.
  std::string traceOf(std::string s) const {
    const std::pair<const char*, std::string> aPaths[] = {{"{xml}", path(".active_xml")},
                                                          {"{txt}", path(".active_txt")},
                                                          {"{single}", path("_single.xml")},
                                                          {"{text}", path(".txt")}};
    for (const auto& [pMark, sPath] : aPaths)
      for (auto n = s.find(pMark); n != std::string::npos; n = s.find(pMark)) s.replace(n, std::strlen(pMark), sPath);
    return s;
  }
};

// Every row runs the same five-call chat. Only the row's step may answer the file error, all
// others must answer OK, and the status indicator must end fatal.
TEST_P(FailingCallTest, IsTracedAndReported) {
  const FailingCall& c = GetParam();
  // The expected trace lines use path(), which is built from kGuid, so the chat's generated GUID
  // has to match it.
  machine.uuid.m_nNext = 1;
  startActive(c.nFormat);
  // Armed after startActive and limited to pFile, so only calls on this chat's file are counted.
  machine.files.failCall(c.op, c.nNth, c.nErrno, c.pFile);
  machine.debug.clear();
  // Braced initializers run in order, so the calls happen start, join, message, leave, end,
  // matching the Step values used as indices below.
  const std::int32_t aResults[] = {
      stDdaClSessionStarted("s1"),
      stDdaClJoiningSession("s1", &alice, nullptr),
      stDdaClSessionMsg("s1", &alice, 2, "hi", &bob),
      stDdaClLeavingSession("s1", &alice),
      stDdaClSessionEnded("s1"),
  };
  for (int i = kStart; i <= kEnd; ++i)
    EXPECT_EQ(aResults[i], i == c.failingStep ? ST_DDA_API_LOG_FILE_ERROR : ST_DDA_API_OK) << "step " << i;
  EXPECT_THAT(machine.debug.lines(), Contains(traceOf(c.pTrace)));
  EXPECT_THAT(machine.debug.lines(), Contains(std::string(kStatus[c.failingStep])));
  EXPECT_EQ(m_nIndicator, PLUGIN_STATUS_FATAL);
}

// Short names that keep each row of the table on a line or two.
constexpr std::uint32_t X = LOG_FORMAT_XML, T = LOG_FORMAT_TXT;
// For example, TxtMessageOpen fails the third open of the text file: head 1, join 2, message 3.
// Every record therefore opens the file anew.
const FailingCall kFailingCalls[] = {
    {"XmlHeadOpen", X, win::FileOp::Open, ".active_xml", 1, EACCES, kStart,
     "->ERROR: Unable to open '{xml}': Permission denied (s1)"},
    {"XmlHeadWrite", X, win::FileOp::Write, ".active_xml", 1, EIO, kStart,
     "->ERROR: Unable to write file header to '{xml}': Input/output error (s1)"},
    {"XmlHeadFolderSync", X, win::FileOp::SyncFolder, ".active_xml", 1, EIO, kStart,
     "->ERROR: Unable to sync the folder of '{xml}': Input/output error (s1)"},
    {"JoinedWrite", X, win::FileOp::Write, ".active_xml", 2, EIO, kJoin,
     "->ERROR: Unable to write joining user info to '{xml}': Input/output error (s1)"},
    {"MessageWrite", X, win::FileOp::Write, ".active_xml", 3, ENOSPC, kMessage,
     "->ERROR: Unable to write message to '{xml}': No space left on device (s1)"},
    {"MessageClose", X, win::FileOp::Close, ".active_xml", 3, EIO, kMessage,
     "->ERROR: Unable to close '{xml}': Input/output error (s1)"},
    {"LeftWrite", X, win::FileOp::Write, ".active_xml", 4, EIO, kLeave,
     "->ERROR: Unable to write leaving user info to '{xml}': Input/output error (s1)"},
    {"CompletionWrite", X, win::FileOp::Write, ".active_xml", 5, EIO, kEnd,
     "->ERROR: Unable to complete chat log '{xml}': Input/output error (s1)"},
    {"FinalRename", X, win::FileOp::Rename, ".active_xml", 1, EXDEV, kEnd,
     "->ERROR: Unable to rename active file '{xml}' to '{single}'."},
    {"TxtHeadWrite", T, win::FileOp::Write, ".active_txt", 1, EIO, kStart,
     "->ERROR: Unable to write file header to '{txt}': Input/output error (s1)"},
    {"TxtMessageOpen", T, win::FileOp::Open, ".active_txt", 3, EMFILE, kMessage,
     "->ERROR: Unable to open '{txt}': Too many open files (s1)"},
    {"TxtFooterWrite", T, win::FileOp::Write, ".active_txt", 5, EIO, kEnd,
     "->ERROR: Unable to write footer to '{txt}': Input/output error (s1)"},
    {"TxtRename", T, win::FileOp::Rename, ".active_txt", 1, EIO, kEnd, "->ERROR: Unable to rename '{txt}' to '{text}'"},
};
INSTANTIATE_TEST_SUITE_P(TranscriptFaults, FailingCallTest, ::testing::ValuesIn(kFailingCalls),
                         testsupport::RowName());

// The head's failed open leaves the head missing. The next message writes the head before itself,
// so the single finished file has exactly one ibm:file element and still holds the message.
TEST_F(TranscriptFaultTest, MissingHeadIsWrittenBeforeTheNextRecord) {
  startActive(LOG_FORMAT_XML);
  machine.files.failCall(win::FileOp::Open, 1, EACCES, ".active_xml");
  ASSERT_EQ(stDdaClSessionStarted("s1"), ST_DDA_API_LOG_FILE_ERROR);
  ASSERT_EQ(stDdaClSessionMsg("s1", &alice, 2, "hi", &bob), ST_DDA_API_OK);
  ASSERT_EQ(stDdaClSessionEnded("s1"), ST_DDA_API_OK);
  const std::string sXml = logFile(name("_single.xml"));
  EXPECT_TRUE(testsupport::isWellFormedXml(sXml)) << sXml;
  EXPECT_EQ(count(sXml, "<ibm:file "), 1);
  EXPECT_THAT(sXml, HasSubstr("<txt><![CDATA[hi]]></txt>"));
}

// With both formats, a failing text file makes the message answer the error, yet the XML record of
// that message is still written.
TEST_F(TranscriptFaultTest, PlainTextFailureDoesNotCostTheXmlRecord) {
  startActive(LOG_FORMAT_TXT | LOG_FORMAT_XML);
  ASSERT_EQ(stDdaClSessionStarted("s1"), ST_DDA_API_OK);
  machine.files.failCall(win::FileOp::Open, 1, EIO, ".active_txt");
  EXPECT_EQ(stDdaClSessionMsg("s1", &alice, 2, "hi", &bob), ST_DDA_API_LOG_FILE_ERROR);
  // A text-file write failing at the end makes stDdaClSessionEnded answer the error even though
  // the XML transcript completes.
  machine.files.failCall(win::FileOp::Write, 0, EIO, ".active_txt");
  EXPECT_EQ(stDdaClSessionEnded("s1"), ST_DDA_API_LOG_FILE_ERROR);
  const std::string sXml = logFile(name("_single.xml"));
  EXPECT_TRUE(testsupport::isWellFormedXml(sXml));
  EXPECT_THAT(sXml, HasSubstr("<txt><![CDATA[hi]]></txt>"));
}

// Moving the clock 61 s makes the next message due for a roll-over. The failed rename must be
// retried later without writing the completion a second time.
TEST_F(TranscriptFaultTest, FailedRollOverRenameIsRetriedWithoutASecondCompletion) {
  startActive(LOG_FORMAT_XML, 1);
  ASSERT_EQ(stDdaClSessionStarted("s1"), ST_DDA_API_OK);
  ASSERT_EQ(stDdaClSessionMsg("s1", &alice, 3, "one", &bob), ST_DDA_API_OK);
  machine.clock.advance(61);
  machine.files.failCall(win::FileOp::Rename, 1, EIO, ".active_xml");
  // The message is written, the part completed, but its rename fails.
  EXPECT_EQ(stDdaClSessionMsg("s1", &alice, 3, "two", &bob), ST_DDA_API_LOG_FILE_ERROR);
  EXPECT_TRUE(traced("->ERROR: Unable to rename active file '" + path(".active_xml") + "' to '" +
                     path("_start.xml") + "'."));
  // The unrenamed part already ends with its completion exactly once, so it is well-formed as it
  // stands.
  const std::string sPending = logFile(name(".active_xml"));
  EXPECT_TRUE(testsupport::isWellFormedXml(sPending));
  EXPECT_EQ(count(sPending, "<ibm:log complete="), 1);

  // The next record first finishes that part, then goes into a new one.
  ASSERT_EQ(stDdaClSessionMsg("s1", &alice, 5, "three", &bob), ST_DDA_API_OK);
  ASSERT_EQ(stDdaClSessionEnded("s1"), ST_DDA_API_OK);
  EXPECT_THAT(logFiles(), ElementsAre(name("_final.xml"), name("_start.xml")));
  const std::string sStart = logFile(name("_start.xml"));
  const std::string sFinal = logFile(name("_final.xml"));
  EXPECT_TRUE(testsupport::isWellFormedXml(sStart)) << sStart;
  EXPECT_TRUE(testsupport::isWellFormedXml(sFinal)) << sFinal;
  // One false completion in _start.xml shows that the retry only renamed it.
  EXPECT_EQ(count(sStart, "<ibm:log complete=\"false\"/>"), 1);
  EXPECT_THAT(sStart, HasSubstr("CDATA[one]"));
  EXPECT_THAT(sStart, HasSubstr("CDATA[two]"));
  // The second part carries number 1 in its head and becomes _final.xml at the end.
  EXPECT_THAT(sFinal, HasSubstr("part=\"1\""));
  EXPECT_THAT(sFinal, HasSubstr("CDATA[three]"));
}

// Here the session end is what retries the pending rename: the part becomes _start.xml, and a new
// part gets the final completion.
TEST_F(TranscriptFaultTest, PendingPartIsFinishedAtSessionEnd) {
  startActive(LOG_FORMAT_XML, 1);
  ASSERT_EQ(stDdaClSessionStarted("s1"), ST_DDA_API_OK);
  machine.clock.advance(61);
  machine.files.failCall(win::FileOp::Rename, 1, EIO, ".active_xml");
  EXPECT_EQ(stDdaClSessionMsg("s1", &alice, 3, "one", &bob), ST_DDA_API_LOG_FILE_ERROR);
  ASSERT_EQ(stDdaClSessionEnded("s1"), ST_DDA_API_OK);
  EXPECT_THAT(logFiles(), ElementsAre(name("_final.xml"), name("_start.xml")));
  EXPECT_TRUE(testsupport::isWellFormedXml(logFile(name("_start.xml"))));
  EXPECT_TRUE(testsupport::isWellFormedXml(logFile(name("_final.xml"))));
  EXPECT_THAT(logFile(name("_start.xml")), HasSubstr("CDATA[one]"));
  EXPECT_THAT(logFile(name("_final.xml")), HasSubstr("<ibm:log complete=\"true\"/>"));
}

// Nothing was said, so the end removes the active file instead of renaming it. The failed removal
// is traced and leaves the completed file behind.
TEST_F(TranscriptFaultTest, FailedRemovalOfAnEmptyChatIsTraced) {
  startActive(LOG_FORMAT_XML);
  ASSERT_EQ(stDdaClSessionStarted("s1"), ST_DDA_API_OK);
  machine.files.failCall(win::FileOp::Remove, 1, EBUSY, ".active_xml");
  EXPECT_EQ(stDdaClSessionEnded("s1"), ST_DDA_API_LOG_FILE_ERROR);
  EXPECT_TRUE(traced("->ERROR: Unable to remove inactive '" + path(".active_xml") + "'"));
  // What stays behind is a complete, well-formed document.
  EXPECT_TRUE(testsupport::isWellFormedXml(logFile(name(".active_xml"))));
}

// A close failure while starting answers the error, but the session stays registered and its later
// records land in the one finished file.
TEST_F(TranscriptFaultTest, AFailedStartStillLogsLaterEvents) {
  startActive(LOG_FORMAT_XML);
  machine.files.failCall(win::FileOp::Close, 1, EIO, ".active_xml");
  ASSERT_EQ(stDdaClSessionStarted("s1"), ST_DDA_API_LOG_FILE_ERROR);
  ASSERT_NE(plugin().sessionTable().findChatSession("s1"), nullptr);
  EXPECT_EQ(stDdaClSessionMsg("s1", &alice, 2, "hi", &bob), ST_DDA_API_OK);
  EXPECT_EQ(stDdaClSessionEnded("s1"), ST_DDA_API_OK);
  EXPECT_THAT(logFiles(), ElementsAre(name("_single.xml")));
}

}  // namespace
}  // namespace chatwarden::test
