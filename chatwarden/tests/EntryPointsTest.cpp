// The life-cycle entry points: version negotiation, initialisation,
// termination, the inactive state and the release of server messages.
#include <cstdlib>
#include <cstring>

#include "PluginFixture.h"

namespace chatwarden::test {
namespace {

// Adds nothing to PluginFixture: each test gets its own temporary folders and fake machine, and
// the fixture's destructor unloads the plug-in again.
class EntryPointTest : public PluginFixture {};

// "(Build Mmm DD YYYY HH:MM:SS)" with an English month.
bool hasBuildStamp(const std::string& sMessage) {
  // The stamp needs 28 bytes from the match: 7 for "(Build " and 21 for "Mmm DD YYYY HH:MM:SS)",
  // so a message cut short anywhere in the stamp is rejected before substr is reached.
  const std::size_t n = sMessage.find("(Build ");
  if (n == std::string::npos || n + 28 > sMessage.size()) return false;
  const std::string sStamp = sMessage.substr(n + 7, 21);
  // A month must start at a multiple of 3 in the joined names, so letters spanning two months are
  // refused: "anF" is found at 1, and 1 % 3 is not 0.
  const std::size_t nMonth = std::string_view("JanFebMarAprMayJunJulAugSepOctNovDec").find(sStamp.substr(0, 3));
  return testsupport::hasShape(sStamp, "Aaa 99 9999 99:99:99)") && nMonth != std::string_view::npos && nMonth % 3 == 0;
}

TEST_F(EntryPointTest, InterfaceVersionIsNegotiated) {
  struct Case {
    std::int32_t nOffered, nResult, nIndicator, nAnswered;
  };
  // Three offers around the plug-in's range: one below the minimum fails fatally and the offer is
  // left as it was, while ours and a newer one both succeed and are answered with ours.
  constexpr std::int32_t kOld = ST_DDA_CL_MIN_SPI_VERSION - 1, kOurs = ST_DDA_CL_SPI_VERSION, kNewer = kOurs + 1;
  for (const Case& c : {Case{kOld, ST_DDA_API_UNSUPPORTED_VERSION, PLUGIN_STATUS_FATAL, kOld},
                        Case{kOurs, ST_DDA_API_OK, PLUGIN_STATUS_RUNNING, kOurs},
                        Case{kNewer, ST_DDA_API_OK, PLUGIN_STATUS_RUNNING, kOurs}}) {
    // Labels any failure with the offered version, since the three rounds otherwise look alike.
    SCOPED_TRACE(c.nOffered);
    // Each round configures and loads again before init, so a round does not start from the state
    // the round before it left behind.
    configureActive();
    load();
    EXPECT_EQ(init(c.nOffered), c.nResult);
    EXPECT_EQ(m_nIndicator, c.nIndicator);
    EXPECT_EQ(m_nVersion, c.nAnswered);
  }
  // The offer 13 must appear in the fatal message next to the minimum 14 it falls short of.
  configureActive();
  load();
  init(13);
  EXPECT_STREQ(m_aMessage,
               "Velkora Parlantis FATAL ERROR: Chatlogging SPI version 13 not supported, Parlantis requires SPI "
               "version 14 or higher, terminating.");
}

TEST_F(EntryPointTest, ActiveInitialisationAnswersTheHost) {
  configureActive();
  load();
  // Preset bits show that the host's flags are kept: 0x10 | 0x2 gives the 0x12 expected below.
  m_nInitFlags = 0x10;
  // Flag 2: the host has started the Notes runtime itself.
  ASSERT_EQ(notes::notesApi().NotesInit(), notes::NOERROR);
  // Terminates the Notes runtime on every way out of the test, including a failed ASSERT, because
  // the test started it itself.
  struct HostRuntime {
    ~HostRuntime() { notes::notesApi().NotesTerm(); }
  } hostRuntime;
  ASSERT_EQ(init(ST_DDA_CL_SPI_VERSION, 0x2), ST_DDA_API_OK);
  EXPECT_STREQ(m_aDirType, "Lotus Domino");
  EXPECT_STREQ(m_aLibVersion, "9.5.6.5");
  EXPECT_EQ(m_nInitFlags, 0x12u);
  EXPECT_EQ(m_nIndicator, PLUGIN_STATUS_RUNNING);
  const std::string sMessage = m_aMessage;
  EXPECT_TRUE(sMessage.starts_with("Velkora Parlantis Sametime plugin 5.6.5 (Build ")) << sMessage;
  EXPECT_TRUE(sMessage.ends_with(") loaded and initialized.")) << sMessage;
  EXPECT_TRUE(hasBuildStamp(sMessage)) << sMessage;
  EXPECT_TRUE(traced("------------[Velkora Parlantis 5.6.5 Chat Logging startup]-------------------"));
  EXPECT_TRUE(traced("..->Sametime  SPI prVersion: 14"));
  // The open-file limit is raised during init, from the fake machine's 1024 to 2048, and both
  // values are traced.
  EXPECT_TRUE(traced("..->Max open files before: 1024"));
  EXPECT_TRUE(traced("..->Max open files after : 2048"));
  EXPECT_TRUE(traced(sMessage));
  // The last trace line is init's exit marker, so the startup banner and message come before it.
  EXPECT_EQ(traceMessages().back(), "~stDdaClInit()");
}

TEST_F(EntryPointTest, TextsAreWrittenOnlyWhenTheHostGivesBothBuffers) {
  configureActive();
  load();
  std::int32_t nVersion = ST_DDA_CL_SPI_VERSION;
  char aDirType[ST_DDA_DIR_TYPE_SIZE] = "untouched";
  // The flags and library-version outputs are null, and the directory-type buffer is left
  // untouched as a result.
  ASSERT_EQ(stDdaClInit(&nVersion, 0, nullptr, aDirType, nullptr, &m_nIndicator, m_aMessage), ST_DDA_API_OK);
  EXPECT_STREQ(aDirType, "untouched");
}

TEST_F(EntryPointTest, InactivePluginAnswersZeroAndWritesNothing) {
  configureActive();
  // LogFileEnabled 2 makes the plug-in inactive: init still succeeds and reports running, but its
  // message says inactive.
  setDword("LogFileEnabled", 2);
  load();
  ASSERT_EQ(init(), ST_DDA_API_OK);
  EXPECT_EQ(m_nIndicator, PLUGIN_STATUS_RUNNING);
  const std::string sMessage = m_aMessage;
  EXPECT_TRUE(sMessage.ends_with(") loaded but inactive.")) << sMessage;
  EXPECT_TRUE(hasBuildStamp(sMessage)) << sMessage;

  // Counts the lines before the session calls, so that any trace they write shows up as a larger
  // count.
  const auto nLinesBefore = traceLines().size();
  ChatEntity alice{};
  std::strcpy(alice.id, "CN=Alice/O=Acme");
  alice.type = ST_DDA_ENTITY_USER;
  SrvMsg* pMsgs = nullptr;
  std::int32_t nCount = 0;
  // Each session entry point answers OK without tracing, the policy check leaves the message list
  // null, and nothing reaches the log folder.
  EXPECT_EQ(stDdaClSessionPolicycheckFunc("a", "b", &pMsgs, &nCount), ST_DDA_API_OK);
  EXPECT_EQ(stDdaClSessionStarted("s1"), ST_DDA_API_OK);
  EXPECT_EQ(stDdaClJoiningSession("s1", &alice, nullptr), ST_DDA_API_OK);
  EXPECT_EQ(stDdaClSessionMsg("s1", &alice, 2, "hi", nullptr), ST_DDA_API_OK);
  EXPECT_EQ(stDdaClLeavingSession("s1", &alice), ST_DDA_API_OK);
  EXPECT_EQ(stDdaClSessionEnded("s1"), ST_DDA_API_OK);
  stDdaClTimerEvent();
  EXPECT_EQ(traceLines().size(), nLinesBefore) << "session entry points must not trace while inactive";
  EXPECT_EQ(pMsgs, nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "logs"));

  // Data messages still trace their entry and dump, once per variant.
  const unsigned char aData[] = {1, 2, 3};
  EXPECT_EQ(stDdaClSessionDataMsg("s1", nullptr, 1, 0, 3, aData, nullptr), ST_DDA_API_OK);
  const auto v = traceMessages();
  // Five lines: the entry of each of the two variants, a dump after each entry, and the exit of
  // the inner variant.
  ASSERT_EQ(v.size(), nLinesBefore + 5);
  EXPECT_EQ(v[nLinesBefore], "+stDdaClSessionDataMsg(s1, dataType = 1, subType = 0, len = 3)");
  EXPECT_EQ(v[nLinesBefore + 2], "+stDdaClSessionDataMsgWithSrvMsg(s1, dataType = 1, subType = 0, len = 3)");
  // The dump after each entry is the same line, so the data is dumped once for each variant.
  EXPECT_EQ(v[nLinesBefore + 1], v[nLinesBefore + 3]);
  EXPECT_EQ(v.back(), "~stDdaClSessionDataMsgWithSrvMsg(s1)");
}

TEST_F(EntryPointTest, TerminationReportsUnloadedAndRunning) {
  configureActive();
  load();
  // A refused version leaves the indicator fatal, which shows that terminate itself resets it.
  init(13);
  ASSERT_EQ(m_nIndicator, PLUGIN_STATUS_FATAL);
  stDdaClTerminate();
  EXPECT_EQ(m_nIndicator, PLUGIN_STATUS_RUNNING);
  const std::string sMessage = m_aMessage;
  EXPECT_TRUE(sMessage.starts_with("Velkora Parlantis Sametime plugin 5.6.5 (Build ")) << sMessage;
  EXPECT_TRUE(sMessage.ends_with(") unloaded.")) << sMessage;
  EXPECT_TRUE(traced("------------[Velkora Parlantis 5.6.5 Chat Logging shutdown]------------------"));
  EXPECT_EQ(traceMessages().back(), "~stDdaClTerminate()");
}

TEST_F(EntryPointTest, JoinTraceNamesEntityAndScope) {
  configureActive();
  load();
  ASSERT_EQ(init(), ST_DDA_API_OK);
  ChatEntity alice{};
  std::strcpy(alice.id, "CN=Alice/O=Acme");
  alice.type = ST_DDA_ENTITY_USER;
  ChatEntity scope{};
  std::strcpy(scope.id, "place-1");
  // Type 9 is not a known entity type and is traced as 'Unknown'.
  scope.type = 9;
  ASSERT_EQ(stDdaClSessionStarted("s1"), ST_DDA_API_OK);
  EXPECT_EQ(stDdaClJoiningSession("s1", &alice, &scope), ST_DDA_API_OK);
  EXPECT_TRUE(traced("+stDdaClJoiningSessionWithSrvMsg(SessID='s1', entID='CN=Alice/O=Acme', entType='User', "
                     "scopeID='place-1', scopeType='Unknown')"));
  // Null entity and scope are traced as 'NULL' ids with empty types, without being dereferenced.
  EXPECT_EQ(stDdaClJoiningSession("s1", nullptr, nullptr), ST_DDA_API_OK);
  EXPECT_TRUE(traced("+stDdaClJoiningSessionWithSrvMsg(SessID='s1', entID='NULL', entType='', scopeID='NULL', "
                     "scopeType='')"));
  // Starting the session also traced the org-name variant, with an empty organisation.
  EXPECT_TRUE(traced("+stDdaClSessionStartedByOrgName(sessID=s1, org='')"));
  // The exit line carries the entity id and the result 0.
  EXPECT_TRUE(traced("~stDdaClJoiningSessionWithSrvMsg(s1, CN=Alice/O=Acme, 0)"));
}

TEST_F(EntryPointTest, EntityIdWithoutTerminatorIsReadWithinItsField) {
  configureActive();
  load();
  ASSERT_EQ(init(), ST_DDA_API_OK);
  // The id field is followed by the type; an id filling all 256 bytes must
  // not run into it.
  ChatEntity full;
  // Every byte of id is 'z' and none is NUL, so a reader that stopped only at NUL would run on
  // into type.
  std::memset(full.id, 'z', sizeof full.id);
  full.type = ST_DDA_ENTITY_USER;
  ASSERT_EQ(stDdaClSessionStarted("s1"), ST_DDA_API_OK);
  EXPECT_EQ(stDdaClLeavingSession("s1", &full), ST_DDA_API_OK);
  // Exactly 256 'z' must be traced, the full field and nothing from type.
  EXPECT_TRUE(traced("+stDdaClLeavingSessionWithSrvMsg(s1, " + std::string(256, 'z') + ")"));
}

TEST_F(EntryPointTest, CleanSrvMsgsReleasesOwnedTextsAndTheArray) {
  configureActive();
  load();
  // Releasing the static text or the array twice would abort the process
  // (and is reported by the address sanitizer build).
  static char aStatic[] = "static text";
  // Three entries: a heap text, a static text and a null text, so releasing can be checked on each
  // kind.
  auto* pArray = static_cast<SrvMsg*>(std::malloc(3 * sizeof(SrvMsg)));
  pArray[0] = SrvMsg{0, 0, 5, static_cast<char*>(std::malloc(6))};
  std::strcpy(pArray[0].text, "hello");
  pArray[1] = SrvMsg{1, 1, 11, aStatic};
  pArray[2] = SrvMsg{0, 1, 0, nullptr};
  EXPECT_EQ(stDdaClCleanSrvMsgs(pArray, 3), ST_DDA_API_OK);
  // The static text is still intact after the call.
  EXPECT_STREQ(aStatic, "static text");
  EXPECT_TRUE(traced("+stDdaClCleanSrvMsgs(): Processing 3 server messages"));
  EXPECT_EQ(traceMessages().back(), "~stDdaClCleanSrvMsgs()");

  // Nothing is released for an empty list or a zero count.
  auto* pKept = static_cast<SrvMsg*>(std::malloc(sizeof(SrvMsg)));
  EXPECT_EQ(stDdaClCleanSrvMsgs(pKept, 0), ST_DDA_API_OK);
  EXPECT_EQ(traceMessages().back(), "~stDdaClCleanSrvMsgs(): Message list is NULL or indicator is 0");
  std::free(pKept);
  // A null list with a nonzero count is also answered with OK.
  EXPECT_EQ(stDdaClCleanSrvMsgs(nullptr, 4), ST_DDA_API_OK);
}

TEST_F(EntryPointTest, EveryEntryPointIsSafeBeforeTheLibraryIsLoaded) {
  // No library is loaded here: each entry point must answer with its own failure code, and the
  // void ones must simply return.
  unloadPlugin();
  std::int32_t nVersion = ST_DDA_CL_SPI_VERSION;
  EXPECT_EQ(stDdaClInit(&nVersion, 0, nullptr, nullptr, nullptr, nullptr, nullptr), ST_DDA_API_INIT_FAILED);
  EXPECT_EQ(stDdaClSessionPolicycheckFunc("a", "b", nullptr, nullptr), ST_DDA_API_CHAT_DENIED);
  EXPECT_EQ(stDdaClSessionStarted("s"), ST_DDA_API_LOG_FILE_ERROR);
  stDdaClTimerEvent();
  stDdaClTerminate();
}

}  // namespace
}  // namespace chatwarden::test
