// A text search over one million archived messages (50,000 chats of 20
// messages in the log database, full-text indexed) against the same FTS5
// query on a bare table that holds only the million message texts, in the
// same run. Three cases, in random order each round, each running the same
// 20 two-word queries:
//   - the stand-in's full-text search (every match, its words marked);
//   - the archive search prlarchive runs (that search, then the newest 50
//     chats opened for their date, participants and matching message);
//   - the bare FTS5 table (every match, its words marked).
// Prints the median time per query and the ratios against the bare table.
//   archive_search_bench [--chats N] [--rounds R]
#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include "ArchiveDocument.h"
#include "ArchiveQuery.h"
#include "BenchSupport.h"
#include "notes/NotesHelpers.h"

namespace fs = std::filesystem;
using namespace notes;

namespace {

// Each chat gets this many messages, and each message is also one row of the bare table, so both
// stores hold nChats × 20 texts (1,000,000 at the default 50,000 chats).
constexpr int kMessagesPerChat = 20;
// Size of the vocabulary the Zipf draw picks ranks from, 0 to 19,999.
constexpr int kWords = 20000;

// Pronounceable words, one per rank; drawn with a Zipf distribution so
// that a few are common and most are rare, as in real chats.
std::string word(int n) {
  static const char* const kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "ta", "vo", "shi", "de", "pa",
                                           "zu", "ri", "mo", "fe", "gan", "tor", "lis", "ber", "qua", "nix"};
  std::string s;
  // Writes n + 20 in base 20, lowest digit first, one syllable per digit; adding 20 gives every
  // word at least two syllables. Example: n = 0 gives k = 20, digits 0 then 1, so "ka" + "lo" =
  // "kalo"; n = 100 gives k = 120, digits 0 then 6, so "kavo".
  int k = n + 20;
  while (k) {
    s += kSyllables[k % 20];
    k /= 20;
  }
  return s;
}

class Zipf {
 public:
  // Builds the running sum of 1/(i+1) and divides by the total, so rank i is drawn with weight
  // 1/(i+1). With 20,000 ranks the total is about 10.48, so rank 0 comes up about 9.5% of the
  // time.
  explicit Zipf(int n) : m_vCdf(n) {
    double d = 0;
    for (int i = 0; i < n; ++i) m_vCdf[i] = d += 1.0 / (i + 1);
    for (double& x : m_vCdf) x /= d;
  }
  int operator()(std::mt19937& rng) {
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    // The last entry is the total divided by itself, which is 1, and u stays below 1, so
    // lower_bound always lands on a rank from 0 to n-1.
    return static_cast<int>(std::lower_bound(m_vCdf.begin(), m_vCdf.end(), u) - m_vCdf.begin());
  }

 private:
  std::vector<double> m_vCdf;
};

}  // namespace

int main(int argc, char** argv) {
  int nChats = 50000, nRounds = 15;
  bench::readCountOptions(argc, argv,
                          "Usage: archive_search_bench [--chats N] [--rounds R]\n\n"
                          "Times 20 two-word searches over N chats of 20 messages (default 50,000, one million\n"
                          "messages) in the log database, and the archive search prlarchive runs, against the\n"
                          "same queries on a bare FTS5 table; R rounds (default 15), cases in random order.\n",
                          {{"--chats", &nChats}, {"--rounds", &nRounds}});
  const std::string sRoot = bench::layOutServer(DOMINOSRV);
  INotesApi& api = notesApi();
  api.NotesInit();
  api.NSFDbCreateFromTemplate("prlchatlog5.ntf", "prlchatlog5.nsf", true);
  DBHANDLE hDb = 0;
  api.NSFDbOpen("prlchatlog5.nsf", &hDb);
  sqlite3* pBare = nullptr;
  // The bare database sits inside the server folder, so remove_all at the end deletes it as well.
  sqlite3_open((sRoot + "/bare.db").c_str(), &pBare);
  // A single transaction wraps every insert and is committed only after the loop, so the million
  // inserts are not each committed on their own.
  sqlite3_exec(pBare, "PRAGMA journal_mode=WAL; CREATE VIRTUAL TABLE t USING fts5(body); BEGIN", nullptr, nullptr,
               nullptr);
  sqlite3_stmt* pInsert = nullptr;
  sqlite3_prepare_v2(pBare, "INSERT INTO t(body) VALUES(?)", -1, &pInsert, nullptr);

  // The fixed seed makes both the message texts and the later shuffles of the case order the same
  // on every run.
  std::mt19937 rng(7);
  Zipf zipf(kWords);
  auto tBuild = std::chrono::steady_clock::now();
  for (int c = 0; c < nChats; ++c) {
    NOTEHANDLE h = 0;
    api.NSFNoteCreate(hDb, &h);
    char aGuid[40];
    // The GUID is built from the chat number: c = 255 gives
    // "000000ff-0000-4000-8000-0000000000ff".
    std::snprintf(aGuid, sizeof aGuid, "%08x-0000-4000-8000-%012x", c, c);
    char aDate[16];
    // Example: c = 30 gives month 7, day 3, hour 6, minute 30, so "20260703T063000"; that is 15
    // characters plus the terminator, which fits in 16.
    std::snprintf(aDate, sizeof aDate, "2026%02d%02dT%02d%02d00", 1 + c % 12, 1 + c % 28, c % 24, c % 60);
    const std::string sA = "CN=User " + std::to_string(c % 900) + "/O=Acme", sB = "CN=Peer " + std::to_string(c % 611) + "/O=Acme";
    setText(api, h, logarchive::item::kForm, logarchive::kChatForm);
    setText(api, h, logarchive::item::kGuid, aGuid);
    setText(api, h, logarchive::item::kStarted, aDate);
    setText(api, h, logarchive::item::kEnded, aDate);
    setTextList(api, h, logarchive::item::kParticipants, {sA, sB});
    setText(api, h, logarchive::item::kComplete, "1");
    for (int m = 0; m < kMessagesPerChat; ++m) {
      logarchive::ChatEvent e;
      e.sKind = "message";
      e.sDate = aDate;
      e.sFrom = m % 2 ? sB : sA;
      e.sTo = m % 2 ? sA : sB;
      // Eight Zipf-drawn words per message; the same text is added to the note and bound to the
      // bare table, so both sides search identical texts.
      for (int w = 0; w < 8; ++w) e.sText += (w ? " " : "") + word(zipf(rng));
      logarchive::appendEvent(api, h, e);
      // SQLITE_TRANSIENT makes SQLite copy the text, because e goes out of scope after this
      // iteration.
      sqlite3_bind_text(pInsert, 1, e.sText.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(pInsert);
      sqlite3_reset(pInsert);
    }
    api.NSFNoteUpdate(h, 0);
    api.NSFNoteClose(h);
    if ((c + 1) % 10000 == 0) std::fprintf(stderr, "%d chats stored\n", c + 1);
  }
  sqlite3_finalize(pInsert);
  sqlite3_exec(pBare, "COMMIT", nullptr, nullptr, nullptr);
  std::fprintf(stderr, "stored %d chats (%d messages) in %.0f s; indexing\n", nChats, nChats * kMessagesPerChat,
               bench::secondsSince(tBuild));
  tBuild = std::chrono::steady_clock::now();
  FT_INDEX_STATS st{};
  // The full-text index is built once, after all chats are stored, and timed apart from the
  // loading.
  api.FTIndex(hDb, 0, &st);
  std::fprintf(stderr, "full-text index of %u documents built in %.0f s\n", st.DocsAdded, bench::secondsSince(tBuild));

  // Two words of middling frequency per query.
  std::vector<std::string> vQueries;
  // Ranks 100 + 13q and 150 + 17q run from 100/150 up to 347/473. For q = 0 that gives "kavo" and
  // "zude".
  for (int q = 0; q < 20; ++q) vQueries.push_back(word(100 + q * 13) + " " + word(150 + q * 17));
  sqlite3_stmt* pQuery = nullptr;
  sqlite3_prepare_v2(pBare, "SELECT rowid, highlight(t, 0, char(2), char(3)) FROM t WHERE t MATCH ? ORDER BY rowid DESC",
                     -1, &pQuery, nullptr);
  std::size_t nHitsFt = 0, nHitsBare = 0;
  auto caseFt = [&] {
    for (const std::string& q : vQueries) {
      std::vector<FT_MATCH> v;
      api.FTSearch(hDb, q.c_str(), 0, &v);
      // Matches add up over all rounds; the report divides the total by rounds and queries.
      nHitsFt += v.size();
    }
  };
  auto caseArchive = [&] {
    for (const std::string& q : vQueries) {
      logarchive::SearchOptions o;
      o.sText = q;
      o.nLimit = 50;
      std::vector<logarchive::SearchHit> v;
      std::string sError;
      // The hits and any error are discarded; only the time counts.
      logarchive::search(api, hDb, o, &v, &sError);
    }
  };
  auto caseBare = [&] {
    for (const std::string& q : vQueries) {
      // Splits the query at its space into two quoted FTS5 strings joined by AND: "kavo zude"
      // becomes "kavo" AND "zude".
      const std::string sExpr = "\"" + q.substr(0, q.find(' ')) + "\" AND \"" + q.substr(q.find(' ') + 1) + "\"";
      sqlite3_bind_text(pQuery, 1, sExpr.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(pQuery) == SQLITE_ROW) ++nHitsBare;
      sqlite3_reset(pQuery);
    }
  };
  std::vector<double> vFt, vArchive, vBare, vRatioFt, vRatioArchive;
  for (int r = 0; r < nRounds; ++r) {
    int aOrder[] = {0, 1, 2};
    // A fresh order each round keeps any one case from always running first or always following
    // another.
    std::shuffle(std::begin(aOrder), std::end(aOrder), rng);
    double aTimes[3] = {};
    for (int k : aOrder) {
      const auto t = std::chrono::steady_clock::now();
      if (k == 0) caseFt();
      else if (k == 1) caseArchive();
      else caseBare();
      // Milliseconds per query: the case's seconds × 1000 divided by the 20 queries.
      aTimes[k] = bench::secondsSince(t) * 1000 / static_cast<double>(vQueries.size());
    }
    vFt.push_back(aTimes[0]);
    vArchive.push_back(aTimes[1]);
    vBare.push_back(aTimes[2]);
    // The ratios are taken within each round, so anything that slows a whole round divides out.
    vRatioFt.push_back(aTimes[0] / aTimes[2]);
    vRatioArchive.push_back(aTimes[1] / aTimes[2]);
  }
  const bench::Spread a = bench::spread(vFt), b = bench::spread(vArchive), c = bench::spread(vBare);
  const bench::Spread ra = bench::spread(vRatioFt), rb = bench::spread(vRatioArchive);
  std::printf("Two-word text search over %d messages (%d chats), %zu queries per case, %d rounds:\n",
              nChats * kMessagesPerChat, nChats, vQueries.size(), nRounds);
  std::printf("  matches per query: %.1f (stand-in), %.1f (bare table)\n",
              static_cast<double>(nHitsFt) / nRounds / vQueries.size(),
              static_cast<double>(nHitsBare) / nRounds / vQueries.size());
  std::printf("  stand-in FTSearch       median %.2f ms per query, range %.2f-%.2f; ratio to bare %.2f (%.2f-%.2f)\n",
              a.dMedian, a.dMin, a.dMax, ra.dMedian, ra.dMin, ra.dMax);
  std::printf("  archive search, top 50  median %.2f ms per query, range %.2f-%.2f; ratio to bare %.2f (%.2f-%.2f)\n",
              b.dMedian, b.dMin, b.dMax, rb.dMedian, rb.dMin, rb.dMax);
  std::printf("  bare FTS5 table         median %.2f ms per query, range %.2f-%.2f (goal for the archive: under 50 ms)\n",
              c.dMedian, c.dMin, c.dMax);
  sqlite3_finalize(pQuery);
  sqlite3_close(pBare);
  api.NSFDbClose(hDb);
  api.NotesTerm();
  fs::remove_all(sRoot);
  return 0;
}
