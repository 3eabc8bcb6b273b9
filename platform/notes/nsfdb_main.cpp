// nsfdb: look into and maintain the stand-in's databases, so administrators
// can keep chat rules and disclaimers in prlconfig.nsf.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "notes/NotesApi.h"
#include "notes/NotesHelpers.h"
#include "notes/StandInServer.h"

using namespace notes;

namespace {

// Owns one database handle and closes it when it goes out of scope, but only if a handle was set.
// For commands that open no database, the handle stays 0 and nothing is closed.
struct OpenDb {
  DBHANDLE h = 0;
  ~OpenDb() {
    if (h) notesApi().NSFDbClose(h);
  }
};

// One command: its name, usage (after "nsfdb "), what it does, whether it
// works on an open database (the word after the name), and the handler.
struct Command {
  const char* pName;
  const char* pUsage;
  const char* pDoes;
  bool bOpensDb;
  int (*handler)(OpenDb& db, const std::vector<std::string>& v);
};
// Declared ahead because printUsage lists the table, while the table itself is defined after the
// handlers it points to.
const std::vector<Command>& commands();

void printUsage(std::FILE* pOut) {
  std::fputs("Usage: nsfdb COMMAND DB [ARGS]\n\nCommands (DB is a path; a relative one is in the data folder of notes.ini):\n",
             pOut);
  // %-32s pads each usage to 32 columns so the descriptions line up; a longer usage pushes its
  // description right.
  for (const Command& c : commands()) std::fprintf(pOut, "  %-32s %s\n", c.pUsage, c.pDoes);
  std::fputs("\nITEM is NAME=TEXT (text), NAME@=A|B|C (text list, entries separated by |) or NAME#=NUMBER.\n"
             "NOTEID is decimal or 0x-prefixed hexadecimal. notes.ini is found through NOTES_INI, else in\n"
             "the working directory.\n",
             pOut);
}

// Exit code 2 marks a usage error, while failed() returns 1 for an API failure. The tests check
// both codes.
int usageError(const std::string& sMessage) {
  std::fprintf(stderr, "nsfdb: %s\n\n", sMessage.c_str());
  printUsage(stderr);
  return 2;
}

INotesApi& api() { return notesApi(); }

// Prints the API's status text and the raw code in hex, then returns exit code 1.
int failed(const std::string& sWhat, STATUS s) {
  std::fprintf(stderr, "nsfdb: %s: %s (0x%04X)\n", sWhat.c_str(), statusText(api(), s).c_str(), s);
  return 1;
}

// strtoul with base 0 takes decimal, a 0x prefix as hex, and a leading 0 as octal: "0x1F2" gives
// 498 and "010" gives 8. Empty input, trailing characters ("12ab"), zero and values above 32 bits
// are all rejected.
bool parseNoteId(const std::string& s, NOTEID* pId) {
  char* pEnd = nullptr;
  unsigned long n = std::strtoul(s.c_str(), &pEnd, 0);
  if (s.empty() || *pEnd || n == 0 || n > 0xFFFFFFFFul) return false;
  *pId = static_cast<NOTEID>(n);
  return true;
}

// Always returns at least one entry. "" gives {""}, "A||B" gives {"A","","B"}, and a trailing
// separator gives a trailing empty entry. For "A|B": the separator is found at 1, so "A" is pushed
// and nStart becomes 2; no further separator is found, so "B" is pushed and the vector is
// returned.
std::vector<std::string> split(const std::string& s, char c) {
  std::vector<std::string> v;
  std::size_t nStart = 0;
  while (true) {
    std::size_t n = s.find(c, nStart);
    v.push_back(s.substr(nStart, n == std::string::npos ? std::string::npos : n - nStart));
    if (n == std::string::npos) return v;
    nStart = n + 1;
  }
}

// Applies NAME=TEXT, NAME@=A|B, NAME#=N to an open note.
bool applyItem(NOTEHANDLE h, const std::string& sArg, std::string* pError) {
  // Rejecting n == 0 guarantees a non-empty name, so sName.back() below is valid. Only the first
  // '=' splits, so the value may itself contain '='.
  std::size_t n = sArg.find('=');
  if (n == std::string::npos || n == 0) {
    *pError = "expected NAME=VALUE, got '" + sArg + "'";
    return false;
  }
  std::string sName = sArg.substr(0, n), sValue = sArg.substr(n + 1);
  STATUS s;
  // A trailing @ or # picks the type and is stripped from the name. "rule.from@=a|b" sets the text
  // list {"a","b"} on rule.from, and "n#=3.5" sets the number 3.5. Without a suffix,
  // "rule.access=0" stays text.
  if (sName.back() == '@') {
    s = setTextList(api(), h, sName.substr(0, sName.size() - 1), split(sValue, '|'));
  } else if (sName.back() == '#') {
    char* pEnd = nullptr;
    double d = std::strtod(sValue.c_str(), &pEnd);
    // An empty value or one with trailing characters, such as "n#=" or "n#=3x", is rejected before
    // anything is written.
    if (sValue.empty() || *pEnd) {
      *pError = "not a number: '" + sValue + "'";
      return false;
    }
    s = setNumber(api(), h, sName.substr(0, sName.size() - 1), d);
  } else {
    s = setText(api(), h, sName, sValue);
  }
  // On an API failure the message names the argument and the status text. runEdit reports it as a
  // usage error.
  if (s != NOERROR) *pError = sArg + ": " + statusText(api(), s);
  return s == NOERROR;
}

// Any item type other than the four listed is shown as "other".
const char* typeName(WORD nType) {
  switch (nType) {
    case TYPE_TEXT:
      return "text";
    case TYPE_TEXT_LIST:
      return "text list";
    case TYPE_NUMBER:
      return "number";
    case TYPE_TIME:
      return "time";
    default:
      return "other";
  }
}

void printItems(NOTEHANDLE h, const char* pIndent) {
  std::vector<std::string> vNames;
  api().NSFItemNames(h, &vNames);
  for (const std::string& sName : vNames) {
    WORD nType = 0;
    api().NSFItemGetValue(h, sName.c_str(), &nType, nullptr);
    std::string sValue;
    if (nType == TYPE_TEXT_LIST) {
      std::string sRaw;
      api().NSFItemGetValue(h, sName.c_str(), &nType, &sRaw);
      for (const std::string& e : decodeTextList(sRaw.data(), sRaw.size())) sValue += (sValue.empty() ? "" : " | ") + e;
    } else {
      sValue = itemAsText(api(), h, sName);
    }
    std::printf("%s%s (%s): %s\n", pIndent, sName.c_str(), typeName(nType), sValue.c_str());
  }
}

// create opens no database first, so the OpenDb argument is unused; v[1] is the template and v[2]
// the new database. It accepts exactly 3 arguments, or 5 with --title at v[3]. If setting the
// title fails, the database has already been created and is left in place.
int runCreate(OpenDb&, const std::vector<std::string>& v) {
  if (v.size() != 3 && !(v.size() == 5 && v[3] == "--title")) return usageError("create TEMPLATE DB [--title T]");
  STATUS s = api().NSFDbCreateFromTemplate(v[1].c_str(), v[2].c_str(), true);
  if (s != NOERROR) return failed("cannot create " + v[2] + " from " + v[1], s);
  if (v.size() == 5) {
    OpenDb db;
    // The title is set through a second open of the new database, which the local OpenDb closes on
    // return.
    if ((s = api().NSFDbOpen(v[2].c_str(), &db.h)) == NOERROR) s = api().NSFDbTitleSet(db.h, v[4].c_str());
    if (s != NOERROR) return failed("cannot set the title of " + v[2], s);
  }
  std::printf("Created %s from %s\n", v[2].c_str(), v[1].c_str());
  return 0;
}

// With a third argument the title is set; otherwise the current title is read and printed.
int runTitle(OpenDb& db, const std::vector<std::string>& v) {
  if (v.size() > 3) return usageError("title DB [NEW]");
  if (v.size() == 3) {
    const STATUS s = api().NSFDbTitleSet(db.h, v[2].c_str());
    return s != NOERROR ? failed("cannot set the title", s) : 0;
  }
  std::string sTitle;
  api().NSFDbTitleGet(db.h, &sTitle);
  std::printf("%s\n", sTitle.c_str());
  return 0;
}

// Prints Innards[1] before Innards[0] as two 8-digit hex groups. That is 17 characters plus a
// newline, which the test checks as 18.
int runReplica(OpenDb& db, const std::vector<std::string>&) {
  DBREPLICAINFO info{};
  const STATUS s = api().NSFDbReplicaInfoGet(db.h, &info);
  if (s != NOERROR) return failed("cannot read the replica ID", s);
  std::printf("%08X:%08X\n", info.ID.Innards[1], info.ID.Innards[0]);
  return 0;
}

// Serves both "views" and "agents", choosing the note class from v[0]. Notes that fail to open are
// skipped silently. $Trigger "1" prints as "scheduled" and any other value prints raw; $Enabled
// prints yes only for "1".
int runViewsOrAgents(OpenDb& db, const std::vector<std::string>& v) {
  const bool bViews = v[0] == "views";
  std::vector<NOTEID> vIds;
  api().NSFDbGetNoteIds(db.h, bViews ? NOTE_CLASS_VIEW : NOTE_CLASS_FILTER, &vIds);
  for (NOTEID id : vIds) {
    NOTEHANDLE h = 0;
    if (api().NSFNoteOpen(db.h, id, 0, &h) != NOERROR) continue;
    if (bViews) {
      std::printf("%s\n  forms: %s\n  sort: %s\n  summary: %s\n", itemAsText(api(), h, "$TITLE").c_str(),
                  itemAsText(api(), h, "$FormSelection").c_str(), itemAsText(api(), h, "$Sort").c_str(),
                  itemAsText(api(), h, "$Summary").c_str());
    } else {
      std::string sTrigger = itemAsText(api(), h, "$Trigger");
      std::printf("%s  trigger=%s enabled=%s implementation=%s\n", itemAsText(api(), h, "$TITLE").c_str(),
                  sTrigger == "1" ? "scheduled" : sTrigger.c_str(),
                  itemAsText(api(), h, "$Enabled") == "1" ? "yes" : "no", itemAsText(api(), h, "$AgentImpl").c_str());
    }
    api().NSFNoteClose(h);
  }
  return 0;
}

int runEntries(OpenDb& db, const std::vector<std::string>& v) {
  STATUS s;
  if (v.size() != 3) return usageError("entries DB VIEW");
  NOTEID viewId = 0;
  if ((s = api().NIFFindDesignNoteExt(db.h, v[2].c_str(), NOTE_CLASS_VIEW, "-G40n^", &viewId)) != NOERROR)
    return failed("no view " + v[2], s);
  HCOLLECTION hColl = 0;
  // The same handle is passed as both the view database and the data database.
  if ((s = api().NIFOpenCollection(db.h, db.h, viewId, 0, &hColl)) != NOERROR) return failed("cannot open " + v[2], s);
  COLLECTIONPOSITION pos{};
  // Setting Tumbler[0] to 1 starts the read at the first entry. The loop reads buffers until the
  // signal no longer reports more entries.
  pos.Tumbler[0] = 1;
  WORD nSignal = 0;
  do {
    DHANDLE hBuf = 0;
    DWORD nReturned = 0;
    s = api().NIFReadEntries(hColl, &pos, NAVIGATE_NEXT, 0, NAVIGATE_NEXT, MAXDWORD,
                             READ_MASK_NOTEID | READ_MASK_SUMMARY, &hBuf, nullptr, nullptr, &nReturned, &nSignal);
    if (s != NOERROR) {
      api().NIFCloseCollection(hColl);
      return failed("cannot read " + v[2], s);
    }
    // No buffer means the view returned no entries.
    if (!hBuf) break;
    const char* p = static_cast<const char*>(api().OSLockObject(hBuf));
    for (DWORD i = 0; i < nReturned; ++i) {
      NOTEID id;
      // Each entry in the buffer is a 4-byte NOTEID followed by its summary: an ITEM_TABLE, then
      // Items ITEM descriptors, then the name and value bytes for each item in turn.
      std::memcpy(&id, p, 4);
      NOTEHANDLE h = 0;
      std::printf("0x%X\n", id);
      if (api().NSFNoteOpen(db.h, id, 0, &h) == NOERROR) {
        // The summary items, in the view's order.
        ITEM_TABLE table;
        std::memcpy(&table, p + 4, sizeof table);
        const char* pNames = p + 4 + sizeof table + table.Items * sizeof(ITEM);
        for (WORD k = 0; k < table.Items; ++k) {
          ITEM item;
          std::memcpy(&item, p + 4 + sizeof table + k * sizeof(ITEM), sizeof item);
          // Only the names come from the buffer; each value is read back from the opened note
          // through itemAsText.
          std::string sName(pNames, item.NameLength);
          std::printf("  %s: %s\n", sName.c_str(), itemAsText(api(), h, sName).c_str());
          // Skips this item's name and value to reach the next item's name.
          pNames += item.NameLength + item.ValueLength;
        }
        api().NSFNoteClose(h);
      }
      // The summary's first WORD is taken as its total length. p advances by 4 plus that length
      // even when the note failed to open, which keeps p on the next entry.
      WORD nTable;
      std::memcpy(&nTable, p + 4, 2);
      p += 4 + nTable;
    }
    api().OSMemFree(hBuf);
  } while (nSignal & SIGNAL_MORE_TO_DO);
  api().NIFCloseCollection(hColl);
  return 0;
}

int runDocs(OpenDb& db, const std::vector<std::string>& v) {
  std::string sForm;
  // Without --form every document is listed; with it, the document's Form item is matched against
  // the pattern by wildcardMatch.
  if (v.size() == 4 && v[2] == "--form") sForm = v[3];
  else if (v.size() != 2) return usageError("docs DB [--form FORM]");
  std::vector<NOTEID> vIds;
  api().NSFDbGetNoteIds(db.h, NOTE_CLASS_DOCUMENT, &vIds);
  for (NOTEID id : vIds) {
    NOTEHANDLE h = 0;
    if (api().NSFNoteOpen(db.h, id, 0, &h) != NOERROR) continue;
    std::string sDocForm = itemAsText(api(), h, "Form");
    if (sForm.empty() || wildcardMatch(sDocForm, sForm)) {
      std::printf("0x%X\n", id);
      printItems(h, "  ");
    }
    api().NSFNoteClose(h);
  }
  return 0;
}

// Shared by add, set and unset. add creates a note, sets Form and reads items from v[4]; set and
// unset open the note at v[2] and read from v[3]. The size check of 4 requires at least one item
// or name.
int runEdit(OpenDb& db, const std::vector<std::string>& v) {
  const std::string& sCommand = v[0];
  STATUS s;
  NOTEHANDLE h = 0;
  std::size_t nFirst;
  if (sCommand == "add") {
    if (v.size() < 4 || v[2] != "--form") return usageError("add DB --form FORM ITEM...");
    api().NSFNoteCreate(db.h, &h);
    setText(api(), h, "Form", v[3]);
    nFirst = 4;
  } else {
    NOTEID id = 0;
    if (v.size() < 4 || !parseNoteId(v[2], &id)) return usageError(sCommand + " DB NOTEID ...");
    if ((s = api().NSFNoteOpen(db.h, id, 0, &h)) != NOERROR) return failed("no document " + v[2], s);
    nFirst = 3;
  }
  for (std::size_t i = nFirst; i < v.size(); ++i) {
    std::string sError;
    if (sCommand == "unset") {
      // A missing item only produces a warning; the remaining names are still removed and the note
      // is saved.
      if (api().NSFItemDelete(h, v[i].c_str()) != NOERROR) std::fprintf(stderr, "nsfdb: no item %s\n", v[i].c_str());
    } else if (!applyItem(h, v[i], &sError)) {
      // The first bad ITEM closes the note without saving, so items applied earlier in the same
      // call are lost. The exit code is 2.
      api().NSFNoteClose(h);
      return usageError(sError);
    }
  }
  // The note is saved before its id is read, so for add the id printed below is the one assigned
  // on save. Printed as 0x..., it is accepted back by parseNoteId.
  s = api().NSFNoteUpdate(h, 0);
  NOTEID id = 0;
  api().NSFNoteGetInfo(h, &id, nullptr);
  api().NSFNoteClose(h);
  if (s != NOERROR) return failed("cannot save the document", s);
  if (sCommand == "add") std::printf("0x%X\n", id);
  return 0;
}

int runRemove(OpenDb& db, const std::vector<std::string>& v) {
  STATUS s;
  NOTEID id = 0;
  if (v.size() != 3 || !parseNoteId(v[2], &id)) return usageError("remove DB NOTEID");
  // Removing an id that is already gone fails with exit code 1.
  if ((s = api().NSFNoteDelete(db.h, id, 0)) != NOERROR) return failed("cannot remove " + v[2], s);
  return 0;
}

// The table's order is the order of the help listing. create is the only command that opens no
// database first.
const std::vector<Command>& commands() {
  static const std::vector<Command> kCommands = {
      {"create", "create TEMPLATE DB [--title T]", "create DB from the template TEMPLATE", false, runCreate},
      {"title", "title DB [NEW]", "show or set the database title", true, runTitle},
      {"replica", "replica DB", "show the replica ID", true, runReplica},
      {"views", "views DB", "list the views: title, forms, sort and summary items", true, runViewsOrAgents},
      {"entries", "entries DB VIEW", "list the view's entries in order with their summary items", true, runEntries},
      {"docs", "docs DB [--form FORM]", "list the documents with all their items", true, runDocs},
      {"agents", "agents DB", "list the agents: name, trigger, enabled, implementation", true, runViewsOrAgents},
      {"add", "add DB --form FORM ITEM...", "add a document; prints its note id", true, runEdit},
      {"set", "set DB NOTEID ITEM...", "change items of a document", true, runEdit},
      {"unset", "unset DB NOTEID NAME...", "remove items from a document", true, runEdit},
      {"remove", "remove DB NOTEID", "delete a document", true, runRemove},
  };
  return kCommands;
}

int run(const Command& c, const std::vector<std::string>& v) {
  OpenDb db;
  // Commands that open a database need v[1] and open it before the handler runs. Handlers can
  // therefore use db.h directly, and it is closed when run returns.
  if (c.bOpensDb) {
    if (v.size() < 2) return usageError(std::string(c.pName) + " needs a database");
    const STATUS s = api().NSFDbOpen(v[1].c_str(), &db.h);
    if (s != NOERROR) return failed("cannot open " + v[1], s);
  }
  return c.handler(db, v);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> v(argv + 1, argv + argc);
  if (v.empty()) return usageError("missing command");
  // Help and the command lookup happen before NotesInit, so neither needs the API to start.
  if (v[0] == "--help" || v[0] == "-h" || v[0] == "help") {
    printUsage(stdout);
    return 0;
  }
  const Command* pCommand = nullptr;
  // The lookup keeps the last match; the names in the table are distinct.
  for (const Command& c : commands())
    if (v[0] == c.pName) pCommand = &c;
  if (!pCommand) return usageError("unknown command " + v[0]);
  STATUS s = api().NotesInit();
  if (s != NOERROR) {
    std::fprintf(stderr, "nsfdb: %s\n", statusText(api(), s).c_str());
    return 1;
  }
  int nRc = run(*pCommand, v);
  // NotesTerm runs after run() has returned, so the database in its OpenDb is already closed.
  api().NotesTerm();
  return nRc;
}
