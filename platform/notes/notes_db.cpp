// Runtime start-up, notes.ini, databases, notes, views and agents.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "notes/notes_runtime.h"

namespace notes {

namespace {

// Format tag that NSFDbCreate writes under the dbinfo key 'format'. openDb refuses any file whose
// tag differs or is missing, and returns ERR_NOT_NSF for it.
constexpr const char* kFormat = "parlantis-nsf/1";

// Strips spaces, tabs, CR and LF from both ends. An empty or all-blank string gives "", e.g. "
// Directory \r" gives "Directory".
std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// True only for an existing regular file. A directory, a missing path or a failed stat all give
// false.
bool fileExists(const std::string& sPath) {
  struct stat st{};
  return ::stat(sPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Directory part of a path: "/a/b/notes.ini" gives "/a/b", "/notes.ini" gives "/", and "notes.ini"
// with no slash gives ".".
std::string folderOf(const std::string& sPath) {
  std::size_t n = sPath.rfind('/');
  return n == std::string::npos ? "." : (n == 0 ? "/" : sPath.substr(0, n));
}

// Puts the current working directory in front of a relative path without normalising ".." or ".";
// if getcwd fails the path comes back unchanged.
std::string absolute(const std::string& sPath) {
  if (!sPath.empty() && sPath[0] == '/') return sPath;
  char aCwd[PATH_MAX];
  if (!::getcwd(aCwd, sizeof aCwd)) return sPath;
  return std::string(aCwd) + "/" + sPath;
}

// Reads an integer dbinfo value. A missing key gives 0, so nextStamp treats an unset time as the
// earliest possible.
Ticks dbTicks(sqlite3* pDb, const char* pKey) {
  Stmt st(pDb, "SELECT value FROM dbinfo WHERE key=?");
  st.bind(1, std::string(pKey));
  return st.step() == SQLITE_ROW ? st.colInt(0) : 0;
}

// Upsert, so setting an existing key replaces its value instead of failing on the primary key.
void setInfo(sqlite3* pDb, const char* pKey, std::int64_t nValue) {
  Stmt st(pDb, "INSERT INTO dbinfo(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  st.bind(1, std::string(pKey));
  st.bind(2, nValue);
  st.step();
}

// Same upsert as setInfo but binds the value as a blob; title, replica and inherit_from are stored
// this way.
void setInfoBlob(sqlite3* pDb, const char* pKey, const std::string& sValue) {
  Stmt st(pDb, "INSERT INTO dbinfo(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  st.bind(1, std::string(pKey));
  st.bindBlob(2, sValue);
  st.step();
}

// A missing key gives an empty string, which NSFDbTitleGet passes on as an empty title.
std::string infoBlob(sqlite3* pDb, const char* pKey) {
  Stmt st(pDb, "SELECT value FROM dbinfo WHERE key=?");
  st.bind(1, std::string(pKey));
  return st.step() == SQLITE_ROW ? st.colText(0) : std::string();
}

// A stamp later than every stamp the database gave out, so two changes in
// the same hundredth still read as different times.
Ticks nextStamp(sqlite3* pDb) {
  // Example: now is 1000, data_modified is 1000 and design_modified is 998, so the result is
  // max(1000, 1001) = 1001, strictly above the last stamp given out.
  return std::max(nowTicks(), std::max(dbTicks(pDb, "data_modified"), dbTicks(pDb, "design_modified")) + 1);
}

// Runs one or more SQL statements with no row callback and no error text; only the SQLite result
// code comes back.
int exec(sqlite3* pDb, const char* pSql) { return sqlite3_exec(pDb, pSql, nullptr, nullptr, nullptr); }

// A write transaction that rolls back unless committed.
class Transaction {
 public:
  // BEGIN IMMEDIATE takes the write lock at once, so a database held by another writer fails here
  // (after the busy timeout set in openDb) rather than at the first write. The code is kept so the
  // destructor rolls back only a transaction that really began.
  explicit Transaction(sqlite3* pDb) : m_pDb(pDb), m_nRc(exec(pDb, "BEGIN IMMEDIATE")) {}
  ~Transaction() {
    if (m_nRc == SQLITE_OK && !m_bDone) exec(m_pDb, "ROLLBACK");
  }
  int begun() const { return m_nRc; }
  // Marked done before COMMIT runs, so the destructor never issues a ROLLBACK after a commit
  // attempt, even a failed one.
  int commit() {
    m_bDone = true;
    return exec(m_pDb, "COMMIT");
  }

 private:
  sqlite3* m_pDb;
  int m_nRc;
  bool m_bDone = false;
};

// Parsed view design: the forms it selects, its sort item names (a leading '-' means descending)
// and the summary item names copied into each entry.
struct ViewDef {
  std::vector<std::string> vForms, vSort, vSummary;
};

// A missing item leaves its list empty. An empty form list means the view selects documents of
// every form.
ViewDef viewDefOf(const std::vector<Item>& vItems) {
  ViewDef d;
  if (const Item* p = findItem(vItems, "$FormSelection")) d.vForms = itemTexts(*p);
  if (const Item* p = findItem(vItems, "$Sort")) d.vSort = itemTexts(*p);
  if (const Item* p = findItem(vItems, "$Summary")) d.vSummary = itemTexts(*p);
  return d;
}

// Case-insensitive match. An empty selection selects any form, including the empty form of a
// document that has no text Form item.
bool viewSelectsForm(const ViewDef& d, const std::string& sForm) {
  if (d.vForms.empty()) return true;
  for (const std::string& f : d.vForms)
    if (equalsNoCase(f, sForm)) return true;
  return false;
}

// Only a text Form item counts. Any other type, or no item, gives "", and that is what gets stored
// in notes.form.
std::string formOf(const std::vector<Item>& vItems) {
  const Item* p = findItem(vItems, "Form");
  return p && p->nType == TYPE_TEXT ? p->sValue : std::string();
}

// Same rule for $TITLE. DesignReplace and NIFFindDesignNoteExt match design notes by this stored
// title.
std::string titleOf(const std::vector<Item>& vItems) {
  const Item* p = findItem(vItems, "$TITLE");
  return p && p->nType == TYPE_TEXT ? p->sValue : std::string();
}

// Runs once, when the database is created. The NOCASE columns make buildIndex's "form IN (...)"
// filter case-insensitive. viewtime keeps one change stamp per view note, and an open collection
// compares it to decide whether to rebuild.
const char* kSchema =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE dbinfo(key TEXT PRIMARY KEY, value);"
    "CREATE TABLE notes(id INTEGER PRIMARY KEY, class INTEGER NOT NULL, form TEXT COLLATE NOCASE,"
    " title TEXT COLLATE NOCASE, modified INTEGER NOT NULL, signed INTEGER NOT NULL DEFAULT 0, items BLOB NOT NULL);"
    "CREATE INDEX notes_class_form ON notes(class, form);"
    "CREATE TABLE viewtime(id INTEGER PRIMARY KEY, modified INTEGER NOT NULL);";

}  // namespace

NotesRuntime::NotesRuntime() = default;
NotesRuntime::~NotesRuntime() = default;

// --- runtime and notes.ini ---

STATUS NotesRuntime::resolveIni(int argc, char** argv) {
  // The last argument that starts with '=' wins. With none, NOTES_INI is used if it is set and
  // non-empty, otherwise "notes.ini" in the working directory.
  std::string sIni;
  for (int i = 1; i < argc; ++i)
    if (argv[i] && argv[i][0] == '=') sIni = argv[i] + 1;  // "=path/notes.ini", as the server passes it
  if (sIni.empty()) {
    const char* pEnv = std::getenv("NOTES_INI");
    sIni = pEnv && *pEnv ? pEnv : "notes.ini";
  }
  // Made absolute before it is stored, so a later change of working directory does not move the
  // file.
  sIni = absolute(sIni);
  // Nothing is stored on failure, so m_sIniPath keeps its earlier value.
  if (!fileExists(sIni)) return ERR_NO_NOTES_INI;
  // Must be set before readIni, which reads the file named by m_sIniPath.
  m_sIniPath = sIni;
  bool bFound = false;
  // Directory= may be absolute or relative to the folder of notes.ini, and an empty or missing
  // value means that folder itself. Example: /srv/n/notes.ini with Directory=data gives
  // /srv/n/data.
  std::string sDir = readIni("Directory", &bFound);
  if (sDir.empty()) sDir = folderOf(sIni);
  if (sDir[0] != '/') sDir = folderOf(sIni) + "/" + sDir;
  char aReal[PATH_MAX];
  // realpath resolves links and ".."; if it fails, for instance because the directory does not
  // exist, the unresolved path is kept.
  m_sDataDir = ::realpath(sDir.c_str(), aReal) ? aReal : sDir;
  return NOERROR;
}

STATUS NotesRuntime::NotesInitExtended(int argc, char** argv) {
  std::lock_guard lock(m_mutex);
  // Later calls only count. notes.ini is resolved on the first call alone, so their arguments are
  // ignored.
  if (m_nInitCount > 0) {
    ++m_nInitCount;
    return NOERROR;
  }
  STATUS s = resolveIni(argc, argv);
  if (s != NOERROR) return s;
  // The count rises only on success, so a failed first call leaves the runtime uninitialised and
  // NSFDbOpen answers ERR_NOT_INITIALIZED.
  ++m_nInitCount;
  return NOERROR;
}

void NotesRuntime::NotesTerm() {
  std::lock_guard lock(m_mutex);
  // Only the call that takes the count from 1 to 0 tears anything down; a call at zero does
  // nothing.
  if (m_nInitCount == 0 || --m_nInitCount > 0) return;
  // The handles are copied out first, so the loop does not walk m_mQueues while MQClose works on
  // each queue.
  std::vector<MQHANDLE> vQueues;
  for (auto& [h, q] : m_mQueues) vQueues.push_back(h);
  for (MQHANDLE h : vQueues) MQClose(h, 0);
  for (auto& [sKey, nLock] : m_mCreatedQueues) {  // created but never opened
    QueueSpool::remove(m_sDataDir + "/.mq/" + sKey);
    ::close(nLock);
  }
  m_mCreatedQueues.clear();
  // Collections, note handles and agent state are dropped before the database connections they
  // point at are closed.
  m_mColl.clear();
  m_mNotes.clear();
  m_mAgents.clear();
  m_mAgentCtx.clear();
  // sqlite3_close_v2 postpones the real close until any statements still open on the connection
  // are finalised.
  for (auto& [h, d] : m_mDb) sqlite3_close_v2(d.pDb);
  m_mDb.clear();
  m_mMem.clear();
  // Deletes only rows this process added, matched by handle and pid, and only while the server
  // database is still open; it is closed right after.
  for (auto& [h, line] : m_mStatusLines) {
    (void)line;
    if (m_pServerDb) {
      Stmt st(m_pServerDb, "DELETE FROM statuslines WHERE handle=? AND pid=?");
      st.bind(1, h);
      st.bind(2, ::getpid());
      st.step();
    }
  }
  m_mStatusLines.clear();
  m_hDefaultStatus = 0;
  if (m_pServerDb) sqlite3_close_v2(m_pServerDb);
  m_pServerDb = nullptr;
  m_pDirectory.reset();
}

// Copied under the lock, so a concurrent NotesTerm or first init cannot change the string while it
// is read.
std::string NotesRuntime::dataDir() {
  std::lock_guard lock(m_mutex);
  return m_sDataDir;
}

std::string NotesRuntime::iniPath() {
  std::lock_guard lock(m_mutex);
  return m_sIniPath;
}

// notes.ini is read afresh on every call: the installer, the server task and
// the console change it from different processes.
std::string NotesRuntime::readIni(const std::string& sName, bool* pFound) {
  *pFound = false;
  // Before init there is no stored path, so it falls back to the same NOTES_INI / "notes.ini"
  // lookup as resolveIni, without the argv override.
  std::string sPath = m_sIniPath;
  if (sPath.empty()) {
    const char* pEnv = std::getenv("NOTES_INI");
    sPath = absolute(pEnv && *pEnv ? pEnv : "notes.ini");
  }
  std::ifstream in(sPath, std::ios::binary);
  std::string sLine;
  while (std::getline(in, sLine)) {
    std::size_t n = sLine.find('=');
    // Lines without '=' are tested first, so an empty line is skipped before sLine[0] is read.
    // Section headers and ';' lines are skipped as well.
    if (n == std::string::npos || sLine[0] == '[' || sLine[0] == ';') continue;
    // Names are trimmed and compared case-insensitively, and the first match wins. The value keeps
    // its spaces and loses only trailing CR/LF: "Port= 1352 " gives " 1352 ".
    if (equalsNoCase(trim(sLine.substr(0, n)), sName)) {
      *pFound = true;
      std::string sValue = sLine.substr(n + 1);
      while (!sValue.empty() && (sValue.back() == '\r' || sValue.back() == '\n')) sValue.pop_back();
      return sValue;
    }
  }
  // A missing file and a missing name both give "" with *pFound false.
  return {};
}

// Rewrites the whole file under an advisory lock: temporary file, fsync,
// rename. Lines are kept as they were (CR LF endings), the variable replaced
// in place or appended.
void NotesRuntime::writeIni(const std::string& sName, const std::string& sValue) {
  std::string sPath = m_sIniPath;
  if (sPath.empty()) {
    const char* pEnv = std::getenv("NOTES_INI");
    sPath = absolute(pEnv && *pEnv ? pEnv : "notes.ini");
  }
  // The lock lives on a separate ".lock" file, so it still holds while rename swaps in a new
  // notes.ini. If the lock file cannot be opened, the write goes ahead without the lock.
  int nLock = ::open((sPath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (nLock >= 0) ::flock(nLock, LOCK_EX);
  std::vector<std::string> vLines;
  {
    std::ifstream in(sPath, std::ios::binary);
    std::string sLine;
    while (std::getline(in, sLine)) {
      while (!sLine.empty() && sLine.back() == '\r') sLine.pop_back();
      vLines.push_back(sLine);
    }
  }
  // A missing or empty file starts with a [Notes] header line.
  if (vLines.empty()) vLines.push_back("[Notes]");
  bool bDone = false;
  for (std::string& sLine : vLines) {
    std::size_t n = sLine.find('=');
    // The first matching line is rewritten, keeping the name's spelling and spacing before '='.
    // Example: "Port = 1" set to 2 becomes "Port =2".
    if (n != std::string::npos && sLine[0] != '[' && equalsNoCase(trim(sLine.substr(0, n)), sName)) {
      sLine = sLine.substr(0, n) + "=" + sValue;
      bDone = true;
      break;
    }
  }
  // Otherwise appended at the very end, inside whichever section comes last.
  if (!bDone) vLines.push_back(sName + "=" + sValue);
  std::string sText;
  for (const std::string& sLine : vLines) sText += sLine + "\r\n";
  // The pid in the temporary name keeps two processes from writing into the same temporary file.
  std::string sTmp = sPath + ".tmp." + std::to_string(::getpid());
  int nFd = ::open(sTmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // A short write or a failed fsync counts as failure. The old notes.ini then stays untouched and
  // the temporary file is removed.
  bool bOk = nFd >= 0 && ::write(nFd, sText.data(), sText.size()) == static_cast<ssize_t>(sText.size()) &&
             ::fsync(nFd) == 0;
  if (nFd >= 0) ::close(nFd);
  // rename replaces notes.ini in one step, so readers in other processes see either the whole old
  // text or the whole new one. The directory fsync makes the rename itself durable.
  if (bOk && ::rename(sTmp.c_str(), sPath.c_str()) == 0) {
    int nDir = ::open(folderOf(sPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nDir >= 0) {
      ::fsync(nDir);
      ::close(nDir);
    }
  } else {
    ::unlink(sTmp.c_str());
  }
  // Closing the descriptor releases the flock.
  if (nLock >= 0) ::close(nLock);
}

// A missing or non-numeric value gives 0. strtol skips leading spaces and stops at the first
// non-digit, so "12abc" gives 12.
long NotesRuntime::OSGetEnvironmentLong(const char* pName) {
  std::lock_guard lock(m_mutex);
  bool bFound = false;
  std::string s = readIni(pName ? pName : "", &bFound);
  return std::strtol(s.c_str(), nullptr, 10);
}

bool NotesRuntime::OSGetEnvironmentString(const char* pName, char* pBuffer, WORD nBufLen) {
  std::lock_guard lock(m_mutex);
  bool bFound = false;
  std::string s = readIni(pName ? pName : "", &bFound);
  // snprintf always ends the buffer with NUL and cuts the value to nBufLen-1 bytes. A missing
  // variable writes "" and returns false.
  if (pBuffer && nBufLen) std::snprintf(pBuffer, nBufLen, "%s", bFound ? s.c_str() : "");
  return bFound;
}

void NotesRuntime::OSSetEnvironmentInt(const char* pName, int nValue) {
  std::lock_guard lock(m_mutex);
  writeIni(pName, std::to_string(nValue));
}

void NotesRuntime::OSSetEnvironmentVariable(const char* pName, const char* pValue) {
  std::lock_guard lock(m_mutex);
  // A null value is written as an empty value, "Name=".
  writeIni(pName, pValue ? pValue : "");
}

// --- databases ---

DbState* NotesRuntime::db(DBHANDLE h) {
  // Pointer into m_mDb; it stays valid until that entry is erased by NSFDbClose or NotesTerm.
  auto it = m_mDb.find(h);
  return it == m_mDb.end() ? nullptr : &it->second;
}

std::string NotesRuntime::resolvePath(const std::string& sPath) {
  // Absolute paths are used as given; any other path is taken under the data directory, e.g.
  // "mail/a.nsf" becomes "<data>/mail/a.nsf".
  if (!sPath.empty() && sPath[0] == '/') return sPath;
  return m_sDataDir + "/" + sPath;
}

STATUS NotesRuntime::openDb(const std::string& sPath, DbState* pState) {
  std::string sFile = resolvePath(sPath);
  // Opening never creates a file; a missing one gives ERR_NOEXIST.
  if (!fileExists(sFile)) return ERR_NOEXIST;
  sqlite3* pDb = nullptr;
  // NOMUTEX drops SQLite's own connection lock. The runtime methods here hold m_mutex around every
  // use of the connection.
  int nRc = sqlite3_open_v2(sFile.c_str(), &pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (nRc != SQLITE_OK) {
    // sqlite3_open_v2 can hand back a connection even when it fails, so it is closed here as well.
    sqlite3_close_v2(pDb);
    return sqliteStatus(nRc);
  }
  sqlite3_busy_timeout(pDb, m_nBusyMs);
  Stmt st(pDb, "SELECT value FROM dbinfo WHERE key='format'");
  // A prepare failure, such as a SQLite file with no dbinfo table, is reported the same way as a
  // step error.
  nRc = st.prepareResult() != SQLITE_OK ? st.prepareResult() : st.step();
  STATUS s = NOERROR;
  // A row with another tag, or no 'format' row at all, means the file is not one of these
  // databases.
  if (nRc == SQLITE_ROW) {
    if (st.colText(0) != kFormat) s = ERR_NOT_NSF;
  } else {
    s = nRc == SQLITE_DONE ? ERR_NOT_NSF : sqliteStatus(nRc);
  }
  if (s != NOERROR) {
    sqlite3_close_v2(pDb);
    return s;
  }
  // The file is already in WAL mode, set by kSchema at creation, so synchronous=NORMAL keeps
  // commits consistent while syncing less often.
  exec(pDb, "PRAGMA synchronous=NORMAL");
  pState->pDb = pDb;
  // The canonical path is the one the caller gave; the expanded path is the one resolved against
  // the data directory.
  pState->sCanonical = sPath;
  pState->sExpanded = sFile;
  return NOERROR;
}

STATUS NotesRuntime::NSFDbOpen(const char* pPath, DBHANDLE* phDb) {
  if (!pPath || !phDb) return ERR_BAD_ARGUMENT;
  std::lock_guard lock(m_mutex);
  if (m_nInitCount == 0) return ERR_NOT_INITIALIZED;
  DbState d;
  STATUS s = openDb(pPath, &d);
  if (s != NOERROR) return s;
  // Database and note handles come from the same counter, so the two kinds of handle never
  // collide.
  DBHANDLE h = m_nNextHandle++;
  // From here the handle owns the connection until NSFDbClose or NotesTerm closes it.
  m_mDb.emplace(h, d);
  *phDb = h;
  return NOERROR;
}

STATUS NotesRuntime::NSFDbClose(DBHANDLE hDb) {
  std::lock_guard lock(m_mutex);
  DbState* p = db(hDb);
  if (!p) return ERR_INVALID_HANDLE;
  // Closed before erase, because p points into the map entry. Note handles on this database stay
  // open, but NSFNoteUpdate then fails with ERR_INVALID_HANDLE.
  sqlite3_close_v2(p->pDb);
  m_mDb.erase(hDb);
  return NOERROR;
}

STATUS NotesRuntime::NSFDbCreate(const char* pPath, const char* pTitle) {
  if (!pPath) return ERR_BAD_ARGUMENT;
  std::lock_guard lock(m_mutex);
  if (m_nInitCount == 0) return ERR_NOT_INITIALIZED;
  std::string sFile = resolvePath(pPath);
  // Any existing path, file or directory, blocks creation.
  if (::access(sFile.c_str(), F_OK) == 0) return ERR_EXISTS;
  sqlite3* pDb = nullptr;
  int nRc = sqlite3_open_v2(sFile.c_str(), &pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr);
  // kSchema runs as one batch. If a statement fails, the partly built file is unlinked below.
  if (nRc == SQLITE_OK) nRc = exec(pDb, kSchema);
  if (nRc == SQLITE_OK) {
    Ticks t = nowTicks();
    std::random_device rd;
    DBREPLICAINFO info{};
    // The replica ID starts from the creation time. The first word is XORed with 16 random bits,
    // and in the second word bits 24–30 get random bits while bit 31 is cleared.
    info.ID = ticksToTimeDate(t);
    info.ID.Innards[0] ^= rd() & 0xFFFF;  // two databases created in one tick still differ
    info.ID.Innards[1] = (info.ID.Innards[1] & 0x00FFFFFF) | ((rd() & 0x7F) << 24);
    Stmt st(pDb, "INSERT INTO dbinfo(key,value) VALUES('format',?)");
    st.bind(1, std::string(kFormat));
    st.step();
    setInfoBlob(pDb, "title", pTitle ? pTitle : "");
    // Stored as the raw struct bytes, so NSFDbReplicaInfoGet checks only that the size matches.
    setInfoBlob(pDb, "replica", std::string(reinterpret_cast<const char*>(&info), sizeof info));
    setInfo(pDb, "data_modified", t);
    setInfo(pDb, "design_modified", t);
    // Note ids start at 4 and each new note takes next_id then adds 4, giving 4, 8, 12, and so on.
    setInfo(pDb, "next_id", 4);
  }
  // Closed on both paths. A created file stays on disk for NSFDbOpen to open.
  sqlite3_close_v2(pDb);
  if (nRc != SQLITE_OK) {
    ::unlink(sFile.c_str());
    // A code that sqliteStatus maps to ERR_NOT_NSF is reported as ERR_DB_IO here, since a file
    // being created cannot be a foreign one.
    return sqliteStatus(nRc) == ERR_NOT_NSF ? ERR_DB_IO : sqliteStatus(nRc);
  }
  return NOERROR;
}

// Calls other public methods while it holds m_mutex, so m_mutex must allow the same thread to lock
// it again.
STATUS NotesRuntime::NSFDbCreateFromTemplate(const char* pTemplatePath, const char* pPath, bool bInherit) {
  std::lock_guard lock(m_mutex);
  DBHANDLE hTemplate = 0, hDb = 0;
  // The template is opened first, so a missing template creates nothing.
  STATUS s = NSFDbOpen(pTemplatePath, &hTemplate);
  if (s != NOERROR) return s;
  std::string sTitle;
  NSFDbTitleGet(hTemplate, &sTitle);
  s = NSFDbCreate(pPath, sTitle.c_str());
  // Once NSFDbCreate succeeds the new file stays on disk, even if opening it or copying the design
  // fails afterwards.
  if (s == NOERROR) s = NSFDbOpen(pPath, &hDb);
  if (s == NOERROR) s = DesignReplace(hTemplate, hDb, 0, 0, nullptr, nullptr);
  // inherit_from stores the template path exactly as given, not the expanded one.
  if (s == NOERROR && bInherit) setInfoBlob(db(hDb)->pDb, "inherit_from", pTemplatePath);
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
  // A title change counts as a design change and moves design_modified past every earlier stamp.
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

STATUS NotesRuntime::NSFDbModifiedTime(DBHANDLE hDb, TIMEDATE* pDataModified, TIMEDATE* pNonDataModified) {
  std::lock_guard lock(m_mutex);
  DbState* p = db(hDb);
  if (!p) return ERR_INVALID_HANDLE;
  // If either key is missing, the caller's TIMEDATE for it is left as it was.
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

STATUS NotesRuntime::NSFDbReplicaInfoGet(DBHANDLE hDb, DBREPLICAINFO* pInfo) {
  std::lock_guard lock(m_mutex);
  DbState* p = db(hDb);
  if (!p) return ERR_INVALID_HANDLE;
  if (!pInfo) return ERR_BAD_ARGUMENT;
  std::string s = infoBlob(p->pDb, "replica");
  // A blob of any other size means the replica info is damaged or the database is foreign.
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
  // Changing the replica info moves neither modified stamp.
  setInfoBlob(p->pDb, "replica", std::string(reinterpret_cast<const char*>(pInfo), sizeof(DBREPLICAINFO)));
  return sqliteStatus(tx.commit());
}

STATUS NotesRuntime::NSFDbSign(DBHANDLE hDb, WORD nNoteClassMask) {
  std::lock_guard lock(m_mutex);
  DbState* p = db(hDb);
  if (!p) return ERR_INVALID_HANDLE;
  // Classes are tested as bits, so a mask of 1|8 marks both documents (class 1) and views (class
  // 8). It runs as a single statement with no explicit transaction.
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
    // class != 1 copies every non-document note (views, agents and any other design note) and
    // never a document. The template is read in full before the target's transaction begins.
    Stmt st(pTemplate->pDb, "SELECT class, items FROM notes WHERE class != 1 ORDER BY id");
    int nRc;
    while ((nRc = st.step()) == SQLITE_ROW) vDesign.emplace_back(st.colInt(0), st.colText(1));
    if (nRc != SQLITE_DONE) return sqliteStatus(nRc);
  }
  Transaction tx(pDb->pDb);
  // Any early return from here on leaves tx uncommitted, so its destructor rolls back every change
  // made so far.
  if (tx.begun() != SQLITE_OK) return sqliteStatus(tx.begun());
  // One stamp serves every copied note, every view's viewtime and the new design time.
  Ticks t = nextStamp(pDb->pDb);
  // A design note that the database already has (same class and title)
  // keeps its note id, so a view that a running process holds open stays
  // valid across a design refresh; the others are replaced.
  std::map<std::pair<std::int64_t, std::string>, std::int64_t> mExisting;
  {
    // Titles are lowered to ASCII lower case so the match ignores case. If two existing notes
    // share class and title, only the first one read enters the map, and the other is neither
    // reused nor deleted.
    Stmt st(pDb->pDb, "SELECT id, class, title FROM notes WHERE class != 1");
    while (st.step() == SQLITE_ROW) mExisting.emplace(std::make_pair(st.colInt(1), lowerAscii(st.colText(2))), st.colInt(0));
  }
  std::int64_t nNext = dbTicks(pDb->pDb, "next_id");
  for (auto& [nClass, sItems] : vDesign) {
    std::vector<Item> vItems;
    decodeItems(sItems.data(), sItems.size(), &vItems);
    std::string sTitle = titleOf(vItems);
    // Example: the template has view "All"; the target's view 12 is titled "all", so it is
    // overwritten as id 12 and leaves mExisting. A title with no match takes nNext, say 40, and
    // nNext becomes 44.
    auto it = mExisting.find(std::make_pair(nClass, lowerAscii(sTitle)));
    std::int64_t nId = nNext;
    if (it != mExisting.end()) {
      nId = it->second;
      mExisting.erase(it);
    } else {
      nNext += 4;
    }
    // A replaced note's signed flag is reset to 0, because its content has changed.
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
    // Stamping the view makes any open collection on it rebuild at its next NIFUpdateCollection.
    if (nClass == NOTE_CLASS_VIEW) {
      Stmt sv(pDb->pDb, "INSERT INTO viewtime(id, modified) VALUES(?,?) ON CONFLICT(id) DO UPDATE SET modified=excluded.modified");
      sv.bind(1, nId);
      sv.bind(2, t);
      sv.step();
    }
  }
  // What is left in mExisting are the target's design notes with no counterpart in the template.
  // Each is deleted together with its viewtime row.
  for (auto& [key, nId] : mExisting) {  // design notes the template no longer has
    (void)key;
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
  // In ascending id order. The output vector was cleared above, so after a mid-read error it holds
  // the ids read so far.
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
  // A new note has id 0 and is not in the database until NSFNoteUpdate saves it; its class is
  // document unless NSFNoteSetClass changes it.
  NOTEHANDLE h = m_nNextHandle++;
  m_mNotes[h] = NoteState{hDb, 0, NOTE_CLASS_DOCUMENT, {}, {}};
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
  // A note id with no row gives ERR_NOT_FOUND, and no handle is created.
  if (nRc == SQLITE_DONE) return ERR_NOT_FOUND;
  if (nRc != SQLITE_ROW) return sqliteStatus(nRc);
  NoteState n{hDb, noteId, static_cast<WORD>(st.colInt(0)), {}, {}};
  std::string sItems = st.colText(1);
  // A blob that will not decode gives ERR_NOT_NSF, and no handle is created.
  if (!decodeItems(sItems.data(), sItems.size(), &n.vItems)) return ERR_NOT_NSF;
  // Remembers the stored form, so the next save can stamp the views that showed the note before
  // its Form changed.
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
  // The whole save runs in one transaction; an early return rolls back everything, the next_id
  // bump included.
  Transaction tx(rDb.pDb);
  if (tx.begun() != SQLITE_OK) return sqliteStatus(tx.begun());
  Ticks t = nextStamp(rDb.pDb);
  bool bNew = rNote.id == 0;
  if (bNew) {
    // Example: next_id is 20, so the note gets id 20 and next_id becomes 24.
    rNote.id = static_cast<NOTEID>(dbTicks(rDb.pDb, "next_id"));
    setInfo(rDb.pDb, "next_id", rNote.id + 4);
  }
  std::string sForm = formOf(rNote.vItems);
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
  if (nRc != SQLITE_DONE) return sqliteStatus(nRc);
  // For a document, every view note's design is parsed. A view is stamped when it selects the new
  // form or, for a note already saved, the old one. Example: Form changes from "Memo" to "Task",
  // so views on Memo, views on Task and views with no selection all get t.
  if (rNote.nClass == NOTE_CLASS_DOCUMENT) {
    Stmt sv(rDb.pDb, "SELECT id, items FROM notes WHERE class=8");
    std::vector<NOTEID> vTouched;
    while ((nRc = sv.step()) == SQLITE_ROW) {
      std::vector<Item> vItems;
      std::string s = sv.colText(1);
      decodeItems(s.data(), s.size(), &vItems);
      ViewDef d = viewDefOf(vItems);
      if (viewSelectsForm(d, sForm) || (!bNew && viewSelectsForm(d, rNote.sOldForm)))
        vTouched.push_back(static_cast<NOTEID>(sv.colInt(0)));
    }
    // Only views that already have a viewtime row change here; an UPDATE adds no rows.
    for (NOTEID v : vTouched) {
      Stmt su(rDb.pDb, "UPDATE viewtime SET modified=? WHERE id=?");
      su.bind(1, t);
      su.bind(2, v);
      su.step();
    }
    setInfo(rDb.pDb, "data_modified", t);
  } else {
    // A view note gets its viewtime row on its first save, which NIFOpenCollection needs.
    if (rNote.nClass == NOTE_CLASS_VIEW) {
      Stmt su(rDb.pDb, "INSERT INTO viewtime(id,modified) VALUES(?,?) ON CONFLICT(id) DO UPDATE SET modified=excluded.modified");
      su.bind(1, rNote.id);
      su.bind(2, t);
      su.step();
    }
    setInfo(rDb.pDb, "design_modified", t);
  }
  nRc = tx.commit();
  // After a failed commit a new note's id goes back to 0, so the next update allocates again
  // instead of keeping an id that was rolled back.
  if (nRc != SQLITE_OK) {
    if (bNew) rNote.id = 0;
    return sqliteStatus(nRc);
  }
  // Only after a successful save does the saved form become the old form for the next save.
  rNote.sOldForm = sForm;
  return NOERROR;
}

STATUS NotesRuntime::NSFNoteUpdate(NOTEHANDLE hNote, WORD) {
  std::lock_guard lock(m_mutex);
  auto it = m_mNotes.find(hNote);
  if (it == m_mNotes.end()) return ERR_INVALID_HANDLE;
  DbState* p = db(it->second.hDb);
  if (!p) return ERR_INVALID_HANDLE;
  // Every save writes all items of the note again, not only the changed ones.
  return writeNote(*p, it->second);
}

STATUS NotesRuntime::NSFNoteClose(NOTEHANDLE hNote) {
  std::lock_guard lock(m_mutex);
  // Closing drops any unsaved changes.
  return m_mNotes.erase(hNote) ? NOERROR : ERR_INVALID_HANDLE;
}

STATUS NotesRuntime::NSFNoteDelete(DBHANDLE hDb, NOTEID noteId, WORD) {
  std::lock_guard lock(m_mutex);
  DbState* p = db(hDb);
  if (!p) return ERR_INVALID_HANDLE;
  NOTEHANDLE hNote = 0;
  // Opening the note first both checks that it exists (ERR_NOT_FOUND otherwise) and yields its
  // class and stored form for the stamps below.
  STATUS s = NSFNoteOpen(hDb, noteId, 0, &hNote);
  if (s != NOERROR) return s;
  // The state is copied and the temporary handle erased at once, so this path leaves no note
  // handle behind.
  NoteState n = m_mNotes[hNote];
  m_mNotes.erase(hNote);
  Transaction tx(p->pDb);
  if (tx.begun() != SQLITE_OK) return sqliteStatus(tx.begun());
  Ticks t = nextStamp(p->pDb);
  Stmt st(p->pDb, "DELETE FROM notes WHERE id=?");
  st.bind(1, noteId);
  int nRc = st.step();
  if (nRc != SQLITE_DONE) return sqliteStatus(nRc);
  // Only views that select the deleted document's stored form are stamped.
  if (n.nClass == NOTE_CLASS_DOCUMENT) {
    Stmt sv(p->pDb, "SELECT id, items FROM notes WHERE class=8");
    std::vector<NOTEID> vTouched;
    while (sv.step() == SQLITE_ROW) {
      std::vector<Item> vItems;
      std::string sItems = sv.colText(1);
      decodeItems(sItems.data(), sItems.size(), &vItems);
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
  // The id is 0 for a note that has never been saved.
  if (pNoteId) *pNoteId = it->second.id;
  if (pNoteClass) *pNoteClass = it->second.nClass;
  return NOERROR;
}

STATUS NotesRuntime::NSFNoteSetClass(NOTEHANDLE hNote, WORD nNoteClass) {
  std::lock_guard lock(m_mutex);
  auto it = m_mNotes.find(hNote);
  if (it == m_mNotes.end()) return ERR_INVALID_HANDLE;
  // Takes effect at the next NSFNoteUpdate, where the class decides which times writeNote moves.
  it->second.nClass = nNoteClass;
  return NOERROR;
}

STATUS NotesRuntime::NSFItemSetValue(NOTEHANDLE hNote, const char* pName, WORD nType, const void* pValue, DWORD nLen) {
  std::lock_guard lock(m_mutex);
  auto it = m_mNotes.find(hNote);
  if (it == m_mNotes.end()) return ERR_INVALID_HANDLE;
  // The name must be non-empty, a null value is allowed only with length 0, and values are at most
  // 0xFFF0 bytes.
  if (!pName || !*pName || (!pValue && nLen) || nLen > 0xFFF0) return ERR_BAD_ARGUMENT;
  std::string sValue(static_cast<const char*>(pValue), nLen);
  // The first item whose name matches, ignoring case, is replaced and keeps its position.
  // Otherwise the item is appended, so items stay in the order first set.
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
  // A null name is looked up as "".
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
  // Removes every item with the name, not only the first.
  auto n = std::erase_if(v, [&](const Item& item) { return equalsNoCase(item.sName, pName ? pName : ""); });
  return n ? NOERROR : ERR_ITEM_NOT_FOUND;
}

STATUS NotesRuntime::NSFItemNames(NOTEHANDLE hNote, std::vector<std::string>* pNames) {
  std::lock_guard lock(m_mutex);
  auto it = m_mNotes.find(hNote);
  if (it == m_mNotes.end()) return ERR_INVALID_HANDLE;
  if (pNames) {
    pNames->clear();
    // Names come in stored order, duplicates included.
    for (const Item& item : it->second.vItems) pNames->push_back(item.sName);
  }
  return NOERROR;
}

// --- design and views ---

STATUS NotesRuntime::NIFFindDesignNoteExt(DBHANDLE hDb, const char* pName, WORD nNoteClass, const char*,
                                          NOTEID* pNoteId) {
  std::lock_guard lock(m_mutex);
  DbState* p = db(hDb);
  if (!p) return ERR_INVALID_HANDLE;
  if (!pName || !pNoteId) return ERR_BAD_ARGUMENT;
  // Ascending id, so when two notes share a name the one with the lowest id wins.
  Stmt st(p->pDb, "SELECT id, title FROM notes WHERE class=? ORDER BY id");
  st.bind(1, nNoteClass);
  int nRc;
  while ((nRc = st.step()) == SQLITE_ROW) {
    std::string sTitle = st.colText(1);
    std::size_t nStart = 0;
    // The title is split on '|' and each part is trimmed before the case-insensitive compare.
    // Example: "By Date | bydate" matches "bydate" and "BY DATE". The <= bound also tests the
    // empty part after a trailing '|'.
    while (nStart <= sTitle.size()) {  // the title and each "|" alias
      std::size_t nEnd = sTitle.find('|', nStart);
      if (nEnd == std::string::npos) nEnd = sTitle.size();
      if (equalsNoCase(trim(sTitle.substr(nStart, nEnd - nStart)), pName)) {
        *pNoteId = static_cast<NOTEID>(st.colInt(0));
        return NOERROR;
      }
      nStart = nEnd + 1;
    }
  }
  return nRc == SQLITE_DONE ? ERR_NOT_FOUND : sqliteStatus(nRc);
}

STATUS NotesRuntime::viewTime(DbState& rDb, NOTEID viewId, Ticks* pTicks) {
  // A view with no viewtime row gives ERR_NOT_FOUND, so only a note saved as a view can be opened
  // as a collection.
  Stmt st(rDb.pDb, "SELECT modified FROM viewtime WHERE id=?");
  st.bind(1, viewId);
  int nRc = st.step();
  if (nRc == SQLITE_DONE) return ERR_NOT_FOUND;
  if (nRc != SQLITE_ROW) return sqliteStatus(nRc);
  *pTicks = st.colInt(0);
  return NOERROR;
}

namespace {
// Numbers and times compare as doubles; text compares after ASCII lowering. An absent item leaves
// the key as empty text.
struct SortKey {
  bool bNumber = false;
  double dNumber = 0;
  std::string sText;  // lower case
};

// One item of a stored note, pointing into the row's blob.
struct RawItem {
  // The pointers point into the current row's SQLite column buffer and are valid only until the
  // statement steps again.
  const char* pName = nullptr;
  WORD nNameLen = 0;
  WORD nType = 0;
  const char* pValue = nullptr;
  DWORD nValueLen = 0;
};

// Lengths must match exactly, and letters compare after ASCII lowering only.
bool nameIs(const RawItem& r, const std::string& sName) {
  if (r.nNameLen != sName.size()) return false;
  for (std::size_t i = 0; i < sName.size(); ++i) {
    char a = r.pName[i], b = sName[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Finds the wanted items (first occurrence of each name) in an items blob
// without copying it. False for a damaged blob.
bool scanItems(const char* p, std::size_t nLen, const std::vector<std::string>& vWanted, std::vector<RawItem>* pFound) {
  // Every slot starts empty, so a null pName afterwards means the item was not found.
  pFound->assign(vWanted.size(), RawItem{});
  // Layout as read here: a 2-byte item count, then per item an 8-byte header (name length 2, type
  // 2, value length 4) followed by the name bytes and the value bytes.
  if (nLen < 2) return false;
  const char* pEnd = p + nLen;
  WORD n;
  std::memcpy(&n, p, 2);
  p += 2;
  for (WORD i = 0; i < n; ++i) {
    if (pEnd - p < 8) return false;
    RawItem r;
    std::memcpy(&r.nNameLen, p, 2);
    std::memcpy(&r.nType, p + 2, 2);
    std::memcpy(&r.nValueLen, p + 4, 4);
    p += 8;
    // Summed in size_t, so a large name length plus a large value length cannot wrap around and
    // pass the check.
    if (static_cast<std::size_t>(pEnd - p) < std::size_t{r.nNameLen} + r.nValueLen) return false;
    r.pName = p;
    r.pValue = p + r.nNameLen;
    p += r.nNameLen + r.nValueLen;
    for (std::size_t k = 0; k < vWanted.size(); ++k)
      if (!(*pFound)[k].pName && nameIs(r, vWanted[k])) (*pFound)[k] = r;
  }
  return true;
}

// Example: number 3.5 gives a numeric key; a time gives its ticks as a number; text "Beta" gives
// "beta"; a text list gives its first entry lowered; other types and absent items give empty text.
SortKey sortKeyOf(const RawItem& r) {
  SortKey k;
  if (!r.pName) return k;
  if (r.nType == TYPE_NUMBER && r.nValueLen == sizeof(double)) {
    k.bNumber = true;
    std::memcpy(&k.dNumber, r.pValue, sizeof(double));
  } else if (r.nType == TYPE_TIME && r.nValueLen == sizeof(TIMEDATE)) {
    TIMEDATE td;
    std::memcpy(&td, r.pValue, sizeof td);
    k.bNumber = true;
    k.dNumber = static_cast<double>(timeDateToTicks(td));
  } else if (r.nType == TYPE_TEXT) {
    k.sText.assign(r.pValue, r.nValueLen);
  } else if (r.nType == TYPE_TEXT_LIST) {
    std::vector<std::string> v = decodeTextList(r.pValue, r.nValueLen);
    if (!v.empty()) k.sText = v[0];
  }
  for (char& c : k.sText)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return k;
}

int compareKeys(const SortKey& a, const SortKey& b) {
  // Numbers and times sort before all text, including absent items, which are empty text. So in
  // ascending order a document without the sort item comes after every document that has a number
  // there.
  if (a.bNumber != b.bNumber) return a.bNumber ? -1 : 1;  // numbers before texts
  // A NaN compares equal to any number, since neither less-than nor greater-than holds.
  if (a.bNumber) return a.dNumber < b.dNumber ? -1 : (a.dNumber > b.dNumber ? 1 : 0);
  // Lowered text compares byte by byte.
  return a.sText.compare(b.sText);
}
}  // namespace

// Builds the view's index: the documents it selects, sorted, each with its
// summary ITEM_TABLE encoded once, so that reading is a copy.
STATUS NotesRuntime::buildIndex(DbState& rDb, NOTEID viewId, ViewIndex* pIndex) {
  Ticks tView = 0;
  // The view's stamp is read before the scan and becomes nBuiltAt; NIFUpdateCollection compares
  // against it later.
  STATUS s = viewTime(rDb, viewId, &tView);
  if (s != NOERROR) return s;
  ViewDef d;
  {
    // The id must name a view (class 8); any other note gives ERR_NOT_FOUND.
    Stmt st(rDb.pDb, "SELECT items FROM notes WHERE id=? AND class=8");
    st.bind(1, viewId);
    int nRc = st.step();
    if (nRc != SQLITE_ROW) return nRc == SQLITE_DONE ? ERR_NOT_FOUND : sqliteStatus(nRc);
    std::vector<Item> vItems;
    std::string sItems = st.colText(0);
    decodeItems(sItems.data(), sItems.size(), &vItems);
    d = viewDefOf(vItems);
  }
  // Only documents are listed. With a form selection the filter runs in SQL, case-insensitive
  // through the column's NOCASE collation.
  std::string sSql = "SELECT id, items FROM notes WHERE class=1";
  if (!d.vForms.empty()) {
    sSql += " AND form IN (";
    // One placeholder per form: ["Memo","Task"] gives "form IN (?,?)".
    for (std::size_t i = 0; i < d.vForms.size(); ++i) sSql += i ? ",?" : "?";
    sSql += ")";
  }
  Stmt st(rDb.pDb, sSql.c_str());
  for (std::size_t i = 0; i < d.vForms.size(); ++i) st.bind(static_cast<int>(i + 1), d.vForms[i]);

  // Wanted items: the sort items first, then the summary items.
  std::vector<std::string> vWanted;
  std::vector<bool> vDescending;
  for (const std::string& sName : d.vSort) {
    // "-Date" sorts descending on Date; the '-' is removed before lookup.
    bool bDesc = !sName.empty() && sName[0] == '-';
    vWanted.push_back(bDesc ? sName.substr(1) : sName);
    vDescending.push_back(bDesc);
  }
  // Splits vFound: the first nSort slots give sort keys and the rest give summary items.
  const std::size_t nSort = vWanted.size();
  vWanted.insert(vWanted.end(), d.vSummary.begin(), d.vSummary.end());

  struct Row {
    NOTEID id;
    std::uint32_t nStart;
    std::uint16_t nLen;
    std::vector<SortKey> vKeys;
  };
  std::vector<Row> vRows;
  std::string sAll;
  std::vector<RawItem> vFound;
  int nRc;
  while ((nRc = st.step()) == SQLITE_ROW) {
    const char* pBlob = static_cast<const char*>(sqlite3_column_blob(st.get(), 1));
    std::size_t nBlob = static_cast<std::size_t>(sqlite3_column_bytes(st.get(), 1));
    // A document whose blob is damaged is left out of the index instead of failing the whole view.
    if (!pBlob || !scanItems(pBlob, nBlob, vWanted, &vFound)) continue;
    Row r{static_cast<NOTEID>(sqlite3_column_int64(st.get(), 0)), static_cast<std::uint32_t>(sAll.size()), 0, {}};
    r.vKeys.reserve(nSort);
    for (std::size_t k = 0; k < nSort; ++k) r.vKeys.push_back(sortKeyOf(vFound[k]));
    // ITEM_TABLE: header, ITEM headers, then name and typed value per item.
    WORD nItems = 0;
    // Example: one summary item "Subject" with a 5-byte value gives sizeof(ITEM_TABLE) +
    // sizeof(ITEM) + 7 + 2 + 5, where the 2 is the type word stored before the value.
    std::size_t nSize = sizeof(ITEM_TABLE);
    for (std::size_t k = nSort; k < vFound.size(); ++k) {
      // Absent summary items are left out, so nItems can be smaller than the number of summary
      // names and entries can differ in layout.
      if (!vFound[k].pName) continue;
      ++nItems;
      nSize += sizeof(ITEM) + vFound[k].nNameLen + 2 + vFound[k].nValueLen;
    }
    // One entry above 64 KB fails the whole build, because the table length and nLen are 16-bit.
    if (nSize > 0xFFFF) return ERR_BUFFER_TOO_SMALL;
    // resize may move sAll's buffer. pOut is taken after it, and rows keep offsets rather than
    // pointers, so earlier rows stay valid.
    sAll.resize(sAll.size() + nSize);
    char* pOut = sAll.data() + r.nStart;
    ITEM_TABLE table{static_cast<WORD>(nSize), nItems};
    std::memcpy(pOut, &table, sizeof table);
    char* pHeader = pOut + sizeof table;
    // All ITEM headers come first, then the name, type and value data, in the same order.
    char* pData = pHeader + nItems * sizeof(ITEM);
    for (std::size_t k = nSort; k < vFound.size(); ++k) {
      const RawItem& it = vFound[k];
      if (!it.pName) continue;
      // The value length counts the 2-byte type word in front of the value.
      ITEM item{it.nNameLen, static_cast<WORD>(it.nValueLen + 2)};
      std::memcpy(pHeader, &item, sizeof item);
      pHeader += sizeof item;
      std::memcpy(pData, it.pName, it.nNameLen);
      pData += it.nNameLen;
      std::memcpy(pData, &it.nType, 2);
      pData += 2;
      std::memcpy(pData, it.pValue, it.nValueLen);
      pData += it.nValueLen;
    }
    r.nLen = static_cast<std::uint16_t>(nSize);
    vRows.push_back(std::move(r));
  }
  if (nRc != SQLITE_DONE) return sqliteStatus(nRc);
  // Keys are compared in order; the first that differs decides, reversed for a descending column.
  // Full ties fall back to ascending note id, so the order is always the same.
  std::sort(vRows.begin(), vRows.end(), [&](const Row& a, const Row& b) {
    for (std::size_t i = 0; i < a.vKeys.size(); ++i) {
      int c = compareKeys(a.vKeys[i], b.vKeys[i]);
      if (c) return vDescending[i] ? c > 0 : c < 0;
    }
    return a.id < b.id;
  });
  // The index is written only after every step has succeeded, so a failed rebuild leaves the old
  // index in place.
  pIndex->viewId = viewId;
  pIndex->nBuiltAt = tView;
  pIndex->vIds.resize(vRows.size());
  pIndex->vStart.resize(vRows.size());
  pIndex->vLen.resize(vRows.size());
  for (std::size_t i = 0; i < vRows.size(); ++i) {
    pIndex->vIds[i] = vRows[i].id;
    pIndex->vStart[i] = vRows[i].nStart;
    pIndex->vLen[i] = vRows[i].nLen;
  }
  pIndex->sSummaries = std::move(sAll);
  return NOERROR;
}

STATUS NotesRuntime::NIFOpenCollection(DBHANDLE hViewDb, DBHANDLE hDataDb, NOTEID viewNoteId, WORD,
                                       HCOLLECTION* phCollection) {
  std::lock_guard lock(m_mutex);
  DbState* p = db(hDataDb);
  // Both handles must be open, but the view note itself is read from the data database.
  if (!p || !db(hViewDb)) return ERR_INVALID_HANDLE;
  if (!phCollection) return ERR_BAD_ARGUMENT;
  // The index is built before a handle is taken, so a failed build uses up no handle.
  CollectionState c{hDataDb, viewNoteId, {}};
  STATUS s = buildIndex(*p, viewNoteId, &c.index);
  if (s != NOERROR) return s;
  // 16-bit handles: find a free one.
  for (int nTry = 0; nTry < 0xFFFF; ++nTry) {
    HCOLLECTION h = m_nNextCollection++;
    if (m_nNextCollection == 0) m_nNextCollection = 1;
    if (h && !m_mColl.count(h)) {
      m_mColl.emplace(h, std::move(c));
      *phCollection = h;
      return NOERROR;
    }
  }
  return ERR_MEMORY;
}

STATUS NotesRuntime::NIFUpdateCollection(HCOLLECTION hCollection) {
  std::lock_guard lock(m_mutex);
  auto it = m_mColl.find(hCollection);
  if (it == m_mColl.end()) return ERR_INVALID_HANDLE;
  DbState* p = db(it->second.hDb);
  if (!p) return ERR_INVALID_HANDLE;
  Ticks t = 0;
  STATUS s = viewTime(*p, it->second.viewId, &t);
  if (s != NOERROR) return s;
  // An unchanged stamp means nothing this view shows has changed since the last build, so the
  // index is kept as it is.
  if (t == it->second.index.nBuiltAt) return NOERROR;
  return buildIndex(*p, it->second.viewId, &it->second.index);
}

STATUS NotesRuntime::NIFCloseCollection(HCOLLECTION hCollection) {
  std::lock_guard lock(m_mutex);
  return m_mColl.erase(hCollection) ? NOERROR : ERR_INVALID_HANDLE;
}

STATUS NotesRuntime::NIFReadEntries(HCOLLECTION hCollection, COLLECTIONPOSITION* pPos, WORD, DWORD nSkipCount, WORD,
                                    DWORD nReturnCount, DWORD nReturnMask, DHANDLE* phBuffer, WORD* pBufferLength,
                                    DWORD* pSkipped, DWORD* pReturned, WORD* pSignalFlags) {
  std::lock_guard lock(m_mutex);
  auto it = m_mColl.find(hCollection);
  if (it == m_mColl.end()) return ERR_INVALID_HANDLE;
  if (!pPos || !phBuffer) return ERR_BAD_ARGUMENT;
  const ViewIndex& idx = it->second.index;
  std::size_t nCount = idx.vIds.size();
  // Tumbler[0] counts from 1, and 0 means before the first entry. Example: Tumbler 5 with a skip
  // of 2 starts reading at index 6.
  std::size_t nStart = pPos->Tumbler[0] ? pPos->Tumbler[0] - 1 : 0;
  // The skip is clipped to the entries left, so a start past the end skips 0.
  std::size_t nSkipped = std::min<std::size_t>(nSkipCount, nStart < nCount ? nCount - nStart : 0);
  std::size_t i = nStart + nSkipped;
  bool bIds = nReturnMask & READ_MASK_NOTEID, bSummary = nReturnMask & READ_MASK_SUMMARY;
  // The buffer is capped at the smaller of m_nReadLimit and 65535 bytes.
  std::size_t nLimit = std::min<std::size_t>(m_nReadLimit, 0xFFFF);
  std::string sOut;
  DWORD nReturned = 0;
  bool bStoppedByLimit = false;
  while (i < nCount && nReturned < nReturnCount) {
    std::size_t nEntry = (bIds ? 4 : 0) + (bSummary ? idx.vLen[i] : 0);
    // The first entry is always returned, even if it alone is over the limit. Later entries stop
    // at the cap and set SIGNAL_MORE_TO_DO, and reaching the end or nReturnCount leaves the flags
    // at 0.
    if (nReturned > 0 && sOut.size() + nEntry > nLimit) {
      bStoppedByLimit = true;
      break;
    }
    // Copies the first 4 bytes of the stored NOTEID as they lie in memory.
    if (bIds) sOut.append(reinterpret_cast<const char*>(&idx.vIds[i]), 4);
    if (bSummary) sOut.append(idx.sSummaries, idx.vStart[i], idx.vLen[i]);
    ++i;
    ++nReturned;
  }
  // Points one past the last entry returned, counting from 1: after entries 0 to 2 it is 4, and
  // the next call starts at index 3.
  pPos->Tumbler[0] = static_cast<DWORD>(i + 1);
  if (pSkipped) *pSkipped = static_cast<DWORD>(nSkipped);
  if (pReturned) *pReturned = nReturned;
  if (pBufferLength) *pBufferLength = static_cast<WORD>(std::min<std::size_t>(sOut.size(), 0xFFFF));
  if (pSignalFlags) *pSignalFlags = bStoppedByLimit ? SIGNAL_MORE_TO_DO : 0;
  *phBuffer = nReturned ? newMem(std::move(sOut)) : NULLHANDLE;
  return NOERROR;
}

STATUS NotesRuntime::NIFGetLastModifiedTime(HCOLLECTION hCollection, TIMEDATE* pTime) {
  std::lock_guard lock(m_mutex);
  auto it = m_mColl.find(hCollection);
  if (it == m_mColl.end()) return ERR_INVALID_HANDLE;
  DbState* p = db(it->second.hDb);
  if (!p) return ERR_INVALID_HANDLE;
  Ticks t = 0;
  STATUS s = viewTime(*p, it->second.viewId, &t);
  // Reports the view's current stamp, which can be newer than the collection's index until
  // NIFUpdateCollection runs.
  if (s == NOERROR && pTime) *pTime = ticksToTimeDate(t);
  return s;
}

// --- design helpers ---

STATUS createView(INotesApi& api, DBHANDLE hDb, const ViewDesign& design, NOTEID* pNoteId) {
  NOTEHANDLE h = 0;
  STATUS s = api.NSFNoteCreate(hDb, &h);
  if (s != NOERROR) return s;
  // The class is set before the save, so writeNote gives the note a viewtime row and moves the
  // design time.
  api.NSFNoteSetClass(h, NOTE_CLASS_VIEW);
  setText(api, h, "$TITLE", design.sTitle);
  setText(api, h, "$Flags", "-G40n^");
  setTextList(api, h, "$FormSelection", design.vForms);
  setTextList(api, h, "$Sort", design.vSort);
  setTextList(api, h, "$Summary", design.vSummary);
  s = api.NSFNoteUpdate(h, 0);
  // The id is read only after a successful save; before it, the id is 0.
  if (s == NOERROR && pNoteId) api.NSFNoteGetInfo(h, pNoteId, nullptr);
  // The handle is closed whether the save succeeded or failed.
  api.NSFNoteClose(h);
  return s;
}

STATUS createAgent(INotesApi& api, DBHANDLE hDb, const AgentDesign& design, NOTEID* pNoteId) {
  NOTEHANDLE h = 0;
  STATUS s = api.NSFNoteCreate(hDb, &h);
  if (s != NOERROR) return s;
  api.NSFNoteSetClass(h, NOTE_CLASS_FILTER);
  setText(api, h, "$TITLE", design.sTitle);
  // Numbers are stored with setNumber. readAgent reads them back through itemAsText and parses
  // them.
  setNumber(api, h, "$Trigger", design.nTrigger);
  setNumber(api, h, "$Enabled", design.bEnabled ? 1 : 0);
  setText(api, h, "$AgentImpl", design.sImplementation);
  s = api.NSFNoteUpdate(h, 0);
  if (s == NOERROR && pNoteId) api.NSFNoteGetInfo(h, pNoteId, nullptr);
  api.NSFNoteClose(h);
  return s;
}

STATUS readAgent(INotesApi& api, DBHANDLE hDb, NOTEID noteId, AgentDesign* pDesign) {
  NOTEHANDLE h = 0;
  STATUS s = api.NSFNoteOpen(hDb, noteId, 0, &h);
  if (s != NOERROR) return s;
  WORD nClass = 0;
  api.NSFNoteGetInfo(h, nullptr, &nClass);
  // A note that exists but is not an agent reads as ERR_NOT_FOUND.
  if (nClass != NOTE_CLASS_FILTER) {
    api.NSFNoteClose(h);
    return ERR_NOT_FOUND;
  }
  pDesign->sTitle = itemAsText(api, h, "$TITLE");
  // atoi gives 0 for text that does not parse as a number.
  pDesign->nTrigger = static_cast<WORD>(std::atoi(itemAsText(api, h, "$Trigger").c_str()));
  // The agent counts as enabled only when the text is exactly "1".
  pDesign->bEnabled = itemAsText(api, h, "$Enabled") == "1";
  pDesign->sImplementation = itemAsText(api, h, "$AgentImpl");
  api.NSFNoteClose(h);
  return NOERROR;
}

}  // namespace notes
