// Databases and notes.
#include <cstring>
#include <random>

#include "notes/NotesRuntime.h"
#include "notes/NotesStore.h"

namespace notes {

using namespace store;

// --- databases ---

DbState* NotesRuntime::db(DBHANDLE h) {
  // Looks up an open database handle. It returns nullptr for a handle that was never opened or is
  // already closed. Every caller shown holds m_mutex while it uses the pointer.
  auto it = m_mDb.find(h);
  return it == m_mDb.end() ? nullptr : &it->second;
}

// Only a path that starts with "/" counts as absolute. Anything else is joined to the data folder;
// for example, "mail/a.nsf" with data folder "/data" becomes "/data/mail/a.nsf".
std::string NotesRuntime::resolvePath(const std::string& sPath) {
  if (!sPath.empty() && sPath[0] == '/') return sPath;
  return m_sDataDir + "/" + sPath;
}

// Opens the file read-write without creating it, then accepts it only when its dbinfo table holds
// a format row equal to kFormat. On any failure the connection is closed and pState is left
// untouched, so the caller registers nothing.
STATUS NotesRuntime::openDb(const std::string& sPath, DbState* pState) {
  std::string sFile = resolvePath(sPath);
  if (!fileExists(sFile)) return ERR_NOEXIST;
  sqlite3* pDb = nullptr;
  // There is no SQLITE_OPEN_CREATE, so a file that vanished after the existence check fails here
  // instead of being made empty. NOMUTEX leaves it to the caller not to use the connection from
  // two threads at once, which the callers' m_mutex provides.
  int nRc = sqlite3_open_v2(sFile.c_str(), &pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (nRc != SQLITE_OK) {
    // sqlite3_open_v2 can hand out a connection even when it fails, so that connection is closed
    // before returning.
    sqlite3_close_v2(pDb);
    return sqliteStatus(nRc);
  }
  // Writes by other processes sharing the file make this connection wait up to m_nBusyMs before
  // SQLITE_BUSY is reported.
  sqlite3_busy_timeout(pDb, m_nBusyMs);
  Stmt st(pDb, "SELECT value FROM dbinfo WHERE key='format'");
  // A failed prepare is reported through its own code. Otherwise the single row is stepped.
  nRc = st.prepareResult() != SQLITE_OK ? st.prepareResult() : st.step();
  STATUS s = NOERROR;
  if (nRc == SQLITE_ROW) {
    if (st.colText(0) != kFormat) s = ERR_NOT_NSF;
  } else {
    // The table exists but has no format row: the file is a SQLite file, but not one of these
    // databases.
    s = nRc == SQLITE_DONE ? ERR_NOT_NSF : sqliteStatus(nRc);
  }
  if (s != NOERROR) {
    sqlite3_close_v2(pDb);
    return s;
  }
  // The synchronous setting belongs to the connection, so it is applied on every open.
  exec(pDb, "PRAGMA synchronous=NORMAL");
  // This runs on every open and its result is ignored, so the schema text has to be harmless when
  // the table already exists.
  exec(pDb, kAttachmentSchema);  // databases made before attachments existed gain the table
  pState->pDb = pDb;
  pState->sCanonical = sPath;
  pState->sExpanded = sFile;
  return NOERROR;
}

// Each call gets its own handle and SQLite connection, even for a file that is already open.
STATUS NotesRuntime::NSFDbOpen(const char* pPath, DBHANDLE* phDb) {
  if (!pPath || !phDb) return ERR_BAD_ARGUMENT;
  std::lock_guard lock(m_mutex);
  if (m_nInitCount == 0) return ERR_NOT_INITIALIZED;
  DbState d;
  STATUS s = openDb(pPath, &d);
  if (s != NOERROR) return s;
  // One counter serves both database and note handles, so a handle value is never reused between
  // m_mDb and m_mNotes.
  DBHANDLE h = m_nNextHandle++;
  m_mDb.emplace(h, d);
  *phDb = h;
  return NOERROR;
}

// Note handles opened on this database stay in m_mNotes. A later NSFNoteUpdate on them answers
// ERR_INVALID_HANDLE, because db() no longer finds their database.
STATUS NotesRuntime::NSFDbClose(DBHANDLE hDb) {
  std::lock_guard lock(m_mutex);
  DbState* p = db(hDb);
  if (!p) return ERR_INVALID_HANDLE;
  sqlite3_close_v2(p->pDb);
  m_mDb.erase(hDb);
  return NOERROR;
}

STATUS NotesRuntime::NSFDbCreate(const char* pPath, const char* pTitle) {
  if (!pPath) return ERR_BAD_ARGUMENT;
  std::lock_guard lock(m_mutex);
  if (m_nInitCount == 0) return ERR_NOT_INITIALIZED;
  std::string sFile = resolvePath(pPath);
  // Any existing file at the path, whatever its content, makes this ERR_EXISTS.
  if (::access(sFile.c_str(), F_OK) == 0) return ERR_EXISTS;
  sqlite3* pDb = nullptr;
  int nRc = sqlite3_open_v2(sFile.c_str(), &pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr);
  // The dbinfo rows are written only once the schema exists.
  if (nRc == SQLITE_OK) nRc = exec(pDb, kSchema);
  if (nRc == SQLITE_OK) {
    Ticks t = nowTicks();
    std::random_device rd;
    DBREPLICAINFO info{};
    info.ID = ticksToTimeDate(t);
    info.ID.Innards[0] ^= rd() & 0xFFFF;  // two databases created in one tick still differ
    // Keeps the low 24 bits of the second word and puts 7 random bits in bits 24 to 30, leaving
    // the top bit clear.
    info.ID.Innards[1] = (info.ID.Innards[1] & 0x00FFFFFF) | ((rd() & 0x7F) << 24);
    Stmt st(pDb, "INSERT INTO dbinfo(key,value) VALUES('format',?)");
    st.bind(1, std::string(kFormat));
    st.step();
    setInfoBlob(pDb, "title", pTitle ? pTitle : "");
    setInfoBlob(pDb, "replica", std::string(reinterpret_cast<const char*>(&info), sizeof info));
    setInfo(pDb, "data_modified", t);
    setInfo(pDb, "design_modified", t);
    // Note ids start at 4 and grow in steps of 4, both in writeNote and in DesignReplace.
    setInfo(pDb, "next_id", 4);
  }
  sqlite3_close_v2(pDb);
  // On failure the half-made file is removed, so that a retry does not run into ERR_EXISTS.
  if (nRc != SQLITE_OK) {
    ::unlink(sFile.c_str());
    // A code that sqliteStatus maps to ERR_NOT_NSF is reported as ERR_DB_IO here, because the file
    // was being made by this call.
    return sqliteStatus(nRc) == ERR_NOT_NSF ? ERR_DB_IO : sqliteStatus(nRc);
  }
  return NOERROR;
}

// The public methods called below lock m_mutex again while it is already held, so m_mutex has to
// be recursive. Holding it for the whole sequence keeps other threads from seeing the new database
// half designed.
STATUS NotesRuntime::NSFDbCreateFromTemplate(const char* pTemplatePath, const char* pPath, bool bInherit) {
  std::lock_guard lock(m_mutex);
  DBHANDLE hTemplate = 0, hDb = 0;
  STATUS s = NSFDbOpen(pTemplatePath, &hTemplate);
  if (s != NOERROR) return s;
  std::string sTitle;
  // The new database takes the template's title. A failed read leaves the title empty.
  NSFDbTitleGet(hTemplate, &sTitle);
  s = NSFDbCreate(pPath, sTitle.c_str());
  if (s == NOERROR) s = NSFDbOpen(pPath, &hDb);
  if (s == NOERROR) s = DesignReplace(hTemplate, hDb, 0, 0, nullptr, nullptr);
  if (s == NOERROR && bInherit) setInfoBlob(db(hDb)->pDb, "inherit_from", pTemplatePath);
  // hDb stays 0 when the create or the open failed, so only a database that was actually opened is
  // closed.
  if (hDb) NSFDbClose(hDb);
  NSFDbClose(hTemplate);
  return s;
}

STATUS NotesRuntime::NSFDbTitleGet(DBHANDLE hDb, std::string* pTitle) {
  std::lock_guard lock(m_mutex);
  DbState* p = db(hDb);
  if (!p) return ERR_INVALID_HANDLE;
  if (pTitle) *pTitle = infoBlob(p->pDb, "title");
  return NOERROR;
}

STATUS NotesRuntime::NSFDbTitleSet(DBHANDLE hDb, const char* pTitle) {
  std::lock_guard lock(m_mutex);
  DbState* p = db(hDb);
  if (!p) return ERR_INVALID_HANDLE;
  Transaction tx(p->pDb);
  if (tx.begun() != SQLITE_OK) return sqliteStatus(tx.begun());
  setInfoBlob(p->pDb, "title", pTitle ? pTitle : "");
  // A title change counts as a design change, so NSFDbModifiedTime's second time moves with it.
  setInfo(p->pDb, "design_modified", nextStamp(p->pDb));
  return sqliteStatus(tx.commit());
}

STATUS NotesRuntime::NSFDbPathGet(DBHANDLE hDb, std::string* pCanonical, std::string* pExpanded) {
  std::lock_guard lock(m_mutex);
  DbState* p = db(hDb);
  if (!p) return ERR_INVALID_HANDLE;
  if (pCanonical) *pCanonical = p->sCanonical;
  if (pExpanded) *pExpanded = p->sExpanded;
  return NOERROR;
}

// Both rows come from one query. An output whose row is missing is left as the caller passed it.
STATUS NotesRuntime::NSFDbModifiedTime(DBHANDLE hDb, TIMEDATE* pDataModified, TIMEDATE* pNonDataModified) {
  std::lock_guard lock(m_mutex);
  DbState* p = db(hDb);
  if (!p) return ERR_INVALID_HANDLE;
  Stmt st(p->pDb, "SELECT key, value FROM dbinfo WHERE key IN ('data_modified','design_modified')");
  int nRc;
  while ((nRc = st.step()) == SQLITE_ROW) {
    TIMEDATE td = ticksToTimeDate(st.colInt(1));
    if (st.colText(0) == "data_modified") {
      if (pDataModified) *pDataModified = td;
    } else if (pNonDataModified) {
      *pNonDataModified = td;
    }
  }
  return sqliteStatus(nRc);
}

// The replica row holds the raw bytes of DBREPLICAINFO in host layout. Any other length is taken
// as a foreign file.
STATUS NotesRuntime::NSFDbReplicaInfoGet(DBHANDLE hDb, DBREPLICAINFO* pInfo) {
  std::lock_guard lock(m_mutex);
  DbState* p = db(hDb);
  if (!p) return ERR_INVALID_HANDLE;
  if (!pInfo) return ERR_BAD_ARGUMENT;
  std::string s = infoBlob(p->pDb, "replica");
  if (s.size() != sizeof(DBREPLICAINFO)) return ERR_NOT_NSF;
  std::memcpy(pInfo, s.data(), sizeof(DBREPLICAINFO));
  return NOERROR;
}

STATUS NotesRuntime::NSFDbReplicaInfoSet(DBHANDLE hDb, const DBREPLICAINFO* pInfo) {
  std::lock_guard lock(m_mutex);
  DbState* p = db(hDb);
  if (!p) return ERR_INVALID_HANDLE;
  if (!pInfo) return ERR_BAD_ARGUMENT;
  Transaction tx(p->pDb);
  if (tx.begun() != SQLITE_OK) return sqliteStatus(tx.begun());
  setInfoBlob(p->pDb, "replica", std::string(reinterpret_cast<const char*>(pInfo), sizeof(DBREPLICAINFO)));
  return sqliteStatus(tx.commit());
}

// A note is signed when its class shares any bit with the mask; for example, mask 0x208 covers
// class 8 and class 0x200. Only a flag is set, and DesignReplace clears it again for the notes it
// rewrites.
STATUS NotesRuntime::NSFDbSign(DBHANDLE hDb, WORD nNoteClassMask) {
  std::lock_guard lock(m_mutex);
  DbState* p = db(hDb);
  if (!p) return ERR_INVALID_HANDLE;
  Stmt st(p->pDb, "UPDATE notes SET signed=1 WHERE (class & ?) != 0");
  st.bind(1, nNoteClassMask);
  return sqliteStatus(st.step());
}

STATUS NotesRuntime::DesignReplace(DBHANDLE hTemplateDb, DBHANDLE hDb, DWORD, DWORD, void*, void*) {
  std::lock_guard lock(m_mutex);
  DbState* pTemplate = db(hTemplateDb);
  DbState* pDb = db(hDb);
  if (!pTemplate || !pDb) return ERR_INVALID_HANDLE;
  std::vector<std::pair<std::int64_t, std::string>> vDesign;  // class, items
  {
    // Design notes are read whole into memory before the target's transaction begins, and class 1
    // is left out.
    Stmt st(pTemplate->pDb, "SELECT class, items FROM notes WHERE class != 1 ORDER BY id");
    int nRc;
    while ((nRc = st.step()) == SQLITE_ROW) vDesign.emplace_back(st.colInt(0), st.colText(1));
    if (nRc != SQLITE_DONE) return sqliteStatus(nRc);
  }
  Transaction tx(pDb->pDb);
  if (tx.begun() != SQLITE_OK) return sqliteStatus(tx.begun());
  // One stamp serves every rewritten note, every view time and the design time.
  Ticks t = nextStamp(pDb->pDb);
  // A design note that the database already has (same class and title)
  // keeps its note id, so a view that a running process holds open stays
  // valid across a design refresh; the others are replaced.
  std::map<std::pair<std::int64_t, std::string>, std::int64_t> mExisting;
  {
    // Titles are lowercased for the key, so "Main View" in the template matches "main view" here.
    Stmt st(pDb->pDb, "SELECT id, class, title FROM notes WHERE class != 1");
    while (st.step() == SQLITE_ROW) mExisting.emplace(std::make_pair(st.colInt(1), lowerAscii(st.colText(2))), st.colInt(0));
  }
  // New ids continue from next_id in steps of 4 and are written back after the loop.
  std::int64_t nNext = dbTicks(pDb->pDb, "next_id");
  for (auto& [nClass, sItems] : vDesign) {
    std::vector<Item> vItems;
    decodeItems(sItems.data(), sItems.size(), &vItems);
    std::string sTitle = titleOf(vItems);
    auto it = mExisting.find(std::make_pair(nClass, lowerAscii(sTitle)));
    std::int64_t nId = nNext;
    // Erasing the match means that only design notes missing from the template are left in
    // mExisting. A second template note with the same class and title gets a new id instead.
    if (it != mExisting.end()) {
      nId = it->second;
      mExisting.erase(it);
    } else {
      nNext += 4;
    }
    // The upsert overwrites a reused id in place and clears its signed flag, since its content may
    // have changed.
    Stmt st(pDb->pDb,
            "INSERT INTO notes(id,class,form,title,modified,items) VALUES(?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET "
            "class=excluded.class, form=excluded.form, title=excluded.title, modified=excluded.modified, "
            "items=excluded.items, signed=0");
    st.bind(1, nId);
    st.bind(2, nClass);
    st.bind(3, formOf(vItems));
    st.bind(4, sTitle);
    st.bind(5, t);
    st.bindBlob(6, sItems);
    int nRc = st.step();
    if (nRc != SQLITE_DONE) return sqliteStatus(nRc);
    // Each view written here gets its viewtime row created or moved to t.
    if (nClass == NOTE_CLASS_VIEW) {
      Stmt sv(pDb->pDb, "INSERT INTO viewtime(id, modified) VALUES(?,?) ON CONFLICT(id) DO UPDATE SET modified=excluded.modified");
      sv.bind(1, nId);
      sv.bind(2, t);
      sv.step();
    }
  }
  for (auto& [key, nId] : mExisting) {  // design notes the template no longer has
    (void)key;
    // Both the note and its view time are removed; for a non-view, the second delete matches
    // nothing.
    for (const char* pSql : {"DELETE FROM notes WHERE id=?", "DELETE FROM viewtime WHERE id=?"}) {
      Stmt sd(pDb->pDb, pSql);
      sd.bind(1, nId);
      sd.step();
    }
  }
  setInfo(pDb->pDb, "next_id", nNext);
  setInfo(pDb->pDb, "design_modified", t);
  return sqliteStatus(tx.commit());
}

STATUS NotesRuntime::NSFDbGetNoteIds(DBHANDLE hDb, WORD nNoteClassMask, std::vector<NOTEID>* pIds) {
  std::lock_guard lock(m_mutex);
  DbState* p = db(hDb);
  if (!p) return ERR_INVALID_HANDLE;
  if (!pIds) return ERR_BAD_ARGUMENT;
  pIds->clear();
  // A mask of 0 matches no class and yields an empty list.
  Stmt st(p->pDb, "SELECT id FROM notes WHERE (class & ?) != 0 ORDER BY id");
  st.bind(1, nNoteClassMask);
  int nRc;
  while ((nRc = st.step()) == SQLITE_ROW) pIds->push_back(static_cast<NOTEID>(st.colInt(0)));
  return sqliteStatus(nRc);
}

// --- notes ---

STATUS NotesRuntime::NSFNoteCreate(DBHANDLE hDb, NOTEHANDLE* phNote) {
  std::lock_guard lock(m_mutex);
  if (!db(hDb)) return ERR_INVALID_HANDLE;
  if (!phNote) return ERR_BAD_ARGUMENT;
  NOTEHANDLE h = m_nNextHandle++;
  // A new note exists only in memory, as a document with id 0, until NSFNoteUpdate stores it.
  m_mNotes[h] = NoteState{hDb, 0, NOTE_CLASS_DOCUMENT, {}, {}, {}};
  *phNote = h;
  return NOERROR;
}

STATUS NotesRuntime::NSFNoteOpen(DBHANDLE hDb, NOTEID noteId, WORD, NOTEHANDLE* phNote) {
  std::lock_guard lock(m_mutex);
  DbState* p = db(hDb);
  if (!p) return ERR_INVALID_HANDLE;
  if (!phNote) return ERR_BAD_ARGUMENT;
  Stmt st(p->pDb, "SELECT class, items FROM notes WHERE id=?");
  st.bind(1, noteId);
  int nRc = st.step();
  if (nRc == SQLITE_DONE) return ERR_NOT_FOUND;
  if (nRc != SQLITE_ROW) return sqliteStatus(nRc);
  // Open flags are ignored. An items blob that does not decode is treated as a damaged database.
  NoteState n{hDb, noteId, static_cast<WORD>(st.colInt(0)), {}, {}, {}};
  std::string sItems = st.colText(1);
  if (!decodeItems(sItems.data(), sItems.size(), &n.vItems)) return ERR_NOT_NSF;
  // The form at open time is remembered, so that an update that changes the form still touches the
  // views that showed the old form.
  n.sOldForm = formOf(n.vItems);
  NOTEHANDLE h = m_nNextHandle++;
  m_mNotes.emplace(h, std::move(n));
  *phNote = h;
  return NOERROR;
}

// Stores a note and moves the times: the database's data time for documents
// (its design time for design notes), and the time of every view that shows
// the note under its old or its new form.
STATUS NotesRuntime::writeNote(DbState& rDb, NoteState& rNote) {
  Transaction tx(rDb.pDb);
  if (tx.begun() != SQLITE_OK) return sqliteStatus(tx.begun());
  Ticks t = nextStamp(rDb.pDb);
  // Id 0 marks a note never stored. The id is taken inside the transaction, and every failure
  // before the commit resets a new note's id to 0, so the next update allocates again.
  bool bNew = rNote.id == 0;
  if (bNew) {
    rNote.id = static_cast<NOTEID>(dbTicks(rDb.pDb, "next_id"));
    setInfo(rDb.pDb, "next_id", rNote.id + 4);
  }
  std::string sForm = formOf(rNote.vItems);
  if (rNote.nClass == NOTE_CLASS_DOCUMENT) {
    // A document whose summary data a view could not carry is refused, as
    // the server refuses summary data over its limit: stored, it would
    // leave that view unable to open or update.
    Stmt sv(rDb.pDb, "SELECT items FROM notes WHERE class=8");
    int nRcView;
    while ((nRcView = sv.step()) == SQLITE_ROW) {
      std::vector<Item> vView;
      std::string s = sv.colText(0);
      decodeItems(s.data(), s.size(), &vView);
      const ViewDef d = viewDefOf(vView);
      // The check runs only for documents, against every view selecting the note's form. The limit
      // is the 16-bit length of a summary buffer, so a summary of 70000 bytes for such a view is
      // refused before anything is written.
      if (viewSelectsForm(d, sForm) && summarySize(d, rNote.vItems) > 0xFFFF) {
        if (bNew) rNote.id = 0;
        return ERR_SUMMARY_TOO_LARGE;
      }
    }
  }
  Stmt st(rDb.pDb,
          "INSERT INTO notes(id,class,form,title,modified,items) VALUES(?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET "
          "class=excluded.class, form=excluded.form, title=excluded.title, modified=excluded.modified, "
          "items=excluded.items");
  st.bind(1, rNote.id);
  st.bind(2, rNote.nClass);
  st.bind(3, sForm);
  st.bind(4, titleOf(rNote.vItems));
  st.bind(5, t);
  st.bindBlob(6, encodeItems(rNote.vItems));
  int nRc = st.step();
  if (nRc != SQLITE_DONE) {
    if (bNew) rNote.id = 0;
    return sqliteStatus(nRc);
  }
  // Attachments queued by NSFNoteAttachFile or NSFNoteDetachFile are stored in the same
  // transaction as the note.
  if ((nRc = writePendingFiles(rDb.pDb, rNote.id, rNote.mPendingFiles)) != SQLITE_OK) {
    if (bNew) rNote.id = 0;
    return sqliteStatus(nRc);
  }
  if (rNote.nClass == NOTE_CLASS_DOCUMENT) {
    Stmt sv(rDb.pDb, "SELECT id, items FROM notes WHERE class=8");
    std::vector<NOTEID> vTouched;
    while ((nRc = sv.step()) == SQLITE_ROW) {
      std::vector<Item> vItems;
      std::string s = sv.colText(1);
      decodeItems(s.data(), s.size(), &vItems);
      ViewDef d = viewDefOf(vItems);
      // A document moved from form "Memo" to "Reply" touches the views of both forms, so a view
      // that loses it also sees a change. A new note has no old form.
      if (viewSelectsForm(d, sForm) || (!bNew && viewSelectsForm(d, rNote.sOldForm)))
        vTouched.push_back(static_cast<NOTEID>(sv.colInt(0)));
    }
    for (NOTEID v : vTouched) {
      Stmt su(rDb.pDb, "UPDATE viewtime SET modified=? WHERE id=?");
      su.bind(1, t);
      su.bind(2, v);
      su.step();
    }
    setInfo(rDb.pDb, "data_modified", t);
  } else {
    // A stored view note gets or refreshes its own viewtime row.
    if (rNote.nClass == NOTE_CLASS_VIEW) {
      Stmt su(rDb.pDb, "INSERT INTO viewtime(id,modified) VALUES(?,?) ON CONFLICT(id) DO UPDATE SET modified=excluded.modified");
      su.bind(1, rNote.id);
      su.bind(2, t);
      su.step();
    }
    setInfo(rDb.pDb, "design_modified", t);
  }
  nRc = tx.commit();
  if (nRc != SQLITE_OK) {
    if (bNew) rNote.id = 0;
    return sqliteStatus(nRc);
  }
  // The old form and the pending files change only after a successful commit. On failure the
  // pending files stay for the next update.
  rNote.sOldForm = sForm;
  rNote.mPendingFiles.clear();
  return NOERROR;
}

STATUS NotesRuntime::NSFNoteUpdate(NOTEHANDLE hNote, WORD) {
  std::lock_guard lock(m_mutex);
  auto it = m_mNotes.find(hNote);
  if (it == m_mNotes.end()) return ERR_INVALID_HANDLE;
  // A note whose database handle was closed can no longer be stored.
  DbState* p = db(it->second.hDb);
  if (!p) return ERR_INVALID_HANDLE;
  return writeNote(*p, it->second);
}

// Unsaved item changes and pending attachments are dropped with the handle.
STATUS NotesRuntime::NSFNoteClose(NOTEHANDLE hNote) {
  std::lock_guard lock(m_mutex);
  return m_mNotes.erase(hNote) ? NOERROR : ERR_INVALID_HANDLE;
}

STATUS NotesRuntime::NSFNoteDelete(DBHANDLE hDb, NOTEID noteId, WORD) {
  std::lock_guard lock(m_mutex);
  DbState* p = db(hDb);
  if (!p) return ERR_INVALID_HANDLE;
  NOTEHANDLE hNote = 0;
  // The note is opened through the public call, re-locking m_mutex, only to learn its class and
  // form; an unknown id answers ERR_NOT_FOUND.
  STATUS s = NSFNoteOpen(hDb, noteId, 0, &hNote);
  if (s != NOERROR) return s;
  // The state is copied before the temporary handle is erased, because the reference would dangle
  // after the erase.
  NoteState n = m_mNotes[hNote];
  m_mNotes.erase(hNote);
  Transaction tx(p->pDb);
  if (tx.begun() != SQLITE_OK) return sqliteStatus(tx.begun());
  Ticks t = nextStamp(p->pDb);
  Stmt st(p->pDb, "DELETE FROM notes WHERE id=?");
  st.bind(1, noteId);
  int nRc = st.step();
  if (nRc != SQLITE_DONE) return sqliteStatus(nRc);
  // The note's attachments go in the same transaction.
  if ((nRc = dropNoteFiles(p->pDb, noteId)) != SQLITE_OK) return sqliteStatus(nRc);
  if (n.nClass == NOTE_CLASS_DOCUMENT) {
    Stmt sv(p->pDb, "SELECT id, items FROM notes WHERE class=8");
    std::vector<NOTEID> vTouched;
    while (sv.step() == SQLITE_ROW) {
      std::vector<Item> vItems;
      std::string sItems = sv.colText(1);
      decodeItems(sItems.data(), sItems.size(), &vItems);
      // Only the views that selected the deleted document's form get their time moved.
      if (viewSelectsForm(viewDefOf(vItems), n.sOldForm)) vTouched.push_back(static_cast<NOTEID>(sv.colInt(0)));
    }
    for (NOTEID v : vTouched) {
      Stmt su(p->pDb, "UPDATE viewtime SET modified=? WHERE id=?");
      su.bind(1, t);
      su.bind(2, v);
      su.step();
    }
    setInfo(p->pDb, "data_modified", t);
  } else {
    // Deleting a design note also removes its view time, which matches nothing for a non-view.
    Stmt sd(p->pDb, "DELETE FROM viewtime WHERE id=?");
    sd.bind(1, noteId);
    sd.step();
    setInfo(p->pDb, "design_modified", t);
  }
  return sqliteStatus(tx.commit());
}

STATUS NotesRuntime::NSFNoteGetInfo(NOTEHANDLE hNote, NOTEID* pNoteId, WORD* pNoteClass) {
  std::lock_guard lock(m_mutex);
  auto it = m_mNotes.find(hNote);
  if (it == m_mNotes.end()) return ERR_INVALID_HANDLE;
  if (pNoteId) *pNoteId = it->second.id;
  if (pNoteClass) *pNoteClass = it->second.nClass;
  return NOERROR;
}

STATUS NotesRuntime::NSFNoteSetClass(NOTEHANDLE hNote, WORD nNoteClass) {
  std::lock_guard lock(m_mutex);
  auto it = m_mNotes.find(hNote);
  if (it == m_mNotes.end()) return ERR_INVALID_HANDLE;
  it->second.nClass = nNoteClass;
  return NOERROR;
}

STATUS NotesRuntime::NSFItemSetValue(NOTEHANDLE hNote, const char* pName, WORD nType, const void* pValue, DWORD nLen) {
  std::lock_guard lock(m_mutex);
  auto it = m_mNotes.find(hNote);
  if (it == m_mNotes.end()) return ERR_INVALID_HANDLE;
  // Empty names and values over 0xFFF0 bytes are refused. The change stays in memory until
  // NSFNoteUpdate.
  if (!pName || !*pName || (!pValue && nLen) || nLen > 0xFFF0) return ERR_BAD_ARGUMENT;
  std::string sValue(static_cast<const char*>(pValue), nLen);
  // A same-named item, case ignored, keeps its place in the list and only takes the new type and
  // value. A new name is appended at the end.
  for (Item& item : it->second.vItems) {
    if (equalsNoCase(item.sName, pName)) {
      item.nType = nType;
      item.sValue = std::move(sValue);
      return NOERROR;
    }
  }
  it->second.vItems.push_back(Item{pName, nType, std::move(sValue)});
  return NOERROR;
}

STATUS NotesRuntime::NSFItemGetValue(NOTEHANDLE hNote, const char* pName, WORD* pType, std::string* pValue) {
  std::lock_guard lock(m_mutex);
  auto it = m_mNotes.find(hNote);
  if (it == m_mNotes.end()) return ERR_INVALID_HANDLE;
  // A null name is looked up as an empty name.
  const Item* p = findItem(it->second.vItems, pName ? pName : "");
  if (!p) return ERR_ITEM_NOT_FOUND;
  if (pType) *pType = p->nType;
  if (pValue) *pValue = p->sValue;
  return NOERROR;
}

STATUS NotesRuntime::NSFItemDelete(NOTEHANDLE hNote, const char* pName) {
  std::lock_guard lock(m_mutex);
  auto it = m_mNotes.find(hNote);
  if (it == m_mNotes.end()) return ERR_INVALID_HANDLE;
  auto& v = it->second.vItems;
  // Every item with that name is removed, case ignored. Nothing removed answers
  // ERR_ITEM_NOT_FOUND.
  auto n = std::erase_if(v, [&](const Item& item) { return equalsNoCase(item.sName, pName ? pName : ""); });
  return n ? NOERROR : ERR_ITEM_NOT_FOUND;
}

STATUS NotesRuntime::NSFItemNames(NOTEHANDLE hNote, std::vector<std::string>* pNames) {
  std::lock_guard lock(m_mutex);
  auto it = m_mNotes.find(hNote);
  if (it == m_mNotes.end()) return ERR_INVALID_HANDLE;
  if (pNames) {
    pNames->clear();
    // Names come in the note's item order: stored items first, then those added since.
    for (const Item& item : it->second.vItems) pNames->push_back(item.sName);
  }
  return NOERROR;
}


}  // namespace notes
