// The SQLite store behind one database, as the runtime's database, note and
// view code share it: the info table and its stamps, write transactions and
// the view definitions kept in design notes (internal to libnotesapi).
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "notes/NotesRuntime.h"

namespace notes::store {

inline constexpr const char* kFormat = "parlantis-nsf/1";

inline std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

inline bool fileExists(const std::string& sPath) {
  struct stat st{};
  return ::stat(sPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

inline Ticks dbTicks(sqlite3* pDb, const char* pKey) {
  Stmt st(pDb, "SELECT value FROM dbinfo WHERE key=?");
  st.bind(1, std::string(pKey));
  return st.step() == SQLITE_ROW ? st.colInt(0) : 0;
}

inline void setInfo(sqlite3* pDb, const char* pKey, std::int64_t nValue) {
  Stmt st(pDb, "INSERT INTO dbinfo(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  st.bind(1, std::string(pKey));
  st.bind(2, nValue);
  st.step();
}

inline void setInfoBlob(sqlite3* pDb, const char* pKey, const std::string& sValue) {
  Stmt st(pDb, "INSERT INTO dbinfo(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  st.bind(1, std::string(pKey));
  st.bindBlob(2, sValue);
  st.step();
}

inline std::string infoBlob(sqlite3* pDb, const char* pKey) {
  Stmt st(pDb, "SELECT value FROM dbinfo WHERE key=?");
  st.bind(1, std::string(pKey));
  return st.step() == SQLITE_ROW ? st.colText(0) : std::string();
}

// A stamp later than every stamp the database gave out, so two changes in
// the same hundredth still read as different times.
inline Ticks nextStamp(sqlite3* pDb) {
  return std::max(nowTicks(), std::max(dbTicks(pDb, "data_modified"), dbTicks(pDb, "design_modified")) + 1);
}

inline int exec(sqlite3* pDb, const char* pSql) { return sqlite3_exec(pDb, pSql, nullptr, nullptr, nullptr); }

// A write transaction that rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* pDb) : m_pDb(pDb), m_nRc(exec(pDb, "BEGIN IMMEDIATE")) {}
  ~Transaction() {
    if (m_nRc == SQLITE_OK && !m_bDone) exec(m_pDb, "ROLLBACK");
  }
  int begun() const { return m_nRc; }
  int commit() {
    m_bDone = true;
    return exec(m_pDb, "COMMIT");
  }

 private:
  sqlite3* m_pDb;
  int m_nRc;
  bool m_bDone = false;
};

struct ViewDef {
  std::vector<std::string> vForms, vSort, vSummary;
};

inline ViewDef viewDefOf(const std::vector<Item>& vItems) {
  ViewDef d;
  if (const Item* p = findItem(vItems, "$FormSelection")) d.vForms = itemTexts(*p);
  if (const Item* p = findItem(vItems, "$Sort")) d.vSort = itemTexts(*p);
  if (const Item* p = findItem(vItems, "$Summary")) d.vSummary = itemTexts(*p);
  return d;
}

inline bool viewSelectsForm(const ViewDef& d, const std::string& sForm) {
  if (d.vForms.empty()) return true;
  for (const std::string& f : d.vForms)
    if (equalsNoCase(f, sForm)) return true;
  return false;
}

// Bytes of the summary table a view entry of this document would carry:
// the header, then per summary item present its header, name, type word and
// value. A view entry holds at most 0xFFFF bytes.
inline std::size_t summarySize(const ViewDef& d, const std::vector<Item>& vItems) {
  std::size_t nSize = 4;  // ITEM_TABLE
  for (const std::string& sName : d.vSummary)
    if (const Item* p = findItem(vItems, sName)) nSize += 4 + p->sName.size() + 2 + p->sValue.size();
  return nSize;
}

inline std::string formOf(const std::vector<Item>& vItems) {
  const Item* p = findItem(vItems, "Form");
  return p && p->nType == TYPE_TEXT ? p->sValue : std::string();
}

inline std::string titleOf(const std::vector<Item>& vItems) {
  const Item* p = findItem(vItems, "$TITLE");
  return p && p->nType == TYPE_TEXT ? p->sValue : std::string();
}

inline const char* const kSchema =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE dbinfo(key TEXT PRIMARY KEY, value);"
    "CREATE TABLE notes(id INTEGER PRIMARY KEY, class INTEGER NOT NULL, form TEXT COLLATE NOCASE,"
    " title TEXT COLLATE NOCASE, modified INTEGER NOT NULL, signed INTEGER NOT NULL DEFAULT 0, items BLOB NOT NULL);"
    "CREATE INDEX notes_class_form ON notes(class, form);"
    "CREATE TABLE viewtime(id INTEGER PRIMARY KEY, modified INTEGER NOT NULL);";

// Attachments live beside the notes, one row per file, so a note's items
// stay small however large its files are.
inline constexpr const char* kAttachmentSchema =
    "CREATE TABLE IF NOT EXISTS attachments(note INTEGER NOT NULL, name TEXT NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY(note, name));";

// Stores a note's attachment changes (inside the note's transaction).
int writePendingFiles(sqlite3* pDb, NOTEID noteId,
                      const std::map<std::string, std::optional<std::string>>& mPending);
// Drops the attachments and full-text entries of a deleted note (inside
// the deletion's transaction).
int dropNoteFiles(sqlite3* pDb, NOTEID noteId);
// Whether the database has a full-text index.
bool hasFullTextIndex(sqlite3* pDb);

}  // namespace notes::store
