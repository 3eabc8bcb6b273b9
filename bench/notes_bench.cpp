// The Notes stand-in against plain SQLite, measured in the same run:
//  - reading a 10,000-document view through the batch interface (index
//    build included, and the batches alone) against a plain SELECT of the
//    same rows and items from a table in the same kind of file;
//  - building the names list of a user in 200 groups nested three deep
//    (absolute time; the goal is under 1 ms).
// Prints the ratios after Google Benchmark's own table.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "notes/NotesApi.h"
#include "notes/NotesHelpers.h"

using namespace notes;

namespace {

// Number of view documents and of plain rows; readView and BM_PlainSelect treat any other count as
// an error.
constexpr int kDocs = 10000;
// Optional, so the temporary folder is made in setUp and removed by reset in tearDown, only after
// the databases are closed.
std::optional<testsupport::TempDir> g_root;
std::string g_sRoot;
NOTEID g_viewId = 0;
DBHANDLE g_hDb = 0;
sqlite3* g_pPlain = nullptr;

std::string ruleName(int i) {
  char a[32];
  // 7919 shares no factor with 10,000, so (i × 7919) mod 10,000 visits each of 0..9999 exactly
  // once and every name is distinct. Example: i = 1 gives "rule 07919", i = 2 gives "rule 05838".
  // Both the view sort and ORDER BY therefore have real sorting to do.
  std::snprintf(a, sizeof a, "rule %05d", (i * 7919) % kDocs);  // inserted out of order
  return a;
}

void setUp() {
  g_root.emplace("/tmp", "prl-notes-bench-");
  g_sRoot = g_root->path();
  std::filesystem::create_directories(g_sRoot + "/data");
  // The ini file and NOTES_INI must exist before NotesInit, which reads them to find the data
  // folder.
  std::ofstream(g_sRoot + "/notes.ini", std::ios::binary) << "[Notes]\r\nDirectory=" << g_sRoot << "/data\r\n";
  ::setenv("NOTES_INI", (g_sRoot + "/notes.ini").c_str(), 1);
  INotesApi& api = notesApi();
  api.NotesInit();
  api.NSFDbCreate("prlconfig.nsf", "Bench");
  api.NSFDbOpen("prlconfig.nsf", &g_hDb);
  // Records the view's id in g_viewId, which both view benchmarks open.
  createView(api, g_hDb,
             {"$vwWall", {"Rule"}, {"rule.name"}, {"rule.name", "rule.from", "rule.to", "rule.message", "rule.access"}},
             &g_viewId);
  sqlite3_open((g_sRoot + "/data/plain.db").c_str(), &g_pPlain);
  // One column per summary item plus the form; the inserts run in a single transaction that is
  // committed at the end of the loop.
  sqlite3_exec(g_pPlain,
               "PRAGMA journal_mode=WAL; CREATE TABLE rules(id INTEGER PRIMARY KEY, form TEXT, name TEXT, from_list "
               "BLOB, to_text TEXT, message TEXT, access TEXT); BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* pInsert = nullptr;
  sqlite3_prepare_v2(g_pPlain, "INSERT INTO rules VALUES(?,?,?,?,?,?,?)", -1, &pInsert, nullptr);
  for (int i = 0; i < kDocs; ++i) {
    std::string sName = ruleName(i), sMessage = "Chats with %s have been prohibited by your administrator.";
    std::vector<std::string> vFrom = {"CN=User " + std::to_string(i) + "/O=Org", "*/OU=Sales/O=Org"};
    NOTEHANDLE h = 0;
    api.NSFNoteCreate(g_hDb, &h);
    setText(api, h, "Form", "Rule");
    setText(api, h, "rule.name", sName);
    setTextList(api, h, "rule.from", vFrom);
    setText(api, h, "rule.to", "*");
    setText(api, h, "rule.message", sMessage);
    setText(api, h, "rule.access", "0");
    api.NSFNoteUpdate(h, 0);
    api.NSFNoteClose(h);
    // The list is stored as a blob in the same encoding the note holds, so both sides carry the
    // same bytes.
    std::string sFrom = encodeTextList(vFrom);
    sqlite3_bind_int(pInsert, 1, i + 1);
    // SQLITE_STATIC is used only for literals, which outlive the statement; the locals are bound
    // as SQLITE_TRANSIENT.
    sqlite3_bind_text(pInsert, 2, "Rule", -1, SQLITE_STATIC);
    sqlite3_bind_text(pInsert, 3, sName.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(pInsert, 4, sFrom.data(), static_cast<int>(sFrom.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(pInsert, 5, "*", -1, SQLITE_STATIC);
    sqlite3_bind_text(pInsert, 6, sMessage.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(pInsert, 7, "0", -1, SQLITE_STATIC);
    sqlite3_step(pInsert);
    sqlite3_reset(pInsert);
  }
  sqlite3_finalize(pInsert);
  // The form index is created after the load, so the WHERE form='Rule' in BM_PlainSelect can use
  // it.
  sqlite3_exec(g_pPlain, "COMMIT; CREATE INDEX rules_form ON rules(form)", nullptr, nullptr, nullptr);

  // The directory: a user in 100 groups directly, 70 more through them, 30
  // more through those (200 groups, nested three deep), among 1000 others.
  api.NSFDbCreate("names.nsf", "Directory");
  DBHANDLE hNames = 0;
  api.NSFDbOpen("names.nsf", &hNames);
  auto addDoc = [&](const std::string& sForm, const std::string& sNameItem, const std::string& sName,
                    const std::vector<std::string>& vMembers) {
    NOTEHANDLE h = 0;
    api.NSFNoteCreate(hNames, &h);
    setText(api, h, "Form", sForm);
    if (sForm == "Person") {
      setTextList(api, h, "FullName", {sName});
    } else {
      setText(api, h, sNameItem, sName);
      setTextList(api, h, "Members", vMembers);
    }
    api.NSFNoteUpdate(h, 0);
    api.NSFNoteClose(h);
  };
  addDoc("Person", "", "CN=Bench User/OU=Sales/O=Org", {});
  // L1-0..L1-99 hold the user directly; L2-i holds L1-i for i below 70, and L3-i holds L2-i for i
  // below 30. That makes 100 + 70 + 30 = 200 groups that reach the user; the 1000 Other groups do
  // not.
  for (int i = 0; i < 100; ++i) addDoc("Group", "ListName", "L1-" + std::to_string(i), {"CN=Bench User/OU=Sales/O=Org"});
  for (int i = 0; i < 70; ++i) addDoc("Group", "ListName", "L2-" + std::to_string(i), {"L1-" + std::to_string(i)});
  for (int i = 0; i < 30; ++i) addDoc("Group", "ListName", "L3-" + std::to_string(i), {"L2-" + std::to_string(i)});
  for (int i = 0; i < 1000; ++i) addDoc("Group", "ListName", "Other-" + std::to_string(i), {"CN=Someone/O=Else"});
  api.NSFDbClose(hNames);
}

void tearDown() {
  // Closes both databases and terminates the API before g_root.reset() deletes the folder under
  // them.
  sqlite3_close(g_pPlain);
  notesApi().NSFDbClose(g_hDb);
  notesApi().NotesTerm();
  g_root.reset();
}

void BM_PlainSelect(benchmark::State& state) {
  sqlite3_stmt* p = nullptr;
  // Prepared once; each iteration steps through every row and then resets the statement.
  sqlite3_prepare_v2(g_pPlain,
                     "SELECT id, name, from_list, to_text, message, access FROM rules WHERE form='Rule' ORDER BY name",
                     -1, &p, nullptr);
  for (auto _ : state) {
    std::size_t nBytes = 0, nRows = 0;
    while (sqlite3_step(p) == SQLITE_ROW) {
      ++nRows;
      nBytes += static_cast<std::size_t>(sqlite3_column_int(p, 0));
      for (int c = 1; c <= 5; ++c) {
        const void* pv = sqlite3_column_blob(p, c);
        // Adds each column's length plus 1 when it is non-null, matching readView's nLen + 1, so
        // every value is actually fetched and the sum cannot be optimised away.
        nBytes += static_cast<std::size_t>(sqlite3_column_bytes(p, c)) + (pv ? 1 : 0);
      }
    }
    sqlite3_reset(p);
    if (nRows != kDocs) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(nBytes);
  }
  sqlite3_finalize(p);
}

// Reads every batch, locating the five summary values of every entry.
std::size_t readView(INotesApi& api, HCOLLECTION hColl) {
  static const char* const kItems[] = {"rule.name", "rule.from", "rule.to", "rule.message", "rule.access"};
  COLLECTIONPOSITION pos{};
  // Starts at position 1 with a skip count of 0, so the first batch begins at the first entry.
  pos.Tumbler[0] = 1;
  WORD nSignal = 0;
  std::size_t nBytes = 0, nEntries = 0;
  do {
    DHANDLE hBuf = 0;
    DWORD nReturned = 0;
    // MAXDWORD asks for as many entries as fit in one buffer; SIGNAL_MORE_TO_DO in nSignal keeps
    // the loop reading further batches.
    api.NIFReadEntries(hColl, &pos, NAVIGATE_NEXT, 0, NAVIGATE_NEXT, MAXDWORD, READ_MASK_NOTEID | READ_MASK_SUMMARY,
                       &hBuf, nullptr, nullptr, &nReturned, &nSignal);
    if (!hBuf) break;
    const char* p = static_cast<const char*>(api.OSLockObject(hBuf));
    for (DWORD i = 0; i < nReturned; ++i) {
      NOTEID id;
      // Each entry as read here is a 4-byte NOTEID followed by a summary table whose first WORD
      // gives its length; memcpy avoids unaligned reads.
      std::memcpy(&id, p, 4);
      nBytes += id;
      for (const char* pItem : kItems) {
        const char* pValue = nullptr;
        WORD nLen = 0, nType = 0;
        if (api.NSFLocateSummaryValue(p + 4, pItem, &pValue, &nLen, &nType)) nBytes += nLen + 1;
      }
      WORD nTable;
      std::memcpy(&nTable, p + 4, 2);
      // Moves past the id and the whole summary table to the next entry.
      p += 4 + nTable;
      ++nEntries;
    }
    api.OSUnlockObject(hBuf);
    // Every batch buffer is unlocked and freed before the next read.
    api.OSMemFree(hBuf);
  } while (nSignal & SIGNAL_MORE_TO_DO);
  // Returns 0 unless exactly kDocs entries were read, and the callers report 0 as an error.
  return nEntries == kDocs ? nBytes : 0;
}

void BM_ViewOpenAndRead(benchmark::State& state) {
  INotesApi& api = notesApi();
  for (auto _ : state) {
    HCOLLECTION hColl = 0;
    // Opened inside the loop, so each iteration pays for building the index.
    api.NIFOpenCollection(g_hDb, g_hDb, g_viewId, 0, &hColl);  // builds the index
    api.NIFUpdateCollection(hColl);
    std::size_t n = readView(api, hColl);
    api.NIFCloseCollection(hColl);
    if (!n) state.SkipWithError("wrong entry count");
    benchmark::DoNotOptimize(n);
  }
}

void BM_ViewReadBatches(benchmark::State& state) {
  INotesApi& api = notesApi();
  HCOLLECTION hColl = 0;
  // Opened once, so the loop times only the update and the batch reads.
  api.NIFOpenCollection(g_hDb, g_hDb, g_viewId, 0, &hColl);
  for (auto _ : state) {
    api.NIFUpdateCollection(hColl);
    std::size_t n = readView(api, hColl);
    if (!n) state.SkipWithError("wrong entry count");
    benchmark::DoNotOptimize(n);
  }
  api.NIFCloseCollection(hColl);
}

void BM_NamesList200Groups(benchmark::State& state) {
  INotesApi& api = notesApi();
  for (auto _ : state) {
    DHANDLE h = 0;
    if (api.NSFBuildNamesList("CN=Bench User/OU=Sales/O=Org", 0, &h) != NOERROR) state.SkipWithError("failed");
    NAMES_LIST header;
    std::memcpy(&header, api.OSLockObject(h), sizeof header);
    // Expects 204 names: the 200 groups that reach the user plus 4 more.
    if (header.NumNames != 4 + 200) state.SkipWithError("wrong names count");
    api.OSMemFree(h);
  }
}

BENCHMARK(BM_PlainSelect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewOpenAndRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewReadBatches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NamesList200Groups)->Unit(benchmark::kMicrosecond);

// Keeps each repetition's time per iteration (nanoseconds) of every
// benchmark, so ratios are taken repetition by repetition.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& vRuns) override {
    ConsoleReporter::ReportRuns(vRuns);
    // Keeps only per-iteration runs that had no error, skipping aggregates, and converts each one
    // from its own time unit to nanoseconds.
    for (const Run& r : vRuns)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        m_mNs[r.run_name.function_name][r.repetition_index] = r.GetAdjustedRealTime() * unitNs(r.time_unit);
  }
  // Median and range of A's time over B's, per repetition.
  bool ratio(const std::string& sA, const std::string& sB, double* pMedian, double* pMin, double* pMax) const {
    std::vector<double> v;
    const auto a = m_mNs.find(sA), b = m_mNs.find(sB);
    if (a == m_mNs.end() || b == m_mNs.end()) return false;
    // Pairs A's and B's repetitions by index and skips any with a zero divisor; with an even count
    // the upper of the two middle values is taken.
    for (const auto& [nRep, dA] : a->second) {
      const auto it = b->second.find(nRep);
      if (it != b->second.end() && it->second > 0) v.push_back(dA / it->second);
    }
    if (v.empty()) return false;
    std::sort(v.begin(), v.end());
    *pMedian = v[v.size() / 2];
    *pMin = v.front();
    *pMax = v.back();
    return true;
  }
  double medianNs(const std::string& sName) const {
    const auto it = m_mNs.find(sName);
    // Returns 0 when the name was never recorded; otherwise takes the same upper-middle median.
    if (it == m_mNs.end() || it->second.empty()) return 0;
    std::vector<double> v;
    for (const auto& [nRep, d] : it->second) v.push_back(d);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

 private:
  static double unitNs(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kSecond:
        return 1e9;
      case benchmark::kMillisecond:
        return 1e6;
      case benchmark::kMicrosecond:
        return 1e3;
      default:
        // Nanoseconds, and any other unit, fall through to a factor of 1.
        return 1;
    }
  }
  // Benchmark function name, then repetition index, then nanoseconds per iteration.
  std::map<std::string, std::map<std::int64_t, double>> m_mNs;
};

}  // namespace

int main(int argc, char** argv) {
  // Unless told otherwise: 15 repetitions, the benchmarks' repetitions
  // interleaved in a random order, so a ratio compares neighbours in time.
  std::vector<char*> vArgs(argv, argv + argc);
  // Static, because Initialize takes non-const char* and the strings must stay alive.
  static char aRepetitions[] = "--benchmark_repetitions=15";
  static char aInterleave[] = "--benchmark_enable_random_interleaving=true";
  static char aOnlyRuns[] = "--benchmark_report_aggregates_only=false";
  // The defaults apply only when no arguments are given; with any argument, the caller's flags are
  // used as they stand.
  if (argc == 1) vArgs = {argv[0], aRepetitions, aInterleave, aOnlyRuns};
  int nArgs = static_cast<int>(vArgs.size());
  // Initialize may remove the flags it recognises, which changes nArgs.
  benchmark::Initialize(&nArgs, vArgs.data());
  setUp();
  RatioReporter reporter;
  // The ratios below can be read only after this returns, since they come from the runs the
  // reporter recorded.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double dMed = 0, dMin = 0, dMax = 0;
  std::printf("\nView of %d documents against a plain SQLite select of the same rows and items (goal: within 2x),\n"
              "median [min-max] of the per-repetition ratios:\n",
              kDocs);
  // Prints nothing for a pair if either benchmark has no error-free repetitions.
  if (reporter.ratio("BM_ViewOpenAndRead", "BM_PlainSelect", &dMed, &dMin, &dMax))
    std::printf("  open (index build) + read  %.2fx [%.2f-%.2f]\n", dMed, dMin, dMax);
  if (reporter.ratio("BM_ViewReadBatches", "BM_PlainSelect", &dMed, &dMin, &dMax))
    std::printf("  read batches only          %.2fx [%.2f-%.2f]\n", dMed, dMin, dMax);
  std::printf("Names list, user in 200 groups nested three deep: median %.1f us (goal: under 1000 us)\n",
              reporter.medianNs("BM_NamesList200Groups") / 1e3);
  tearDown();
  benchmark::Shutdown();
  return 0;
}
