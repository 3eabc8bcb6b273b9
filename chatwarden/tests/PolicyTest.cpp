// The rule store and admission over the Notes stand-in: loading, the
// change check, each way a rule decides, and failing closed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "NotesStandIn.h"
#include "TestSupport.h"
#include "notes/NotesForwarding.h"
#include "notes/NotesHelpers.h"
#include "policy/ChatRules.h"

namespace chatwarden::test {
namespace {

using ::testing::HasSubstr;
using notes::STATUS;

// Keeps every trace line.
class CapturingTrace final : public ITrace {
 public:
  // The base is constructed with true; every formatted line is kept in memory so tests can look
  // for exact trace text afterwards.
  CapturingTrace() : ITrace(true) {}
  void writeTraceMessage(const char* pFormat, ...) override {
    // Lines longer than 2047 characters are cut short by vsnprintf, which always leaves the buffer
    // terminated.
    char a[2048];
    va_list args;
    va_start(args, pFormat);
    std::vsnprintf(a, sizeof a, pFormat, args);
    va_end(args);
    // Only the append is locked, because Term and the admission checks can trace from more than
    // one thread.
    std::lock_guard lock(m_mutex);
    m_vLines.emplace_back(a);
  }
  // Hex dumps are dropped; no test here looks at them.
  void traceHexDump(const void*, std::size_t) override {}
  // Matches a whole line exactly, so a test must give the full text, including its leading dots.
  bool has(const std::string& sLine) const {
    std::lock_guard lock(m_mutex);
    for (const auto& s : m_vLines)
      if (s == sLine) return true;
    return false;
  }
  // Counts lines that contain the part, so a line that holds it twice still adds only one.
  int count(const std::string& sPart) const {
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const auto& s : m_vLines)
      if (s.find(sPart) != std::string::npos) ++n;
    return n;
  }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_vLines.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_vLines;
};

// The real runtime, counting names lists and failing them on request.
class CountingNotes final : public notes::ForwardingNotesApi {
 public:
  // Every call goes on to the real runtime except the one NSFBuildNamesList failure that a test
  // asks for.
  CountingNotes() : ForwardingNotesApi(notes::notesApi()) {}
  STATUS NSFBuildNamesList(const char* pUser, notes::DWORD nFlags, notes::DHANDLE* ph) override {
    // The count includes calls that are then failed on purpose.
    ++m_nNamesLists;
    // A failure happens only when the status is nonzero and the user matches m_sFailFor exactly,
    // so 0 turns failing off.
    if (m_nFailNamesList && std::string(pUser) == m_sFailFor) return m_nFailNamesList;
    return ForwardingNotesApi::NSFBuildNamesList(pUser, nFlags, ph);
  }
  // Atomic because names lists can be built from several threads at once.
  std::atomic<int> m_nNamesLists{0};
  STATUS m_nFailNamesList = 0;
  std::string m_sFailFor;
};

// Ada, Bob and Carol share the organisation Velkora, and Dan is alone under Partner, which the
// rules below match as a hierarchy wildcard.
constexpr const char* kAda = "CN=Ada Lovelace/OU=Sales/O=Velkora";
constexpr const char* kBob = "CN=Bob Byte/OU=Support/O=Velkora";
constexpr const char* kCarol = "CN=Carol Chen/O=Velkora";
constexpr const char* kDan = "CN=Dan Dorn/O=Partner";

class PolicyTest : public ::testing::Test {
 protected:
  PolicyTest() { addPeople(server); }
  // Four people; Ada and Bob are in Staff through a nested group.
  static void addPeople(testsupport::NotesStandIn& s) {
    s.person({kAda, "Ada Lovelace"});
    s.person({kBob, "Bob Byte"});
    s.person({kCarol});
    s.person({kDan});
    s.group("Sales", {kAda});
    s.group("Support", {kBob});
    // Staff holds two groups and Carol directly, so Ada and Bob are members only one level down,
    // and Dan is in no group.
    s.group("Staff", {"Sales", "Support", kCarol});
  }
  // Destroys the rule store in the destructor body, before any member it was given (trace, api,
  // clock, process) is destroyed.
  ~PolicyTest() override { pRules.reset(); }

  void start(std::uint32_t nFlags = 0) {
    pRules = std::make_unique<ChatRules>(trace, api, clock, process, [] { return 0u; });
    // Init writes the flags it ends up using into m_nInitFlags, which the host-runtime test
    // compares later.
    ASSERT_EQ(pRules->Init(nFlags, &m_nInitFlags), 0);
  }
  // The next change check runs.
  STATUS refreshNow() {
    // 61 seconds goes past the one-minute wait, so RefreshRules really compares the views and does
    // not answer from the cache.
    clock.advance(61);
    return pRules->RefreshRules();
  }
  // Returns the status and the message text, or "(none)" when no message came back; the message is
  // released with std::free.
  std::pair<std::int32_t, std::string> ask(const char* pFrom, const char* pTo) {
    char* p = nullptr;
    const std::int32_t n = pRules->isSessionAllowed(pFrom, pTo, &p);
    std::string s = p ? p : "(none)";
    std::free(p);
    return {n, s};
  }

  testsupport::NotesStandIn server;
  CapturingTrace trace;
  CountingNotes api;
  win::FakeClock clock;
  testsupport::FakeProcess process;
  std::unique_ptr<ChatRules> pRules;
  std::uint32_t m_nInitFlags = 0;
};

TEST(NamePatternTest, MatchesAsTheRulesDescribe) {
  struct Case {
    const char* pName;
    const char* pPattern;
    bool bMatch;
  };
  // Matching is case-insensitive for ASCII only, the pattern must cover the whole name, any run of
  // stars equals one, and "?" is a plain character; for example "abcbc" against "a*bc" needs the
  // star to take "bc" once before the final "bc" matches.
  const Case aCases[] = {
      {"", "*", true},          {"anything", "*", true},     {"ABC", "a*c", true},     {"abbc", "A*C", true},
      {"abcd", "a*c", false},   {"", "", true},              {"a", "", false},         {"abc", "abc", true},
      {"abc", "ab", false},     {"ab", "abc", false},        {"ab", "a**b", true},     {"ab", "a***", true},
      {"cn=user a/o=org", "CN=User A/O=Org", true},          {"CN=X/O=Org", "*/o=org", true},
      {"CN=X/O=Orga", "*/O=Org", false},                    {"aXbXc", "a*b*c", true}, {"abcbc", "a*bc", true},
      {"Ä", "ä", false},        {"a?c", "a?c", true},        {"abc", "a?c", false},    {"mississippi", "*sip*", true},
  };
  for (const Case& c : aCases) {
    // The pattern length is passed separately, so the matcher does not depend on the terminator.
    EXPECT_EQ(MatchNamePattern(c.pName, c.pPattern, std::strlen(c.pPattern)), c.bMatch)
        << c.pName << " ~ " << c.pPattern;
    // The index answers exactly what the matcher does.
    PatternIndex index;
    // The pattern is indexed as rule 0 on the From side, so only bit 0 of the From set can change.
    index.add(c.pPattern, 0, RuleSide::From);
    // One-bit sets, one bit per rule.
    RuleBits from(1), to(1);
    index.match(c.pName, from, to);
    // Only the From set is checked, because the pattern was added on that side alone.
    EXPECT_EQ(from.test(0), c.bMatch) << "index: " << c.pName << " ~ " << c.pPattern;
  }
}

// With no rules the chat is allowed straight away, and not even the first user's names list is
// built.
TEST_F(PolicyTest, NoRulesAllowEveryChatWithoutANamesList) {
  start();
  EXPECT_EQ(ask(kAda, kDan), std::make_pair(ST_DDA_API_OK, std::string("(none)")));
  // Zero names lists shows that the check stopped before looking anything up.
  EXPECT_EQ(api.m_nNamesLists, 0);
  EXPECT_TRUE(trace.has("..-ChatRules::isSessionAllowed(): No active rules found, session allowed"));
}

// An empty pAccess means the access field is stored as the number 1 instead of as text.
struct RuleSpec {
  const char* pName;
  std::vector<std::string> vFrom, vTo;
  const char* pAccess;
  const char* pMessage = "";
};
struct AdmissionCase {
  const char* pWhat;
  std::vector<RuleSpec> vRules;
  const char* pFrom;
  const char* pTo;
  // iMatchingRule is the view position of the deciding rule, or -1 when no rule matched.
  std::int32_t nResult;
  std::string sMessage;
  int iMatchingRule;
};

TEST_F(PolicyTest, RulesDecideInViewOrderInBothDirections) {
  // The default refusal text names the recipient in abbreviated form, as in kBob shortened to "Bob
  // Byte/Support/Velkora".
  const std::string kDefaultBob = "Chats with Bob Byte/Support/Velkora have been prohibited by your administrator.";
  // Only deny rules and none matching allows; any allow rule with none matching refuses; a rule
  // matches either direction; the first matching rule in view order decides; "%s" becomes the
  // recipient, and the rest of the text is copied as is; a numeric access allows when it matches
  // but does not make unmatched chats refused.
  const AdmissionCase aCases[] = {
      {"only deny rules, none matching", {{"a", {"Sales"}, {"*/O=Partner"}, "0"}}, kAda, kBob, ST_DDA_API_OK, "(none)",
       -1},
      {"an allow rule, none matching", {{"a", {"Sales"}, {"*/O=Partner"}, "1"}, {"b", {"x"}, {"y"}, "0"}}, kCarol,
       kBob, ST_DDA_API_CHAT_DENIED, kDefaultBob, -1},
      {"deny, from side", {{"wall", {"UserA*"}, {"UserB*"}, "0", "No chat with %s"}}, "UserA1", "UserB1",
       ST_DDA_API_CHAT_DENIED, "No chat with UserB1", 0},
      {"deny, the other direction", {{"wall", {"UserA*"}, {"UserB*"}, "0", "No chat with %s"}}, "UserB1", "UserA1",
       ST_DDA_API_CHAT_DENIED, "No chat with UserA1", 0},
      {"allow before deny", {{"a-allow", {"Sales"}, {"Support"}, "1"}, {"b-deny", {"Staff"}, {"Staff"}, "0"}}, kAda,
       kBob, ST_DDA_API_OK, "(none)", 0},
      {"deny before allow", {{"a-deny", {"Staff"}, {"Staff"}, "0"}, {"b-allow", {"Sales"}, {"Support"}, "1"}}, kAda,
       kBob, ST_DDA_API_CHAT_DENIED, kDefaultBob, 0},
      {"case and commas", {{"w", {"CN=Ada Lovelace/OU=Sales/O=Velkora"}, {"bob byte"}, "0"}},
       "cn=ada lovelace,ou=sales,o=velkora", "Bob Byte", ST_DDA_API_CHAT_DENIED,
       "Chats with Bob Byte have been prohibited by your administrator.", 0},
      {"nested group to a hierarchy wildcard", {{"partners", {"Staff"}, {"*/O=Partner"}, "0", "Ask %s by mail"}},
       kAda, kDan, ST_DDA_API_CHAT_DENIED, "Ask Dan Dorn/Partner by mail", 0},
      {"message without %s", {{"w", {"Sales"}, {"Support"}, "0", "Not allowed."}}, kAda, kBob, ST_DDA_API_CHAT_DENIED,
       "Not allowed.", 0},
      {"only the first %s is filled, nothing else read",
       {{"w", {"Sales"}, {"Support"}, "0", "%s: 100%% %d %n %s %x"}}, kAda, kBob, ST_DDA_API_CHAT_DENIED,
       "Bob Byte/Support/Velkora: 100%% %d %n %s %x", 0},
      {"access not text allows when it matches", {{"n", {"Sales"}, {"Support"}, ""}}, kAda, kBob, ST_DDA_API_OK,
       "(none)", 0},
      {"access not text does not refuse the rest", {{"n", {"Sales"}, {"Support"}, ""}}, kCarol, kDan, ST_DDA_API_OK,
       "(none)", -1},
  };
  for (const AdmissionCase& c : aCases) {
    SCOPED_TRACE(c.pWhat);
    // Each case gets its own database with the same people, so its rules do not leak into the next
    // case.
    testsupport::NotesStandIn other;  // a database of the case's own
    addPeople(other);
    for (const RuleSpec& r : c.vRules) {
      if (*r.pAccess) {
        ASSERT_NE(other.rule(r.pName, r.vFrom, r.vTo, r.pAccess, r.pMessage), 0u);
      } else {
        // The numeric-access cases write the document by hand, because the rule helper takes the
        // access as text.
        ASSERT_NE(other.add("prlconfig.nsf", "Rule",
                            {testsupport::NotesItem::text("rule.name", r.pName),
                             testsupport::NotesItem::list("rule.from", r.vFrom),
                             testsupport::NotesItem::list("rule.to", r.vTo),
                             testsupport::NotesItem::number("rule.access", 1)}),
                  0u);
      }
    }
    start();
    // decide gives the deciding rule directly; ask below checks the same chat through the public
    // call and its message.
    const AdmissionDecision d = pRules->decide(c.pFrom, c.pTo);
    EXPECT_EQ(d.iMatchingRule, c.iMatchingRule);
    EXPECT_EQ(ask(c.pFrom, c.pTo), std::make_pair(c.nResult, c.sMessage));
    pRules.reset();
  }
  server.activate();
}

TEST_F(PolicyTest, NamesAreMatchedInTheirSlashFormAndTracedSo) {
  server.rule("w", {"*/O=Velkora"}, {"*/O=Partner"}, "0");
  start();
  // The caller passes Carol's name with commas, but the trace below shows it in slash form.
  EXPECT_EQ(ask("CN=Carol Chen,O=Velkora", kDan).first, ST_DDA_API_CHAT_DENIED);
  EXPECT_TRUE(trace.has("...->Denying chat from 'CN=Carol Chen/O=Velkora' to 'CN=Dan Dorn/O=Partner' per Deny rule "
                        "'w' (0x" + [&] {
                          char a[16];
                          // The note id appears in the trace as uppercase hex of at least four
                          // digits.
                          std::snprintf(a, sizeof a, "%04X", pRules->rules()->vRules[0].noteId);
                          return std::string(a);
                        }() + ")"));
}

TEST_F(PolicyTest, TheOtherUsersNamesListIsBuiltOnlyWhenTheFirstMatched) {
  server.rule("w", {"Sales"}, {"Support"}, "0");
  start();
  EXPECT_EQ(ask(kDan, kBob).first, ST_DDA_API_OK);
  // Dan is in no From group, so only his list is built and Bob's is never looked up.
  EXPECT_EQ(api.m_nNamesLists, 1);
  EXPECT_EQ(ask(kAda, kBob).first, ST_DDA_API_CHAT_DENIED);
  // Ada matches Sales, so this call builds both lists, 1 + 2 = 3.
  EXPECT_EQ(api.m_nNamesLists, 3);
}

TEST_F(PolicyTest, ErrorsRefuseWithTheDefaultTextAndTheCause) {
  server.rule("w", {"Sales"}, {"Support"}, "1");
  start();
  for (const char* pFailing : {kAda, kBob}) {
    SCOPED_TRACE(pFailing);
    // The failure stays set until the next iteration changes the user, first failing the sender's
    // list and then the recipient's.
    api.m_nFailNamesList = notes::ERR_NAMES_TOO_DEEP;
    api.m_sFailFor = pFailing;
    // On an error the chat is refused with the default text even though the only rule is an allow
    // rule.
    EXPECT_EQ(ask(kAda, kBob), std::make_pair(ST_DDA_API_CHAT_DENIED,
                                              std::string("Chats with Bob Byte/Support/Velkora have been prohibited "
                                                          "by your administrator.")));
    EXPECT_TRUE(trace.has(std::string("...->Denying chat from '") + kAda + "' to '" + kBob +
                          "' due to an error during rule processing: Group nesting is too deep to build the names "
                          "list"));
  }
  EXPECT_TRUE(trace.has(std::string("...->ERROR building names list for user '") + kAda +
                        "': Group nesting is too deep to build the names list"));
  EXPECT_TRUE(trace.has(std::string("...->ERROR building names list for user '") + kBob +
                        "' : Group nesting is too deep to build the names list"));
}

TEST_F(PolicyTest, ABadDocumentBlocksReloadsWhileTheLoadedSetStays) {
  server.rule("a-wall", {"Sales"}, {"Support"}, "0");
  start();
  // The deny rule is loaded and in effect before the bad document arrives.
  ASSERT_EQ(ask(kAda, kBob).first, ST_DDA_API_CHAT_DENIED);
  const RuleSetPtr pBefore = pRules->rules();

  // The document has no rule.from field, which the next reload must report.
  const notes::NOTEID bad = server.add("prlconfig.nsf", "Rule",
                                       {testsupport::NotesItem::text("rule.name", "b-bad"),
                                        testsupport::NotesItem::text("rule.to", "x"),
                                        testsupport::NotesItem::text("rule.access", "1")});
  ASSERT_NE(bad, 0u);
  // The reload fails with the missing-field status and keeps the set it had.
  EXPECT_EQ(refreshNow(), notes::ERR_ITEM_NOT_FOUND);
  EXPECT_TRUE(trace.has("...->ERROR: Field 'rule.from' not found on rule 'b-bad' (0x" + [&] {
    char a[16];
    std::snprintf(a, sizeof a, "%04X", bad);
    return std::string(a);
  }() + ")"));
  // The same set pointer shows that no partial set was installed.
  EXPECT_EQ(pRules->rules(), pBefore);
  EXPECT_EQ(ask(kAda, kBob).first, ST_DDA_API_CHAT_DENIED);

  // With rule.from now present, the access text "x" becomes the next error.
  ASSERT_EQ(server.set("prlconfig.nsf", bad,
                       {testsupport::NotesItem::text("rule.from", "y"), testsupport::NotesItem::text("rule.access", "x")}),
            0);
  EXPECT_EQ(refreshNow(), notes::ERR_INVALID_ALLOW_DENY);
  EXPECT_EQ(pRules->rules(), pBefore);
  // The invalid value is reported once, on this refresh only.
  EXPECT_EQ(trace.count("Invalid value 'x' found in Allow/Deny field 'rule.access' in rule 'b-bad'"), 1);

  // Corrected, the next check loads it: an Allow rule now exists.
  ASSERT_EQ(server.set("prlconfig.nsf", bad, {testsupport::NotesItem::text("rule.access", "10")}), 0);
  EXPECT_EQ(refreshNow(), 0);
  // Both documents now load, and the set now counts as having allow rules.
  ASSERT_EQ(pRules->rules()->vRules.size(), 2u);
  EXPECT_TRUE(pRules->rules()->bHasAllowRules);
  // Carol and Dan match neither rule, and since an allow rule now exists, the chat is refused.
  EXPECT_EQ(ask(kCarol, kDan).first, ST_DDA_API_CHAT_DENIED);
}

TEST_F(PolicyTest, ChangesAreLookedForAtMostOnceAMinute) {
  start();
  EXPECT_EQ(pRules->RefreshRules(), 0);  // the first check after start always looks
  EXPECT_EQ(trace.count("...->Checking for chat rule updates"), 1);
  server.rule("w", {"Sales"}, {"Support"}, "0");
  // 30 seconds is inside the minute, so the new rule stays unseen.
  clock.advance(30);
  EXPECT_EQ(pRules->RefreshRules(), 0);
  EXPECT_TRUE(trace.has("..-ChatRules::RefreshRules(): Cache still valid"));
  EXPECT_EQ(ask(kAda, kBob).first, ST_DDA_API_OK);  // not yet seen
  clock.advance(31);
  // 30 + 31 = 61 seconds since the last look, so this call runs the change check and loads the
  // rule first.
  EXPECT_EQ(ask(kAda, kBob).first, ST_DDA_API_CHAT_DENIED);  // the admission check ran the change check
  EXPECT_EQ(trace.count("...->Checking for chat rule updates"), 2);
  EXPECT_EQ(trace.count("reloading rules..."), 1);
  EXPECT_EQ(trace.count("reloading disclaimers..."), 0);  // only the view that changed
}

TEST_F(PolicyTest, AChangeOutsideBothViewsIsStoredWithoutAReload) {
  start();
  EXPECT_EQ(pRules->RefreshRules(), 0);
  trace.clear();
  // A Settings document shows in neither view, yet it still changes the database.
  ASSERT_NE(server.add("prlconfig.nsf", "Settings", {testsupport::NotesItem::text("x", "1")}), 0u);
  EXPECT_EQ(refreshNow(), 0);
  EXPECT_EQ(trace.count("...->Data has been modified"), 2);  // rules and disclaimers side
  // The change is recorded, but neither the rules nor the disclaimers are reloaded.
  EXPECT_EQ(trace.count("reloading"), 0);
  EXPECT_EQ(refreshNow(), 0);
  EXPECT_EQ(trace.count("...->Data has been modified"), 2);  // one comparison only
}

TEST_F(PolicyTest, InitWithTheHostsRuntimeNeverStopsIt) {
  // The runtime is started before the store, as a host would do, so Init must not start it again.
  ASSERT_EQ(notes::notesApi().NotesInit(), 0);
  start(kNotesInitByHost);
  EXPECT_TRUE(trace.has("...->Notes was init'd outside, so we didn't call NotesInit on thread 0x003C"));
  EXPECT_EQ(m_nInitFlags, kNotesInitByHost);
  // Term succeeds but leaves the host's runtime running, as the open below shows.
  EXPECT_EQ(pRules->Term(), 0);
  EXPECT_TRUE(trace.has("...->NotesTerm not called because not init'd by us"));
  notes::DBHANDLE h = 0;
  EXPECT_EQ(notes::notesApi().NSFDbOpen("prlconfig.nsf", &h), 0);  // the runtime still runs
  notes::notesApi().NSFDbClose(h);
  // Balances the NotesInit this test made itself.
  notes::notesApi().NotesTerm();
}

TEST_F(PolicyTest, TermOnAnotherThreadDoesNothing) {
  server.rule("w", {"Sales"}, {"Support"}, "0");
  start();
  // Term from a thread other than the one that ran Init is skipped, so the store keeps working
  // afterwards.
  std::thread([&] { pRules->Term(); }).join();
  EXPECT_TRUE(trace.has("...->skipping Term for thread 0x003C because we init'd on thread 0x003C"));
  EXPECT_TRUE(pRules->initDone());
  EXPECT_EQ(ask(kAda, kBob).first, ST_DDA_API_CHAT_DENIED);
  // On the Init thread, Term ends the store and drops the rule set.
  EXPECT_EQ(pRules->Term(), 0);
  EXPECT_FALSE(pRules->initDone());
  EXPECT_EQ(pRules->rules(), nullptr);
  EXPECT_TRUE(trace.has("...->NotesTerm'd because we init'd"));
}

TEST_F(PolicyTest, InitFailsAndLeavesNothingOpenWithoutTheDatabaseOrAView) {
  struct Case {
    const char* pWhat;
    bool bDatabase, bDisclaimerView;
    STATUS nStatus;
  };
  for (const Case& c : {Case{"no database", false, false, notes::ERR_NOEXIST},
                        Case{"no disclaimer view", true, false, notes::ERR_NOT_FOUND}}) {
    SCOPED_TRACE(c.pWhat);
    testsupport::NotesStandIn other(false);
    if (c.bDatabase) {
      notes::INotesApi& n = notes::notesApi();
      ASSERT_EQ(n.NotesInit(), 0);
      ASSERT_EQ(n.NSFDbCreate("prlconfig.nsf", "x"), 0);
      notes::DBHANDLE h = 0;
      ASSERT_EQ(n.NSFDbOpen("prlconfig.nsf", &h), 0);
      // The database has only the $vwWall view, so Init fails at the disclaimer view.
      ASSERT_EQ(notes::createView(n, h, {"$vwWall", {"Rule"}, {}, {"rule.from"}}, nullptr), 0);
      n.NSFDbClose(h);
      n.NotesTerm();
    }
    // The same callback returning 0 is passed as in start.
    pRules = std::make_unique<ChatRules>(trace, api, clock, process, [] { return 0u; });
    // Each failure's status comes back from Init unchanged.
    EXPECT_EQ(pRules->Init(0, &m_nInitFlags), c.nStatus);
    EXPECT_FALSE(pRules->initDone());
    EXPECT_FALSE(pRules->notesReady());
    // Nothing left running: the stand-in's runtime is down again.
    notes::DBHANDLE h = 0;
    // The names database cannot be opened because the runtime is not initialised, which shows that
    // the failed Init stopped what it had started.
    EXPECT_EQ(notes::notesApi().NSFDbOpen("names.nsf", &h), notes::ERR_NOT_INITIALIZED);
    pRules.reset();
  }
  server.activate();
}

TEST_F(PolicyTest, AnOversizedRuleIsRefusedAndTheViewStaysUsable) {
  server.rule("a", {"Sales"}, {"Support"}, "0");
  STATUS s = 0;
  // The 65500-character message is too large for a document the views show.
  const notes::NOTEID id = server.add("prlconfig.nsf", "Rule",
                                      {testsupport::NotesItem::text("rule.name", "long"),
                                       testsupport::NotesItem::text("rule.from", "*"),
                                       testsupport::NotesItem::text("rule.to", "*"),
                                       testsupport::NotesItem::text("rule.access", "0"),
                                       testsupport::NotesItem::text("rule.message", std::string(65500, 'm'))},
                                      &s);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(s, notes::ERR_SUMMARY_TOO_LARGE);
  EXPECT_THAT(notes::statusText(notes::notesApi(), s), HasSubstr("summary data is too large"));
  // A document of another form is not shown by the views and may be large.
  EXPECT_NE(server.add("prlconfig.nsf", "Note", {testsupport::NotesItem::text("body", std::string(65000, 'b'))}), 0u);
  start();
  ASSERT_NE(pRules->rules(), nullptr);
  // Only rule "a" loads; the refused document never existed, and the large Note is not in the rule
  // view.
  EXPECT_EQ(pRules->rules()->vRules.size(), 1u);
}

}  // namespace
}  // namespace chatwarden::test
