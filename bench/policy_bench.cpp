// The chat policy, each case against a baseline measured in the same run
// (the two in a random order every round), median and range of the
// per-round ratios over at least 15 rounds:
//  - MatchNamePattern against glibc fnmatch with FNM_CASEFOLD on the same
//    names (30 to 80 characters) and patterns (none to three stars);
//  - an admission check against 1,000 rules of five patterns each, users
//    with names lists of about 20 entries, against building the two names
//    lists (what every check that looks at the rules must do); the absolute
//    time per check is printed too (the goal is under 100 us);
//  - loading 10,000 rules against reading the same view's entries, the part
//    of a load the library does (absolute time printed; goal under 100 ms);
//  - a message in a chat whose disclaimer was delivered against a message in
//    a chat without disclaimers (log folder in RAM, so the plug-in's own work
//    is what differs; goal: within 5%).
#include <fnmatch.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "NotesStandIn.h"
#include "TestSupport.h"
#include "core/ChatResource.h"
#include "core/ChatwardenPlugin.h"
#include "notes/NotesApi.h"
#include "notes/NotesHelpers.h"
#include "policy/ChatRules.h"

using namespace chatwarden;
using Clock = std::chrono::steady_clock;

namespace {

// Times one call of fn on the steady clock and returns the elapsed wall time in seconds; each
// case's lambdas wrap their work in it.
double seconds(const std::function<void()>& fn) {
  const auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Drops every trace message and hex dump, so the rule code's tracing adds no output to the
// timings.
class SilentTrace final : public ITrace {
 public:
  void traceHexDump(const void*, std::size_t) override {}

 private:
  void writeTraceMessage(const char*, ...) override {}
};

// One measured pair; runCase appends one ratio and one absolute measured time per round, and
// report reads both vectors.
struct Case {
  const char* pTitle;
  std::function<double()> measured;  // seconds
  std::function<double()> baseline;
  std::vector<double> vRatios = {};
  std::vector<double> vMeasured = {};
};

// Sorts copies of the per-round values: the median is the element at size/2 (with 15 rounds, index
// 7, the eighth smallest), and the range is the first and last. dScale turns seconds into pUnit,
// e.g. 1e6 for microseconds; a null pUnit prints the ratio alone.
void report(const Case& c, const char* pUnit, double dScale) {
  std::vector<double> v = c.vRatios;
  std::sort(v.begin(), v.end());
  std::vector<double> m = c.vMeasured;
  std::sort(m.begin(), m.end());
  std::printf("%-70s ratio %.3f (%.3f-%.3f)", c.pTitle, v[v.size() / 2], v.front(), v.back());
  if (pUnit) std::printf("  [%.1f %s median]", m[m.size() / 2] * dScale, pUnit);
  std::printf("\n");
}

// Rounds of one case: its measured code and its baseline in a random order
// each round.
void runCase(Case& c, int nRounds, std::mt19937& rng) {
  for (int r = 0; r < nRounds; ++r) {
    double dMeasured = 0, dBaseline = 0;
    // A coin flip picks which side runs first, so whatever the first run warms up or pays for does
    // not always land on the same side.
    if (rng() % 2) {
      dMeasured = c.measured();
      dBaseline = c.baseline();
    } else {
      dBaseline = c.baseline();
      dMeasured = c.measured();
    }
    // The ratio is taken within the round, so a slow round slows both sides instead of skewing the
    // median.
    c.vRatios.push_back(dMeasured / dBaseline);
    c.vMeasured.push_back(dMeasured);
  }
}

// Draws n characters from the table; sizeof minus one leaves out the terminating NUL, and the
// space, '=' and '/' let separators show up inside the random part.
std::string randomText(std::mt19937& rng, std::size_t n) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ =/";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += kChars[rng() % (sizeof kChars - 1)];
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::puts("Usage: policy_bench [ROUNDS]\n\nMeasures the chat policy against baselines of the same run and prints\n"
              "the ratios (median and range over ROUNDS rounds, default 15, cases in a random order per round).");
    return 0;
  }
  // At least 15 rounds: "5" gives 15, and a non-number gives atoi's 0 and therefore 15 as well.
  const int nRounds = std::max(15, argc > 1 ? std::atoi(argv[1]) : 15);
  // A fixed seed makes the names, the patterns and the measuring order the same on every run.
  std::mt19937 rng(12345);

  // --- names and patterns ---
  std::vector<std::string> vNames, vPatterns;
  for (int i = 0; i < 200; ++i) {
    // A name is "CN=", 20 to 59 random characters, "/OU=Dept" with i % 17 and "/O=Velkora"; the
    // next line cuts it to between 30 and 80 characters, which can drop part of the suffix.
    const std::string sName = "CN=" + randomText(rng, 20 + rng() % 40) + "/OU=Dept" + std::to_string(i % 17) + "/O=Velkora";
    vNames.push_back(sName.substr(0, std::min<std::size_t>(sName.size(), 30 + rng() % 51)));
  }
  for (int i = 0; i < 100; ++i) {
    const std::string& sFrom = vNames[rng() % vNames.size()];
    std::string p = sFrom;
    const int nStars = static_cast<int>(rng() % 4);
    for (int k = 0; k < nStars; ++k) {
      // The star replaces from 1 to 8 characters, capped at the end: with a 40-character pattern,
      // a = 10 and a draw of 3 give b = 14, so four characters become one '*'.
      const std::size_t a = rng() % p.size(), b = std::min(p.size(), a + 1 + rng() % 8);
      p.replace(a, b - a, "*");
    }
    // On a letter, flipping bit 0x20 swaps upper and lower case, which only a case-folding match
    // still accepts.
    if (rng() % 2) p[rng() % p.size()] ^= 0x20;  // another case
    // An 'x' appended after the last character makes a pattern ask for more than the name it came
    // from.
    if (rng() % 3 == 0) p += "x";                  // some do not match
    vPatterns.push_back(p);
  }
  // Counts the pairs where both matchers give the same answer; the count is only printed, and the
  // run goes on whatever it is.
  int nAgree = 0;
  for (const auto& n : vNames)
    for (const auto& p : vPatterns)
      if ((MatchNamePattern(n.c_str(), p.data(), p.size())) == (::fnmatch(p.c_str(), n.c_str(), FNM_CASEFOLD) == 0))
        ++nAgree;
  std::printf("MatchNamePattern and fnmatch agree on %d of %zu pairs\n", nAgree, vNames.size() * vPatterns.size());
  // The volatile sink keeps the compiler from dropping the match loops whose results would
  // otherwise go unused.
  volatile int nSink = 0;
  // Each timing makes five passes over 200 names by 100 patterns, i.e. 100,000 calls per side;
  // note fnmatch takes the pattern first.
  Case match{"MatchNamePattern / fnmatch(FNM_CASEFOLD), 20,000 pairs",
             [&] {
               return seconds([&] {
                 int n = 0;
                 for (int r = 0; r < 5; ++r)
                   for (const auto& s : vNames)
                     for (const auto& p : vPatterns) n += MatchNamePattern(s.c_str(), p.data(), p.size());
                 nSink = nSink + n;
               });
             },
             [&] {
               return seconds([&] {
                 int n = 0;
                 for (int r = 0; r < 5; ++r)
                   for (const auto& s : vNames)
                     for (const auto& p : vPatterns) n += ::fnmatch(p.c_str(), s.c_str(), FNM_CASEFOLD) == 0;
                 nSink = nSink + n;
               });
             }};

  // --- a stand-in server with 1,000 rules and users in 14 groups ---
  testsupport::NotesStandIn server;
  const char* kFrom = "CN=Alice Example/OU=Research/O=Velkora";
  const char* kTo = "CN=Bruno Sample/OU=Trading/O=Velkora";
  server.person({kFrom, "Alice Example"});
  server.person({kTo, "Bruno Sample"});
  // Puts each of the two users in 14 groups, which lengthens their names lists.
  for (int g = 0; g < 14; ++g) {
    server.group("Research Group " + std::to_string(g), {kFrom});
    server.group("Trading Group " + std::to_string(g), {kTo});
  }
  {
    // Straight through the runtime: 1,000 documents in one open database.
    notes::INotesApi& api = notes::notesApi();
    // The runtime is started only for writing the rule documents and stopped again after the
    // database is closed.
    api.NotesInit();
    notes::DBHANDLE hDb = 0;
    api.NSFDbOpen("prlconfig.nsf", &hDb);
    for (int i = 0; i < 1000; ++i) {
      notes::NOTEHANDLE h = 0;
      api.NSFNoteCreate(hDb, &h);
      notes::setText(api, h, "Form", "Rule");
      char aName[32];
      std::snprintf(aName, sizeof aName, "rule %04d", i);
      notes::setText(api, h, "rule.name", aName);
      // Patterns like an administrator's: groups, people with wildcards,
      // organisation wildcards; the last rule decides.
      const std::string s = std::to_string(i);
      // Only rule 999 names groups these two users belong to; the other rules' patterns carry
      // numbers or prefixes that these users and groups do not have.
      const bool bLast = i == 999;
      notes::setTextList(api, h, "rule.from",
                         {"Desk " + s, "CN=Person " + s + "*/O=Velkora", bLast ? "Research Group 13" : "*/OU=Dept" + s + "/O=Velkora"});
      notes::setTextList(api, h, "rule.to", {"Team " + s, bLast ? "Trading Group 7" : "CN=Other " + s + "*"});
      notes::setText(api, h, "rule.access", i % 10 == 0 ? "1" : "0");
      // NSFNoteUpdate stores the document before its handle is closed.
      api.NSFNoteUpdate(h, 0);
      api.NSFNoteClose(h);
    }
    api.NSFDbClose(hDb);
    api.NotesTerm();
  }
  SilentTrace trace;
  win::FakeClock fakeClock;
  testsupport::FakeProcess process;
  ChatRules rules(trace, notes::notesApi(), fakeClock, process, [] { return 0u; });
  std::uint32_t nInitFlags = 0;
  // Exits with 1 unless all 1,000 rules loaded, so the timings never run against an empty or
  // partial rule set.
  if (rules.Init(0, &nInitFlags) != 0 || !rules.rules() || rules.rules()->vRules.size() != 1000) {
    std::fprintf(stderr, "policy_bench: the rules did not load\n");
    return 1;
  }
  rules.RefreshRules();
  {
    // One decision is printed before the timings, showing which rule decided and how long the two
    // names lists are.
    const AdmissionDecision d = rules.decide(kFrom, kTo);
    std::printf("Admission: rule %d decides, names lists of %zu and %zu entries\n", d.iMatchingRule,
                d.vFromNames.size(), d.vToNames.size());
  }
  // Both sides divide by kChecks, so each value is per check: 0.01 s over 200 checks is 50 us.
  constexpr int kChecks = 200;
  Case admission{"isSessionAllowed, 1,000 rules x 5 patterns / two names lists",
                 [&] {
                   return seconds([&] {
                     for (int i = 0; i < kChecks; ++i) {
                       char* p = nullptr;
                       // Any text isSessionAllowed hands back through p is freed with free, which
                       // also accepts the nullptr left when none is returned.
                       rules.isSessionAllowed(kFrom, kTo, &p);
                       std::free(p);
                     }
                   }) / kChecks;
                 },
                 [&] {
                   return seconds([&] {
                     for (int i = 0; i < kChecks; ++i) {
                       // The baseline builds and frees both users' names lists, the work any check
                       // of the rules needs anyway.
                       for (const char* pUser : {kFrom, kTo}) {
                         notes::DHANDLE h = 0;
                         notes::notesApi().NSFBuildNamesList(pUser, 0, &h);
                         notes::notesApi().OSMemFree(h);
                       }
                     }
                   }) / kChecks;
                 }};

  // The match case runs all its rounds before the admission case starts.
  runCase(match, nRounds, rng);
  runCase(admission, nRounds, rng);

  // --- 10,000 rules ---
  rules.Term();  // the runtime reads the next server's notes.ini when it starts again
  testsupport::NotesStandIn big;
  notes::HCOLLECTION hBigView = 0;
  notes::DBHANDLE hBigDb = 0;
  {
    notes::INotesApi& api = notes::notesApi();
    // This NotesInit stays in force until the NotesTerm after bigRules.Term in the message
    // section.
    api.NotesInit();  // held for the loads below
    api.NSFDbOpen("prlconfig.nsf", &hBigDb);
    for (int i = 0; i < 10000; ++i) {
      notes::NOTEHANDLE h = 0;
      api.NSFNoteCreate(hBigDb, &h);
      notes::setText(api, h, "Form", "Rule");
      // Since 7919 and 10000 share no factor, i * 7919 % 10000 takes every value from 0 to 9999
      // once, so the rule names are distinct but not in creation order.
      notes::setText(api, h, "rule.name", "rule " + std::to_string((i * 7919) % 10000));
      notes::setTextList(api, h, "rule.from", {"Desk " + std::to_string(i), "CN=Person " + std::to_string(i) + "*", "*/OU=Dept" + std::to_string(i) + "/O=Velkora"});
      notes::setTextList(api, h, "rule.to", {"Team " + std::to_string(i), "CN=Other*"});
      notes::setText(api, h, "rule.message", "Chats with %s are not allowed (wall " + std::to_string(i) + ").");
      notes::setText(api, h, "rule.access", "0");
      api.NSFNoteUpdate(h, 0);
      api.NSFNoteClose(h);
    }
    notes::NOTEID viewId = 0;
    // The view is opened once here and serves only the load baseline's reads.
    api.NIFFindDesignNoteExt(hBigDb, "$vwWall", notes::NOTE_CLASS_VIEW, "-G40n^", &viewId);
    api.NIFOpenCollection(hBigDb, hBigDb, viewId, 0, &hBigView);
  }
  ChatRules bigRules(trace, notes::notesApi(), fakeClock, process, [] { return 0u; });
  // Like the first store, this one must hold exactly 10,000 rules, or the program prints the
  // status and the count and exits with 1.
  const notes::STATUS nBig = bigRules.Init(kNotesInitByHost, &nInitFlags);
  if (nBig != 0 || !bigRules.rules() || bigRules.rules()->vRules.size() != 10000) {
    std::fprintf(stderr, "policy_bench: the 10,000 rules did not load: 0x%04X, %zu\n", nBig,
                 bigRules.rules() ? bigRules.rules()->vRules.size() : 0);
    return 1;
  }
  Case load{"LoadRules, 10,000 rules / reading the view's entries",
            [&] { return seconds([&] { bigRules.LoadRules(); }); },
            [&] {
              return seconds([&] {
                notes::INotesApi& api = notes::notesApi();
                notes::COLLECTIONPOSITION pos{};
                notes::WORD nSignal = 0;
                std::size_t nBytes = 0;
                do {
                  notes::DHANDLE hBuf = 0;
                  notes::DWORD nReturned = 0;
                  notes::WORD nLen = 0;
                  // pos carries over between calls, so each read continues where the last one
                  // stopped; the loop ends when SIGNAL_MORE_TO_DO is clear or no buffer comes
                  // back.
                  api.NIFReadEntries(hBigView, &pos, notes::NAVIGATE_NEXT, 0, notes::NAVIGATE_NEXT, notes::MAXDWORD,
                                     notes::READ_MASK_NOTEID | notes::READ_MASK_SUMMARY, &hBuf, &nLen, nullptr,
                                     &nReturned, &nSignal);
                  if (!hBuf) break;
                  api.OSLockObject(hBuf);
                  nBytes += nLen;
                  api.OSUnlockObject(hBuf);
                  api.OSMemFree(hBuf);
                } while (nSignal & notes::SIGNAL_MORE_TO_DO);
                // The summed buffer lengths go to the sink, so the reads count as used.
                nSink = nSink + static_cast<int>(nBytes);
              });
            }};

  runCase(load, nRounds, rng);

  // --- messages: disclaimer delivered against no disclaimer ---
  const char* kAda = "CN=Ada/O=Velkora";
  const char* kBob = "CN=Bob/O=Velkora";
  const char* kCarl = "CN=Carl/O=Other";
  const char* kDora = "CN=Dora/O=Other";
  // Teardown runs in reverse: the rule store, then the view and the database, and only then the
  // runtime.
  bigRules.Term();
  notes::notesApi().NIFCloseCollection(hBigView);
  notes::notesApi().NSFDbClose(hBigDb);
  notes::notesApi().NotesTerm();
  testsupport::NotesStandIn chatServer;
  chatServer.disclaimer("archive", {"*/O=Velkora"}, {"*/O=Velkora"}, "This chat with %s is archived.");
  // The folder name carries the process id, so two runs at once do not share a log folder.
  const std::string sLogs = "/dev/shm/prl-policy-bench-" + std::to_string(::getpid());
  std::filesystem::create_directories(sLogs);
  testsupport::TempDir exeDir;
  testsupport::FakeMachine machine;
  machine.process.m_sExePath = exeDir / "stserver";
  const char* pKey = "Software\\Parlantis\\Server";
  // Logging is switched on with format 2 and the RAM folder before the plug-in is loaded, since
  // the plug-in is set up from this registry.
  machine.registry.setValue(pKey, win::RegValue::dword("LogFileEnabled", 1));
  machine.registry.setValue(pKey, win::RegValue::dword("LogFileFormat", 2));
  machine.registry.setValue(pKey, win::RegValue::text("LogFileFolderPath", sLogs));
  loadPlugin(machine.facilities());
  std::int32_t nVersion = ST_DDA_CL_SPI_VERSION, nIndicator = 0;
  char aDir[ST_DDA_DIR_TYPE_SIZE], aLib[ST_DDA_LIB_VERSION_SIZE], aMsg[ST_DDA_STATUS_MSG_SIZE];
  // If setup fails, the plug-in's status message is printed and the program exits with 1.
  if (stDdaClInit(&nVersion, 0, &nInitFlags, aDir, aLib, &nIndicator, aMsg) != ST_DDA_API_OK) {
    std::fprintf(stderr, "policy_bench: %s\n", aMsg);
    return 1;
  }
  const ChatEntity ada{"CN=Ada/O=Velkora", ST_DDA_ENTITY_USER}, bob{"CN=Bob/O=Velkora", ST_DDA_ENTITY_USER};
  const ChatEntity carl{"CN=Carl/O=Other", ST_DDA_ENTITY_USER}, dora{"CN=Dora/O=Other", ST_DDA_ENTITY_USER};
  (void)kAda, (void)kBob, (void)kCarl, (void)kDora;
  stDdaClSessionStarted("with");
  stDdaClJoiningSession("with", &ada, nullptr);
  stDdaClJoiningSession("with", &bob, nullptr);
  stDdaClSessionStarted("without");
  stDdaClJoiningSession("without", &carl, nullptr);
  stDdaClJoiningSession("without", &dora, nullptr);
  SrvMsg* pFirst = nullptr;
  std::int32_t nFirst = 0;
  // The first message of "with" is sent before any timing, so every timed message in that chat
  // comes after its disclaimer went out.
  const std::int32_t nDelivered = stDdaClSessionMsgWithSrvMsg("with", &ada, 5, "first", &bob, &pFirst, &nFirst);
  std::printf("First message of the chat with a disclaimer: result 0x%X, %d records\n", static_cast<unsigned>(nDelivered),
              nFirst);
  stDdaClCleanSrvMsgs(pFirst, nFirst);
  // Each timing sends 2,000 messages of 100 'm' characters and returns the time per message.
  constexpr int kMessages = 2000;
  const std::string sText(100, 'm');
  auto messages = [&](const char* pSession, const ChatEntity& a, const ChatEntity& b) {
    return seconds([&] {
             for (int i = 0; i < kMessages; ++i) {
               SrvMsg* p = nullptr;
               std::int32_t n = 0;
               stDdaClSessionMsgWithSrvMsg(pSession, &a, static_cast<std::int32_t>(sText.size()), sText.c_str(), &b,
                                           &p, &n);
               // The records are freed only when the call handed some back.
               if (p) stDdaClCleanSrvMsgs(p, n);
             }
           }) /
           kMessages;
  };
  Case message{"message after the disclaimer went out / message without disclaimers",
               [&] { return messages("with", ada, bob); }, [&] { return messages("without", carl, dora); }};

  runCase(message, nRounds, rng);
  // The plug-in is stopped and unloaded and its RAM log folder removed before any results are
  // printed.
  stDdaClTerminate();
  unloadPlugin();
  std::filesystem::remove_all(sLogs);
  std::printf("\n%d rounds; ratio = measured / baseline, median (min-max)\n", nRounds);
  // The match case has no absolute goal, so only its ratio is printed; the others are shown in us
  // or ms.
  report(match, nullptr, 0);
  report(admission, "us per check", 1e6);
  report(load, "ms per load", 1e3);
  report(message, "us per message", 1e6);
  return 0;
}
