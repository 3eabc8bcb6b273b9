// Admission at joins and disclaimers through the entry points, with the
// rules in the stand-in's configuration database.
#include <cstdlib>
#include <cstring>

#include "PluginFixture.h"

namespace chatwarden::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Names in canonical slash form; the disclaimer texts show them abbreviated, with the CN=, OU= and
// O= labels dropped.
constexpr const char* kAda = "CN=Ada Lovelace/OU=Sales/O=Velkora";
constexpr const char* kBob = "CN=Bob Byte/OU=Support/O=Velkora";
constexpr const char* kCarol = "CN=Carol Chen/O=Velkora";

// One server message as the host sees it, its text copied out; the defaulted == lets ElementsAre
// compare records.
struct Record {
  std::int32_t nRecipient;
  std::string sText;
  bool operator==(const Record&) const = default;
};
// gtest finds this PrintTo by argument-dependent lookup and uses it to print records in failure
// messages.
void PrintTo(const Record& r, std::ostream* pOut) { *pOut << "{" << r.nRecipient << ", \"" << r.sText << "\"}"; }

class DisclaimerTest : public PluginFixture {
 protected:
  // Staff contains the group Sales rather than Ada herself, so a rule naming Staff matches Ada
  // only by resolving nested groups.
  DisclaimerTest() {
    notes.person({kAda});
    notes.person({kBob});
    notes.person({kCarol});
    notes.group("Sales", {kAda});
    notes.group("Staff", {"Sales", kBob, kCarol});
  }
  void startPlugin() {
    // Both plain-text and XML transcripts are written: disclaimerLines reads the text one, and
    // some tests inspect the XML one.
    loadActive(LOG_FORMAT_TXT | LOG_FORMAT_XML);
    ASSERT_EQ(init(), ST_DDA_API_OK);
  }
  // The plug-in started, and Ada and Bob in the chat SESSION.
  void startWithAdaAndBob(const char* pSession) {
    startPlugin();
    ASSERT_EQ(stDdaClSessionStarted(pSession), ST_DDA_API_OK);
    ASSERT_EQ(join(pSession, kAda), ST_DDA_API_OK);
    ASSERT_EQ(join(pSession, kBob), ST_DDA_API_OK);
  }
  // What the host receives: the records, released as the host does.
  std::vector<Record> take(SrvMsg* p, std::int32_t n) {
    // Every record has to be the plug-in's (isStatic 0) with textLen equal to its C-string length;
    // texts are copied out before the list goes back to stDdaClCleanSrvMsgs, as the host releases
    // it.
    std::vector<Record> v;
    for (std::int32_t i = 0; i < n; ++i) {
      EXPECT_EQ(p[i].isStatic, 0);
      EXPECT_EQ(p[i].textLen, static_cast<std::int32_t>(std::strlen(p[i].text)));
      v.push_back({p[i].recipient, p[i].text});
    }
    EXPECT_EQ(stDdaClCleanSrvMsgs(p, n), ST_DDA_API_OK);
    return v;
  }
  std::int32_t join(const char* pSession, const char* pUser, std::vector<Record>* pRecords = nullptr,
                    bool bPlace = false) {
    const ChatEntity e = entity(pUser);
    // The session-type entity is passed as scope only when bPlace is set, making the join a join
    // to a place.
    const ChatEntity scope = entity("PLACE", ST_DDA_ENTITY_SESSION);
    SrvMsg* p = nullptr;
    std::int32_t n = 0;
    const std::int32_t nResult = stDdaClJoiningSessionWithSrvMsg(pSession, &e, bPlace ? &scope : nullptr, &p, &n);
    // take runs even when the caller wants no records, so every returned list is released; with n
    // 0 the loop adds nothing.
    std::vector<Record> v = take(p, n);
    if (pRecords) *pRecords = v;
    return nResult;
  }
  std::int32_t say(const char* pSession, const char* pFrom, const char* pTo, const std::string& sText,
                   std::vector<Record>* pRecords) {
    const ChatEntity from = entity(pFrom);
    // With pTo null the message goes to all and no receiver is passed; the empty entity exists
    // only so to has a value.
    const ChatEntity to = entity(pTo ? pTo : "");
    SrvMsg* p = nullptr;
    std::int32_t n = 0;
    const std::int32_t nResult = stDdaClSessionMsgWithSrvMsg(pSession, &from, static_cast<std::int32_t>(sText.size()),
                                                             sText.c_str(), pTo ? &to : nullptr, &p, &n);
    *pRecords = take(p, n);
    return nResult;
  }
  // The disclaimer lines of the chat's plain-text transcript.
  std::vector<std::string> disclaimerLines() {
    std::vector<std::string> v;
    for (const auto& f : logFiles()) {
      // Both the still-open .active_txt transcript and a finished .txt one are searched.
      if (f.find(".active_txt") == std::string::npos && f.find(".txt") == std::string::npos) continue;
      for (const auto& s : testsupport::splitCrLf(logFile(f))) {
        // From "...  Disclaimer to all: Archived." the 21 characters up to and including the
        // marker's final space are skipped, leaving "Archived.".
        const auto n = s.find("  Disclaimer to all: ");
        if (n != std::string::npos) v.push_back(s.substr(n + 21));
      }
    }
    return v;
  }
};

TEST_F(DisclaimerTest, ATwoPartyChatGetsItsDisclaimersOnceWithTheFirstMessage) {
  notes.disclaimer("archive", {"Staff"}, {"Staff"}, "Chat with %s is archived");
  startWithAdaAndBob("s1");
  std::vector<Record> v;
  // The first message returns SRV_MSGS: the message goes back to the receivers first, then the
  // disclaimer, whose sender copy names Ada and whose receivers copy names Bob.
  ASSERT_EQ(say("s1", kAda, kBob, "hi", &v), ST_DDA_API_SRV_MSGS);
  EXPECT_THAT(v, ElementsAre(Record{ST_DDA_SRVMSG_TO_RECEIVERS, "hi"},
                             Record{ST_DDA_SRVMSG_TO_SENDER, "Chat with Ada Lovelace/Sales/Velkora is archived"},
                             Record{ST_DDA_SRVMSG_TO_RECEIVERS, "Chat with Bob Byte/Support/Velkora is archived"}));
  EXPECT_THAT(disclaimerLines(), ElementsAre("Chat with Ada Lovelace/Sales/Velkora is archived",
                                             "Chat with Bob Byte/Support/Velkora is archived"));
  // The disclaimers have been delivered, so Bob's reply returns OK with no records.
  EXPECT_EQ(say("s1", kBob, kAda, "hello", &v), ST_DDA_API_OK);
  EXPECT_TRUE(v.empty());
  // A third user matching the same disclaimer: still one disclaimer in the set.
  ASSERT_EQ(join("s1", kCarol), ST_DDA_API_OK);
  ASSERT_EQ(stDdaClSessionEnded("s1"), ST_DDA_API_OK);
  // With the session ended, the second listed file is taken as the XML transcript, where the
  // disclaimer appears from "Disclaimer" to "All".
  const std::string sXml = logFile(logFiles()[1]);
  EXPECT_THAT(sXml, HasSubstr("<from un=\"Disclaimer\"/>\r\n <to un=\"All\"/>"));
}

TEST_F(DisclaimerTest, ADisclaimerMatchingSeveralPairsIsDeliveredOnce) {
  // "*" on both sides matches every pair of users.
  notes.disclaimer("all", {"*"}, {"*"}, "Archived.");
  startPlugin();
  ASSERT_EQ(stDdaClSessionStarted("s1"), ST_DDA_API_OK);
  for (const char* p : {kAda, kBob, kCarol}) ASSERT_EQ(join("s1", p), ST_DDA_API_OK);
  std::vector<Record> v;
  ASSERT_EQ(say("s1", kAda, nullptr, "hi all", &v), ST_DDA_API_SRV_MSGS);
  // Without "%s" the sender and receiver texts are the same: both records,
  // one transcript entry.
  EXPECT_THAT(v, ElementsAre(Record{1, "hi all"}, Record{0, "Archived."}, Record{1, "Archived."}));
  // The two texts are identical, so the transcript holds a single entry.
  EXPECT_THAT(disclaimerLines(), ElementsAre("Archived."));
}

TEST_F(DisclaimerTest, APlaceUsesNwayDisclaimersAndGroupChatAndServesLateJoiners) {
  // The first rule must not apply in a place; the second, marked by the trailing true, is the one
  // a place uses.
  notes.disclaimer("a-two-party-only", {"*"}, {"*"}, "Two-party: %s");
  notes.disclaimer("b-places", {"Staff"}, {"Staff"}, "In %s everything is archived", true);
  startPlugin();
  ASSERT_EQ(stDdaClSessionStarted("p1"), ST_DDA_API_OK);
  ASSERT_EQ(join("p1", kAda, nullptr, true), ST_DDA_API_OK);
  ASSERT_EQ(join("p1", kBob, nullptr, true), ST_DDA_API_OK);
  std::vector<Record> v;
  ASSERT_EQ(say("p1", kAda, nullptr, "morning", &v), ST_DDA_API_SRV_MSGS);
  // In a place the disclaimer goes only to the receivers, and %s becomes "-Group Chat-" instead of
  // a user name.
  EXPECT_THAT(v, ElementsAre(Record{1, "morning"}, Record{1, "In -Group Chat- everything is archived"}));
  // A late joiner gets the disclaimer with the join itself, addressed to the joiner as sender, and
  // it is logged a second time.
  ASSERT_EQ(join("p1", kCarol, &v, true), ST_DDA_API_SRV_MSGS);
  EXPECT_THAT(v, ElementsAre(Record{0, "In -Group Chat- everything is archived"}));
  EXPECT_THAT(disclaimerLines(), ElementsAre("In -Group Chat- everything is archived",
                                             "In -Group Chat- everything is archived"));
}

TEST_F(DisclaimerTest, AnImageIsNotEchoedAndTheTextsAreSetApart) {
  notes.disclaimer("a", {"Sales"}, {"Staff"}, "A for %s");
  notes.disclaimer("b", {"Staff"}, {"Sales"}, "B");
  startWithAdaAndBob("s1");
  std::vector<Record> v;
  // The image is not echoed as text: each record after the first starts with a newline to set the
  // disclaimers apart, and a lone newline to the receivers ends the list.
  ASSERT_EQ(say("s1", kBob, kAda, "IMAGE [[$abc]]", &v), ST_DDA_API_SRV_MSGS);
  EXPECT_THAT(v, ElementsAre(Record{0, "A for Ada Lovelace/Sales/Velkora"}, Record{1, "\nA for Bob Byte/Support/Velkora"},
                             Record{0, "\nB"}, Record{1, "\nB"}, Record{1, "\n"}));
}

TEST_F(DisclaimerTest, ADisclaimerWithoutTextContributesNothing) {
  // A rule whose message text is empty.
  notes.disclaimer("empty", {"*"}, {"*"}, "");
  startWithAdaAndBob("s1");
  std::vector<Record> v;
  EXPECT_EQ(say("s1", kAda, kBob, "hi", &v), ST_DDA_API_SRV_MSGS);
  EXPECT_THAT(v, ElementsAre(Record{1, "hi"}));
  EXPECT_TRUE(disclaimerLines().empty());
  // The trace names the rule's note id as at least four uppercase hex digits, read from the loaded
  // rule set so the test need not know it beforehand.
  EXPECT_TRUE(traced("...->NOTE: no message text in disclaimer 'empty' (0x" + [&] {
    char a[16];
    std::snprintf(a, sizeof a, "%04X", plugin().rules().disclaimers()->vRules[0].noteId);
    return std::string(a);
  }() + ")"));
}

TEST_F(DisclaimerTest, AReloadRebuildsTheSetOfEverySession) {
  // disclaimer returns the rule's note id, used below to rewrite the rule's message.
  const notes::NOTEID id = notes.disclaimer("d", {"Sales"}, {"Staff"}, "old");
  startPlugin();
  for (const char* s : {"s1", "s2"}) {
    ASSERT_EQ(stDdaClSessionStarted(s), ST_DDA_API_OK);
    ASSERT_EQ(join(s, kAda), ST_DDA_API_OK);
    ASSERT_EQ(join(s, kBob), ST_DDA_API_OK);
  }
  // The rule's message changes in the database; the clock then moves 61 seconds before the timer
  // event, so the timer reloads the rules and each of the two sessions rebuilds its set once.
  ASSERT_EQ(notes.set("prlconfig.nsf", id, {testsupport::NotesItem::text("rule.message", "new %s")}), 0);
  machine.clock.advance(61);
  stDdaClTimerEvent();
  std::vector<Record> v;
  for (const char* s : {"s1", "s2"}) {
    SCOPED_TRACE(s);
    ASSERT_EQ(say(s, kBob, kAda, "x", &v), ST_DDA_API_SRV_MSGS);
    EXPECT_THAT(v, ElementsAre(Record{1, "x"}, Record{0, "new Ada Lovelace/Sales/Velkora"},
                               Record{1, "new Bob Byte/Support/Velkora"}));
  }
  const std::vector<std::string> vTrace = traceMessages();
  EXPECT_EQ(std::count_if(vTrace.begin(), vTrace.end(),
                          [](const std::string& s) { return s.starts_with("..+ChatSessionEntry::RefreshDisclaimers("); }),
            2);
}

TEST_F(DisclaimerTest, ARuleRefusesAJoinerWhoIsNotListedOrRecorded) {
  // The rule sets Carol against Sales, with a text that names the other party.
  notes.rule("wall", {kCarol}, {"Sales"}, "0", "No chat with %s");
  startPlugin();
  ASSERT_EQ(stDdaClSessionStarted("p1"), ST_DDA_API_OK);
  ASSERT_EQ(join("p1", kAda, nullptr, true), ST_DDA_API_OK);
  ASSERT_EQ(join("p1", kBob, nullptr, true), ST_DDA_API_OK);
  std::vector<Record> v;
  // Carol's join to a place holding Ada, who is in Sales, is denied; the single record names Carol
  // and goes to the receivers.
  EXPECT_EQ(join("p1", kCarol, &v, true), ST_DDA_API_CHAT_DENIED);
  // The rule applies in both directions: Ada (in Sales) is the from user here.
  EXPECT_THAT(v, ElementsAre(Record{ST_DDA_SRVMSG_TO_RECEIVERS, "No chat with Carol Chen/Velkora"}));
  // The refused joiner is not added; the participants stay Ada and Bob in join order.
  EXPECT_THAT(plugin().sessionTable().findChatSession("p1")->participants(), ElementsAre(kAda, kBob));
  // Without a list to return it in, the refusal still holds.
  const ChatEntity carol = entity(kCarol);
  EXPECT_EQ(stDdaClJoiningSession("p1", &carol, nullptr), ST_DDA_API_CHAT_DENIED);
  SrvMsg* p = nullptr;
  std::int32_t n = 0;
  // A direct policy check between Carol and Ada is denied as well, here with the text to the
  // sender naming Ada.
  EXPECT_EQ(stDdaClSessionPolicycheckFunc(kCarol, kAda, &p, &n), ST_DDA_API_CHAT_DENIED);
  EXPECT_THAT(take(p, n), ElementsAre(Record{ST_DDA_SRVMSG_TO_SENDER, "No chat with Ada Lovelace/Sales/Velkora"}));
  ASSERT_EQ(stDdaClSessionEnded("p1"), ST_DDA_API_OK);
  EXPECT_EQ(logFiles().size(), 0u);  // nothing was said
}

TEST_F(DisclaimerTest, WithoutTheConfigurationDatabaseInitialisationFails) {
  // bare replaces the fixture's database setup for this test; notes.activate() at the end switches
  // back.
  testsupport::NotesStandIn bare(false);
  loadActive(LOG_FORMAT_XML);
  // The plug-in has to start the runtime itself; that fails, and the message carries the error
  // code it received.
  EXPECT_EQ(init(), ST_DDA_API_INIT_FAILED);
  EXPECT_EQ(m_nIndicator, PLUGIN_STATUS_FATAL);
  EXPECT_STREQ(m_aMessage,
               "Velkora Parlantis FATAL ERROR: Unable to initialize chat rules, terminating: ERROR: Notes "
               "initialization failed with error 0x0103");
  unloadPlugin();
  // The host started the runtime: the status text.
  ASSERT_EQ(::notes::notesApi().NotesInit(), 0);
  loadActive(LOG_FORMAT_XML);
  // With the runtime already started by the host, the failure comes from opening the missing
  // database file instead.
  EXPECT_EQ(init(ST_DDA_CL_SPI_VERSION, 2), ST_DDA_API_INIT_FAILED);
  EXPECT_STREQ(m_aMessage, "Velkora Parlantis FATAL ERROR: Unable to initialize chat rules, terminating: File does not exist");
  unloadPlugin();
  ::notes::notesApi().NotesTerm();
  notes.activate();
}

}  // namespace
}  // namespace chatwarden::test
