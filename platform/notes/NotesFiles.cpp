// Attachments and the full-text index of a database.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "notes/NotesRuntime.h"
#include "notes/NotesStore.h"

namespace notes {

using namespace store;

namespace store {

// Applies a note's pending attachment changes in name order, since the map is sorted. An entry
// holding data inserts the row or overwrites the stored data of that name, and an empty optional
// deletes the row. The first failing step returns sqlite3_errcode, and later entries are not
// written. An empty map returns SQLITE_OK.
int writePendingFiles(sqlite3* pDb, NOTEID noteId, const std::map<std::string, std::optional<std::string>>& mPending) {
  for (const auto& [sName, oData] : mPending) {
    // The ON CONFLICT target works only if attachments has a unique key or index on (note,name).
    Stmt st(pDb, oData ? "INSERT INTO attachments(note,name,data) VALUES(?,?,?) ON CONFLICT(note,name) DO UPDATE SET "
                         "data=excluded.data"
                       : "DELETE FROM attachments WHERE note=? AND name=?");
    st.bind(1, noteId);
    st.bind(2, sName);
    if (oData) st.bindBlob(3, *oData);
    if (st.step() != SQLITE_DONE) return sqlite3_errcode(pDb);
  }
  return SQLITE_OK;
}

// Any schema object named ftrows counts. FTIndex creates ft and ftrows together, and both drop
// paths remove them together, so ftrows stands for both.
bool hasFullTextIndex(sqlite3* pDb) {
  Stmt st(pDb, "SELECT 1 FROM sqlite_master WHERE name='ftrows'");
  return st.step() == SQLITE_ROW;
}

namespace {

// The ft rows must be deleted first because their rowids are found through ftrows. Deleting ftrows
// first would leave the note's ft rows unreachable but still matchable.
int dropFullTextRows(sqlite3* pDb, NOTEID noteId) {
  Stmt sd(pDb, "DELETE FROM ft WHERE rowid IN (SELECT rowid FROM ftrows WHERE note=?)");
  sd.bind(1, noteId);
  if (sd.step() != SQLITE_DONE) return sqlite3_errcode(pDb);
  Stmt sr(pDb, "DELETE FROM ftrows WHERE note=?");
  sr.bind(1, noteId);
  return sr.step() == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(pDb);
}

}  // namespace

int dropNoteFiles(sqlite3* pDb, NOTEID noteId) {
  Stmt st(pDb, "DELETE FROM attachments WHERE note=?");
  st.bind(1, noteId);
  if (st.step() != SQLITE_DONE) return sqlite3_errcode(pDb);
  // Without the index, the DELETE on ft would fail on a missing table, so this step is skipped and
  // counts as success.
  return hasFullTextIndex(pDb) ? dropFullTextRows(pDb, noteId) : SQLITE_OK;
}

}  // namespace store

namespace {

// Returns true only when read reached end of file (n == 0). A read error gives false even after
// part of the data was appended. An empty file gives true and an empty string.
bool readWholeFile(const std::string& sPath, std::string* pData) {
  const int nFd = ::open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (nFd < 0) return false;
  pData->clear();
  char aBuf[65536];
  ssize_t n;
  while ((n = ::read(nFd, aBuf, sizeof aBuf)) > 0) pData->append(aBuf, static_cast<std::size_t>(n));
  ::close(nFd);
  return n == 0;
}

}  // namespace

// --- attachments ---

STATUS NotesRuntime::NSFNoteAttachFile(NOTEHANDLE hNote, const char* pPathName, const char* pOriginalName) {
  if (!pPathName || !pOriginalName || !*pOriginalName) return ERR_BAD_ARGUMENT;
  std::string sData;
  // The file is read before m_mutex is taken, so disk I/O never holds the lock. Any open or read
  // failure is reported as ERR_NOEXIST.
  if (!readWholeFile(pPathName, &sData)) return ERR_NOEXIST;
  std::lock_guard lock(m_mutex);
  auto it = m_mNotes.find(hNote);
  if (it == m_mNotes.end()) return ERR_INVALID_HANDLE;
  // Nothing reaches the database here. The data waits in the note's pending map and replaces any
  // earlier pending attach or detach of the same name. writePendingFiles is what turns such
  // entries into rows.
  it->second.mPendingFiles[pOriginalName] = std::move(sData);
  return NOERROR;
}

// Merges stored names with the pending map. For example, stored {b, c} with pending {a: data, c:
// detach} gives [b], then [b, a], then sorted [a, b]. A bad handle is reported before a null
// pNames.
STATUS NotesRuntime::NSFNoteAttachmentNames(NOTEHANDLE hNote, std::vector<std::string>* pNames) {
  std::lock_guard lock(m_mutex);
  auto it = m_mNotes.find(hNote);
  if (it == m_mNotes.end()) return ERR_INVALID_HANDLE;
  if (!pNames) return ERR_BAD_ARGUMENT;
  pNames->clear();
  DbState* pDb = db(it->second.hDb);
  if (!pDb) return ERR_INVALID_HANDLE;
  // Id 0 marks a note that was never stored, so there are no rows to read.
  if (it->second.id != 0) {
    Stmt st(pDb->pDb, "SELECT name FROM attachments WHERE note=?");
    st.bind(1, it->second.id);
    while (st.step() == SQLITE_ROW) pNames->push_back(st.colText(0));
  }
  for (const auto& [sName, oData] : it->second.mPendingFiles) {
    auto itName = std::find(pNames->begin(), pNames->end(), sName);
    if (oData && itName == pNames->end()) pNames->push_back(sName);
    if (!oData && itName != pNames->end()) pNames->erase(itName);
  }
  std::sort(pNames->begin(), pNames->end());
  return NOERROR;
}

STATUS NotesRuntime::NSFNoteReadAttachment(NOTEHANDLE hNote, const char* pOriginalName, std::string* pData) {
  if (!pOriginalName || !pData) return ERR_BAD_ARGUMENT;
  std::lock_guard lock(m_mutex);
  auto it = m_mNotes.find(hNote);
  if (it == m_mNotes.end()) return ERR_INVALID_HANDLE;
  // Pending changes win over stored rows: an unsaved attach returns its new data, and an unsaved
  // detach hides the stored one. This check runs even when db() no longer finds the note's
  // database.
  auto itPending = it->second.mPendingFiles.find(pOriginalName);
  if (itPending != it->second.mPendingFiles.end()) {
    if (!itPending->second) return ERR_NOT_FOUND;
    *pData = *itPending->second;
    return NOERROR;
  }
  DbState* pDb = db(it->second.hDb);
  if (!pDb) return ERR_INVALID_HANDLE;
  if (it->second.id == 0) return ERR_NOT_FOUND;
  Stmt st(pDb->pDb, "SELECT data FROM attachments WHERE note=? AND name=?");
  st.bind(1, it->second.id);
  st.bind(2, std::string(pOriginalName));
  const int nRc = st.step();
  if (nRc == SQLITE_DONE) return ERR_NOT_FOUND;
  if (nRc != SQLITE_ROW) return sqliteStatus(nRc);
  *pData = st.colText(0);
  return NOERROR;
}

STATUS NotesRuntime::NSFNoteDetachFile(NOTEHANDLE hNote, const char* pOriginalName) {
  if (!pOriginalName) return ERR_BAD_ARGUMENT;
  std::vector<std::string> vNames;
  std::lock_guard lock(m_mutex);
  // This call locks m_mutex again while it is already held, so m_mutex must allow recursive
  // locking. The call also validates the handle, so only names attached now, whether stored or
  // pending, can be detached.
  STATUS s = NSFNoteAttachmentNames(hNote, &vNames);
  if (s != NOERROR) return s;
  if (std::find(vNames.begin(), vNames.end(), pOriginalName) == vNames.end()) return ERR_NOT_FOUND;
  // The handle was validated above, so operator[] finds the existing note and adds none.
  m_mNotes[hNote].mPendingFiles[pOriginalName] = std::nullopt;
  return NOERROR;
}

// --- full-text index ---

namespace {

// ftrows shares each ft rowid and records the note and item that row came from. The ftrows(note)
// index serves the per-note deletes, and notes_modified serves the modified>? scan. IF NOT EXISTS
// lets every FTIndex run this.
constexpr const char* kFullTextSchema =
    "CREATE VIRTUAL TABLE IF NOT EXISTS ft USING fts5(body, tokenize='unicode61 remove_diacritics 2');"
    "CREATE TABLE IF NOT EXISTS ftrows(rowid INTEGER PRIMARY KEY, note INTEGER NOT NULL, item TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS ftrows_note ON ftrows(note);"
    "CREATE INDEX IF NOT EXISTS notes_modified ON notes(modified);";

// The text an item contributes to the index; false for items not indexed.
bool indexedText(const Item& item, std::string* pText) {
  if (item.sName.empty() || item.sName[0] == '$') return false;
  if (item.nType == TYPE_TEXT) {
    *pText = item.sValue;
    return true;
  }
  if (item.nType == TYPE_TEXT_LIST) {
    pText->clear();
    // List entries are joined with newlines, so ["red", "blue"] becomes "red\nblue".
    const std::vector<std::string> v = decodeTextList(item.sValue.data(), item.sValue.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) *pText += '\n';
      *pText += v[i];
    }
    return true;
  }
  return false;
}

// QUERY as an FTS5 expression: every word (or quoted phrase) as a string,
// so no character of it is read as an operator.
std::string ftsExpression(const std::string& sQuery) {
  std::vector<std::string> vWords;
  std::size_t i = 0;
  while (i < sQuery.size()) {
    if (sQuery[i] == ' ' || sQuery[i] == '\t') {
      ++i;
      continue;
    }
    std::string sWord;
    // A quote starts a phrase that runs to the next quote, or to the end if none follows. Any
    // other word ends at a space or tab.
    if (sQuery[i] == '"') {
      const std::size_t nEnd = sQuery.find('"', i + 1);
      sWord = sQuery.substr(i + 1, nEnd == std::string::npos ? std::string::npos : nEnd - i - 1);
      i = nEnd == std::string::npos ? sQuery.size() : nEnd + 1;
    } else {
      const std::size_t nEnd = sQuery.find_first_of(" \t", i);
      sWord = sQuery.substr(i, nEnd == std::string::npos ? std::string::npos : nEnd - i);
      i = nEnd == std::string::npos ? sQuery.size() : nEnd;
    }
    if (sWord.empty()) continue;
    std::string sQuoted = "\"";
    // Inner quotes are doubled, so the input foo "bar baz" x"y becomes "foo" AND "bar baz" AND
    // "x""y".
    for (char c : sWord) sQuoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    vWords.push_back(sQuoted + "\"");
  }
  std::string s;
  for (const std::string& w : vWords) s += (s.empty() ? "" : " AND ") + w;
  // A query of only blanks gives an empty string, which FTSearch reports as ERR_FT_QUERY.
  return s;
}

}  // namespace

STATUS NotesRuntime::FTIndex(DBHANDLE hDb, WORD nOptions, FT_INDEX_STATS* pStats) {
  std::lock_guard lock(m_mutex);
  DbState* p = db(hDb);
  if (!p) return ERR_INVALID_HANDLE;
  FT_INDEX_STATS stats{};
  // A whole run shares one transaction, and every early return skips the commit.
  Transaction tx(p->pDb);
  if (tx.begun() != SQLITE_OK) return sqliteStatus(tx.begun());
  if (nOptions & FT_INDEX_REINDEX) {
    if (int nRc = exec(p->pDb, "DROP TABLE IF EXISTS ft; DROP TABLE IF EXISTS ftrows;"); nRc != SQLITE_OK)
      return sqliteStatus(nRc);
    setInfo(p->pDb, "ft_stamp", -1);
  }
  // This is checked before kFullTextSchema creates the tables. Without an existing index, nSince
  // is -1, so notes are read regardless of the last run.
  const bool bExisted = store::hasFullTextIndex(p->pDb);
  if (int nRc = exec(p->pDb, kFullTextSchema); nRc != SQLITE_OK) return sqliteStatus(nRc);
  const Ticks nSince = bExisted ? dbTicks(p->pDb, "ft_stamp") : -1;
  Stmt sNotes(p->pDb, "SELECT id, items, modified FROM notes WHERE class=1 AND modified>? ORDER BY id");
  sNotes.bind(1, nSince);
  Stmt sHas(p->pDb, "SELECT 1 FROM ftrows WHERE note=? LIMIT 1");
  Stmt sDropFt(p->pDb, "DELETE FROM ft WHERE rowid IN (SELECT rowid FROM ftrows WHERE note=?)");
  Stmt sDropRows(p->pDb, "DELETE FROM ftrows WHERE note=?");
  Stmt sAddFt(p->pDb, "INSERT INTO ft(body) VALUES(?)");
  Stmt sAddRow(p->pDb, "INSERT INTO ftrows(rowid,note,item) VALUES(?,?,?)");
  // nNewest becomes the highest modified value seen. With a stamp of 100 and notes modified at 150
  // and 120, the next stamp is 150. With no matching note, it stays at nSince.
  Ticks nNewest = nSince;
  int nRc;
  std::vector<Item> vItems;
  std::string sText;
  while ((nRc = sNotes.step()) == SQLITE_ROW) {
    const NOTEID id = static_cast<NOTEID>(sNotes.colInt(0));
    nNewest = std::max<Ticks>(nNewest, sNotes.colInt(2));
    sqlite3_reset(sHas.get());
    sqlite3_bind_int64(sHas.get(), 1, id);
    const bool bHad = sHas.step() == SQLITE_ROW;
    // A changed note's old rows are dropped, ft before ftrows, before it is indexed again.
    if (bHad) {
      for (Stmt* pSt : {&sDropFt, &sDropRows}) {
        sqlite3_reset(pSt->get());
        sqlite3_bind_int64(pSt->get(), 1, id);
        if (pSt->step() != SQLITE_DONE) return sqliteStatus(sqlite3_errcode(p->pDb));
      }
    }
    const std::string sItems = sNotes.colText(1);
    // An undecodable note keeps no index rows and is not counted. nNewest has already passed it,
    // so it is not read again until it changes.
    if (!decodeItems(sItems.data(), sItems.size(), &vItems)) continue;
    for (const Item& item : vItems) {
      if (!indexedText(item, &sText)) continue;
      sqlite3_reset(sAddFt.get());
      sqlite3_bind_text(sAddFt.get(), 1, sText.data(), static_cast<int>(sText.size()), SQLITE_STATIC);
      if (sAddFt.step() != SQLITE_DONE) return sqliteStatus(sqlite3_errcode(p->pDb));
      sqlite3_reset(sAddRow.get());
      // The ftrows row takes the rowid of the ft row just inserted. FTSearch joins on this rowid.
      sqlite3_bind_int64(sAddRow.get(), 1, sqlite3_last_insert_rowid(p->pDb));
      sqlite3_bind_int64(sAddRow.get(), 2, id);
      sqlite3_bind_text(sAddRow.get(), 3, item.sName.data(), static_cast<int>(item.sName.size()), SQLITE_STATIC);
      if (sAddRow.step() != SQLITE_DONE) return sqliteStatus(sqlite3_errcode(p->pDb));
      stats.BytesIndexed += static_cast<DWORD>(sText.size());
    }
    ++(bHad ? stats.DocsUpdated : stats.DocsAdded);
  }
  if (nRc != SQLITE_DONE) return sqliteStatus(nRc);
  setInfo(p->pDb, "ft_stamp", nNewest);
  nRc = tx.commit();
  if (nRc != SQLITE_OK) return sqliteStatus(nRc);
  if (pStats) *pStats = stats;
  return NOERROR;
}

// Dropping both tables and resetting the stamp makes the next FTIndex rebuild from every note.
STATUS NotesRuntime::FTDeleteIndex(DBHANDLE hDb) {
  std::lock_guard lock(m_mutex);
  DbState* p = db(hDb);
  if (!p) return ERR_INVALID_HANDLE;
  Transaction tx(p->pDb);
  if (tx.begun() != SQLITE_OK) return sqliteStatus(tx.begun());
  if (int nRc = exec(p->pDb, "DROP TABLE IF EXISTS ft; DROP TABLE IF EXISTS ftrows;"); nRc != SQLITE_OK)
    return sqliteStatus(nRc);
  setInfo(p->pDb, "ft_stamp", -1);
  return sqliteStatus(tx.commit());
}

STATUS NotesRuntime::FTSearch(DBHANDLE hDb, const char* pQuery, DWORD nLimit, std::vector<FT_MATCH>* pMatches) {
  if (!pQuery || !pMatches) return ERR_BAD_ARGUMENT;
  std::lock_guard lock(m_mutex);
  DbState* p = db(hDb);
  if (!p) return ERR_INVALID_HANDLE;
  // The list is cleared before the checks, so errors return an empty list unless a step fails
  // after rows were added.
  pMatches->clear();
  if (!store::hasFullTextIndex(p->pDb)) return ERR_FT_NOT_INDEXED;
  const std::string sExpression = ftsExpression(pQuery);
  if (sExpression.empty()) return ERR_FT_QUERY;
  // FT_MARK_START and FT_MARK_END, each bound as a one-character string, which highlight() puts
  // around every matched term of body.
  const char aMarks[] = {FT_MARK_START, 0, FT_MARK_END, 0};
  Stmt st(p->pDb,
          "SELECT ftrows.note, ftrows.item, highlight(ft, 0, ?, ?) FROM ft JOIN ftrows ON ftrows.rowid=ft.rowid "
          "WHERE ft MATCH ? ORDER BY ft.rowid DESC LIMIT ?");
  st.bind(1, std::string(&aMarks[0], 1));
  st.bind(2, std::string(&aMarks[2], 1));
  st.bind(3, sExpression);
  // A limit of 0 binds -1, which SQLite reads as no limit.
  st.bind(4, nLimit ? static_cast<std::int64_t>(nLimit) : -1);
  int nRc;
  while ((nRc = st.step()) == SQLITE_ROW)
    pMatches->push_back(FT_MATCH{static_cast<NOTEID>(st.colInt(0)), st.colText(1), st.colText(2)});
  return nRc == SQLITE_DONE ? NOERROR : sqliteStatus(nRc);
}

}  // namespace notes
