// prlarchive: searches, shows, exports and verifies the log archive of the
// stand-in server (the log database notes.ini names, as the task finds it).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ArchiveQuery.h"
#include "notes/NotesHelpers.h"

using namespace notes;
using namespace logarchive;
namespace fs = std::filesystem;

namespace {

// Printed only for --help or -h, which main looks for before parsing, so it shows and exits 0 even
// when other arguments are wrong.
constexpr const char* kUsage =
    "Usage: prlarchive COMMAND [options]\n"
    "\n"
    "Searches, shows, exports and verifies the Velkora Parlantis log archive: the log\n"
    "database that notes.ini (NOTES_INI, or the working folder) names in parlantis_chatlog,\n"
    "prlchatlog5.nsf in the data folder by default.\n"
    "\n"
    "Commands:\n"
    "  search [--text WORDS] [--user PATTERN] [--since DATE] [--until DATE] [--limit N]\n"
    "         lists matching chats and file transfers, newest first: date, participants,\n"
    "         GUID and, with --text, the matching message with the words marked >>so<<\n"
    "  show GUID\n"
    "         prints one chat (or transfer) as a readable transcript\n"
    "  export --format json|eml --out DIR [search options]\n"
    "         writes one JSON document or one RFC 5322 mail message per chat and transfer\n"
    "  verify\n"
    "         recomputes the digests of every attached source file; exit 1 when one\n"
    "         no longer matches or is missing\n"
    "  index\n"
    "         brings the full-text index up to date (the import does this after each run\n"
    "         when LogFileUpdateFTIndex is 1)\n"
    "\n"
    "Options:\n"
    "  --text WORDS    words a message holds, all of them (full-text index, case ignored)\n"
    "  --user PATTERN  a participant's name; '*' matches any run, case ignored\n"
    "  --since DATE    chats started at or after DATE (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS)\n"
    "  --until DATE    chats started at or before DATE (a date alone: its whole day)\n"
    "  --limit N       at most N results (search: 50 by default, export: all)\n"
    "  --db PATH       another log database\n"
    "\n"
    "Exit codes: 0 done, 1 verify found changed or missing files, 2 bad usage, 3 the archive\n"
    "cannot be read.\n";

// Every argument error goes through here, so bad usage always exits 2; parse passes this nonzero
// value straight back to main.
int usageError(const std::string& s) {
  std::fprintf(stderr, "prlarchive: %s\n(prlarchive --help shows the usage)\n", s.c_str());
  return 2;
}

struct Args {
  std::string sCommand, sGuid, sFormat, sOut, sDb;
  SearchOptions search;
  bool bLimit = false;
};

// Returns 0 when the arguments are complete, else usageError's 2. Options and the command may come
// in any order, for example "--limit 5 search".
int parse(int argc, char** argv, Args* pArgs) {
  Args& a = *pArgs;
  for (int i = 1; i < argc; ++i) {
    const std::string s = argv[i];
    // Takes the next argument as the option's value and moves i past it. It returns false only
    // when nothing follows, so "--text --user" takes "--user" as the words.
    auto value = [&](std::string* pOut) {
      if (i + 1 >= argc) return false;
      *pOut = argv[++i];
      return true;
    };
    std::string v;
    if (s == "--text") {
      if (!value(&a.search.sText)) return usageError("--text needs words");
    } else if (s == "--user") {
      if (!value(&a.search.sUser)) return usageError("--user needs a pattern");
    } else if (s == "--since" || s == "--until") {
      // Passes true only for --until, the bound that the usage text stretches from a bare date to
      // its whole day. The parsed value goes into sSince or sUntil by the option's name.
      if (!value(&v) || !parseDateOption(v, s == "--until", s == "--since" ? &a.search.sSince : &a.search.sUntil))
        return usageError(s + " needs a date as YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS");
    } else if (s == "--limit") {
      // The digits-only check and the nine-digit cap keep stoul from throwing or overflowing, and
      // zero is refused. "0123" gives 123, while "0", "-1" and "1234567890" are errors.
      if (!value(&v) || v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 9 ||
          std::stoul(v) == 0)
        return usageError("--limit needs a positive number");
      a.search.nLimit = std::stoul(v);
      // Records that a limit was given, so search's default of 50 does not override it.
      a.bLimit = true;
    } else if (s == "--format") {
      if (!value(&a.sFormat) || (a.sFormat != "json" && a.sFormat != "eml"))
        return usageError("--format is json or eml");
    } else if (s == "--out") {
      if (!value(&a.sOut)) return usageError("--out needs a folder");
    } else if (s == "--db") {
      if (!value(&a.sDb)) return usageError("--db needs a path");
    } else if (!s.empty() && s[0] == '-') {
      return usageError("unknown option " + s);
    } else if (a.sCommand.empty()) {
      a.sCommand = s;
    } else if (a.sCommand == "show" && a.sGuid.empty()) {
      a.sGuid = s;
    } else {
      return usageError("unexpected argument " + s);
    }
  }
  if (a.sCommand.empty()) return usageError("a command is needed");
  if (a.sCommand != "search" && a.sCommand != "show" && a.sCommand != "export" && a.sCommand != "verify" &&
      a.sCommand != "index")
    return usageError("unknown command " + a.sCommand);
  if (a.sCommand == "show" && a.sGuid.empty()) return usageError("show needs a GUID");
  if (a.sCommand == "export" && (a.sFormat.empty() || a.sOut.empty()))
    return usageError("export needs --format json|eml and --out DIR");
  // Only search gets a default limit. Export keeps whatever SearchOptions holds, so it is limited
  // only by an explicit --limit.
  if (a.sCommand == "search" && !a.bLimit) a.search.nLimit = 50;
  return 0;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  // The separator goes in only once s holds something, so {"a", "b", "c"} gives "a, b, c" and one
  // name has no comma.
  for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
  return s;
}

// The hits of the search options; false (and the reason on standard
// error) when the search cannot run.
bool runSearch(INotesApi& api, DBHANDLE hDb, const Args& a, std::vector<SearchHit>* pHits) {
  std::string sError;
  if (search(api, hDb, a.search, pHits, &sError)) return true;
  std::fprintf(stderr, "prlarchive: %s\n", sError.c_str());
  return false;
}

int commandSearch(INotesApi& api, DBHANDLE hDb, const Args& a) {
  std::vector<SearchHit> vHits;
  if (!runSearch(api, hDb, a, &vHits)) return 3;
  for (const SearchHit& h : vHits) {
    // "chat    " is padded to the width of "transfer", so the GUID column lines up for both kinds.
    std::printf("%s  %s  %s  %s\n", displayDate(h.sStarted).c_str(), h.bTransfer ? "transfer" : "chat    ",
                h.sGuid.c_str(), joined(h.vParticipants).c_str());
    if (h.bTransfer) std::printf("    file: %s\n", h.sFileName.c_str());
    if (!h.sMatch.empty()) {
      std::string sMatch;
      // Each newline in the matching message gets four spaces after it, so later lines stay
      // indented under the hit.
      for (char c : h.sMatch) sMatch += c == '\n' ? std::string("\n    ") : std::string(1, c);
      if (!h.sMatchFrom.empty())
        std::printf("    %s %s: %s\n", displayDate(h.sMatchDate).c_str(), h.sMatchFrom.c_str(), sMatch.c_str());
      else
        std::printf("    %s\n", sMatch.c_str());
    }
  }
  std::printf("%zu %s\n", vHits.size(), vHits.size() == 1 ? "result" : "results");
  return 0;
}

int commandShow(INotesApi& api, DBHANDLE hDb, const Args& a) {
  // The GUID as the files name it ("prl5_GUID...") is taken as well.
  std::string sGuid = a.sGuid;
  // compare is safe on a string shorter than five characters. substr then takes the 36 characters
  // after the prefix, so "prl5_<GUID>_single.xml" gives the bare GUID.
  if (sGuid.compare(0, 5, "prl5_") == 0) sGuid = sGuid.substr(5, 36);
  const NOTEID id = findByGuid(api, hDb, sGuid);
  NOTEHANDLE h = 0;
  // An unknown GUID and a note that cannot be opened give the same message and exit 3. The message
  // quotes the argument as typed.
  if (!id || api.NSFNoteOpen(hDb, id, 0, &h) != NOERROR) {
    std::fprintf(stderr, "prlarchive: no chat or transfer %s in the archive\n", a.sGuid.c_str());
    return 3;
  }
  const std::string s = transcriptText(api, h);
  std::fwrite(s.data(), 1, s.size(), stdout);
  api.NSFNoteClose(h);
  return 0;
}

int commandExport(INotesApi& api, DBHANDLE hDb, const Args& a) {
  std::vector<SearchHit> vHits;
  if (!runSearch(api, hDb, a, &vHits)) return 3;
  std::error_code ec;
  // The error_code form does not throw, and an existing folder is not an error. is_directory then
  // confirms that a folder really stands at --out.
  fs::create_directories(a.sOut, ec);
  if (ec || !fs::is_directory(a.sOut)) {
    std::fprintf(stderr, "prlarchive: cannot create %s: %s\n", a.sOut.c_str(), ec.message().c_str());
    return 3;
  }
  // When standard error is a terminal, progress rewrites one line after every 10 documents.
  // Otherwise it writes a new line after every 500, to suit logs.
  const bool bTty = ::isatty(2);
  std::size_t nDone = 0;
  for (const SearchHit& hit : vHits) {
    NOTEHANDLE h = 0;
    // A hit whose note cannot be opened is skipped without a message and is not counted, so the
    // final count can be lower than the number of hits.
    if (api.NSFNoteOpen(hDb, hit.noteId, 0, &h) != NOERROR) continue;
    const std::string sData = a.sFormat == "json" ? exportJson(api, h) : exportEml(api, h);
    api.NSFNoteClose(h);
    // Files are named by GUID and format, so exporting again into the same folder overwrites
    // earlier files.
    const std::string sPath = a.sOut + "/" + hit.sGuid + "." + a.sFormat;
    std::FILE* pFile = std::fopen(sPath.c_str(), "wb");
    // fclose is checked too, because buffered write errors may only show when the file is closed.
    // Any failed write stops the whole export with exit 3.
    if (!pFile || std::fwrite(sData.data(), 1, sData.size(), pFile) != sData.size() || std::fclose(pFile) != 0) {
      // The leading newline ends an unfinished \r progress line before the error.
      std::fprintf(stderr, "\nprlarchive: cannot write %s: %s\n", sPath.c_str(), std::strerror(errno));
      return 3;
    }
    ++nDone;
    // With 25 documents on a terminal, progress shows at 10 and 20. Without a terminal nothing
    // shows until 500.
    if ((bTty && nDone % 10 == 0) || nDone % 500 == 0)
      std::fprintf(stderr, bTty ? "\rexported %zu of %zu" : "exported %zu of %zu\n", nDone, vHits.size());
  }
  // A closing newline is needed only when a \r progress line was drawn, which means at least 10
  // documents on a terminal.
  if (bTty && nDone >= 10) std::fputc('\n', stderr);
  std::printf("exported %zu %s to %s\n", nDone, nDone == 1 ? "document" : "documents", a.sOut.c_str());
  return 0;
}

int commandVerify(INotesApi& api, DBHANDLE hDb) {
  const VerifyResult r = verifyArchive(api, hDb);
  for (const VerifyProblem& p : r.vProblems)
    std::printf("%s  %s  %s\n", p.bMissing ? "MISSING" : "CHANGED", p.sGuid.c_str(), p.sFile.c_str());
  std::printf("verified %d files of %d documents: %zu %s\n", r.nFiles, r.nDocuments, r.vProblems.size(),
              r.vProblems.empty() ? "problems" : r.vProblems.size() == 1 ? "problem" : "problems");
  // Exit 1 when any file is changed or missing, whether or not anything else failed.
  return r.vProblems.empty() ? 0 : 1;
}

int commandIndex(INotesApi& api, DBHANDLE hDb) {
  FT_INDEX_STATS st{};
  // Updates the index of the open database. The counts printed below come from st.
  const STATUS s = api.FTIndex(hDb, 0, &st);
  if (s != NOERROR) {
    std::fprintf(stderr, "prlarchive: cannot update the full-text index: %s\n", statusText(api, s).c_str());
    return 3;
  }
  std::printf("full-text index updated: %u documents added, %u updated\n", st.DocsAdded, st.DocsUpdated);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Scans every argument before parsing, so help wins wherever it appears.
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  Args a;
  // A nonzero value is the usage error's exit code, returned before the Notes runtime is started.
  if (int nRc = parse(argc, argv, &a)) return nRc;
  INotesApi& api = notesApi();
  STATUS s = api.NotesInit();
  if (s != NOERROR) {
    std::fprintf(stderr, "prlarchive: %s\n", statusText(api, s).c_str());
    return 3;
  }
  std::string sDb = a.sDb;
  if (sDb.empty()) {
    char aPath[256] = {};
    // The notes.ini variable names the database. When it is missing or empty, the default file
    // name is used instead.
    if (!api.OSGetEnvironmentString("parlantis_chatlog", aPath, sizeof aPath) || !*aPath)
      std::strcpy(aPath, "prlchatlog5.nsf");
    sDb = aPath;
  }
  DBHANDLE hDb = 0;
  s = api.NSFDbOpen(sDb.c_str(), &hDb);
  if (s != NOERROR) {
    std::fprintf(stderr, "prlarchive: cannot open the log database %s: %s\n", sDb.c_str(), statusText(api, s).c_str());
    // The runtime is shut down on this failure path as well as after a command.
    api.NotesTerm();
    return 3;
  }
  int nRc = 0;
  if (a.sCommand == "search") nRc = commandSearch(api, hDb, a);
  else if (a.sCommand == "show") nRc = commandShow(api, hDb, a);
  else if (a.sCommand == "export") nRc = commandExport(api, hDb, a);
  else if (a.sCommand == "verify") nRc = commandVerify(api, hDb);
  else nRc = commandIndex(api, hDb);
  // Flushes the command's output before the database and runtime are closed.
  std::fflush(stdout);
  api.NSFDbClose(hDb);
  api.NotesTerm();
  return nRc;
}
