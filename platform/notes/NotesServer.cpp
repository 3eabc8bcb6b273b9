// The stand-in server's shared facilities: message queues, statistics,
// status and log lines, the task start-up, agents and the console.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>

#include "notes/NotesRuntime.h"

namespace notes {

namespace {

// Set by the signal handler and read by AddInShouldTerminate and MQWait. Nothing here clears it.
std::atomic<bool> g_bTerminate{false};
// Written by the signal handler so that a waiting MQWait wakes up at once.
int g_aWakePipe[2] = {-1, -1};

// The handler only stores the flag and writes one byte. The write result is ignored because a full
// non-blocking pipe already has bytes to wake a waiter.
void onTerminate(int) {
  g_bTerminate = true;
  if (g_aWakePipe[1] >= 0) {
    ssize_t nIgnored = ::write(g_aWakePipe[1], "x", 1);
    (void)nIgnored;
  }
}

// ASCII-only: bytes outside a to z stay unchanged.
std::string upperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Queue names are case-insensitive, like task names on the console.
std::string queueKey(const std::string& sName) {
  // "mq$Amgr" becomes "MQ$AMGR" and "my task" becomes "MY_TASK". Names that differ only in case or
  // in replaced characters therefore share one queue folder. Replacing "/" also keeps the key a
  // single name inside DATA/.mq.
  std::string s = upperAscii(sName);
  for (char& c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '_' || c == '-' || c == '.')) c = '_';
  return s;
}

// Guards only the registry and is separate from the runtime's lock, so registering never waits on
// runtime calls.
std::mutex g_agentMutex;
std::map<std::string, AgentImplementation>& agentRegistry() {
  // A function-local static, so the map exists before any registration made during static
  // start-up.
  static std::map<std::string, AgentImplementation> m;
  return m;
}

// Local time, month first; the 19 characters fit the 32-byte buffer.
std::string timeStampText() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char aBuf[32];
  std::strftime(aBuf, sizeof aBuf, "%m/%d/%Y %H:%M:%S", &tm);
  return aBuf;
}

}  // namespace

INotesApi& notesApi() {
  static NotesRuntime* pRuntime = new NotesRuntime();  // never destroyed: plug-ins may call it at exit
  return *pRuntime;
}

// The cast holds because notesApi only ever returns the NotesRuntime created above.
static NotesRuntime& runtime() { return static_cast<NotesRuntime&>(notesApi()); }

void setReadEntriesLimit(DWORD nBytes) { runtime().setReadEntriesLimit(nBytes); }
void setLockTimeout(int nMs) { runtime().setLockTimeout(nMs); }
std::string dataDirectory() { return runtime().dataDir(); }
std::string notesIniPath() { return runtime().iniPath(); }
std::vector<Statistic> statistics(const std::string& sPattern) { return runtime().statistics(sPattern); }

std::vector<std::string> listStatistics(const std::string& sPattern) {
  std::vector<std::string> v;
  // Each line is "facility.name = value", in the order statistics returns.
  for (const Statistic& st : statistics(sPattern)) v.push_back(st.sName + " = " + st.sValue);
  return v;
}

// Unknown types are named "text", matching the default case in statistics.
const char* statisticTypeName(WORD nType) {
  switch (nType) {
    case VT_LONG:
      return "number";
    case VT_TIMEDATE:
      return "time";
    case VT_NUMBER:
      return "float";
    default:
      return "text";
  }
}

// The same path MQCreate uses for the queue's message folder.
std::string queueFolder(const std::string& sName) { return dataDirectory() + "/.mq/" + queueKey(sName); }

// --- message queues ---
// A queue is the folder DATA/.mq/KEY of message files (QueueSpool); its
// creator holds the lock DATA/.mq/KEY.lock for as long as it lives, so a
// second creator is told 0x0461, senders find no queue once the creator is
// gone, and a queue left by a crashed creator is replaced by the next one.

STATUS NotesRuntime::MQCreate(const char* pName, WORD nQuota, DWORD) {
  if (!pName || !*pName) return ERR_BAD_ARGUMENT;
  std::lock_guard lock(m_mutex);
  if (m_nInitCount == 0) return ERR_NOT_INITIALIZED;
  std::string sKey = queueKey(pName), sDir = m_sDataDir + "/.mq";
  // Only duplicates in this process are caught here. Another process's live creator is caught by
  // lockCreator.
  if (m_mCreatedQueues.count(sKey)) return ERR_DUPLICATE_MQ;
  ::mkdir(sDir.c_str(), 0755);
  STATUS s = NOERROR;
  // On failure lockCreator returns a negative value and sets s to the status to report.
  int nLock = QueueSpool::lockCreator(sDir + "/" + sKey + ".lock", &s);
  if (nLock < 0) return s;
  // A quota of zero means MQ_DEFAULT_CAPACITY.
  s = QueueSpool::create(sDir + "/" + sKey, nQuota ? nQuota : MQ_DEFAULT_CAPACITY);
  if (s != NOERROR) {
    ::close(nLock);
    return s;
  }
  m_mCreatedQueues[sKey] = nLock;
  return NOERROR;
}

STATUS NotesRuntime::MQOpen(const char* pName, DWORD, MQHANDLE* phQueue) {
  if (!pName || !phQueue) return ERR_BAD_ARGUMENT;
  std::lock_guard lock(m_mutex);
  if (m_nInitCount == 0) return ERR_NOT_INITIALIZED;
  std::string sKey = queueKey(pName), sDir = m_sDataDir + "/.mq";
  // A queue created in this process counts as present without checking its lock. Queues from other
  // processes need a live creator.
  bool bCreatedHere = m_mCreatedQueues.count(sKey) > 0;
  if (!bCreatedHere && !QueueSpool::creatorAlive(sDir + "/" + sKey + ".lock")) return ERR_NOSUCH_MQ;
  QueueState q;
  STATUS s = q.spool.open(sDir + "/" + sKey);
  if (s != NOERROR) return s;
  q.sName = sKey;
  // Only a handle opened in the creating process can own the queue, and only the first such
  // handle. Closing it removes the queue for every process.
  q.bOwner = bCreatedHere;
  for (auto& [h, st] : m_mQueues)
    if (st.sName == sKey && st.bOwner) q.bOwner = false;  // one owning handle per queue
  MQHANDLE h = m_nNextHandle++;
  m_mQueues.emplace(h, std::move(q));
  *phQueue = h;
  return NOERROR;
}

STATUS NotesRuntime::MQClose(MQHANDLE hQueue, DWORD) {
  std::lock_guard lock(m_mutex);
  auto it = m_mQueues.find(hQueue);
  if (it == m_mQueues.end()) return ERR_INVALID_HANDLE;
  it->second.spool.close();
  // While an MQWait holds the watch, that wait closes it when it returns.
  if (it->second.nWatch >= 0 && !it->second.bWaiting) ::close(it->second.nWatch);
  if (it->second.bOwner) {
    std::string sKey = it->second.sName;
    // Removing the folder and releasing the creator lock makes later MQOpen calls in other
    // processes answer ERR_NOSUCH_MQ.
    QueueSpool::remove(m_sDataDir + "/.mq/" + sKey);
    auto itLock = m_mCreatedQueues.find(sKey);
    if (itLock != m_mCreatedQueues.end()) {
      ::close(itLock->second);
      m_mCreatedQueues.erase(itLock);
    }
  }
  m_mQueues.erase(it);
  return NOERROR;
}

bool NotesRuntime::MQIsQuitPending(MQHANDLE hQueue) {
  std::lock_guard lock(m_mutex);
  auto it = m_mQueues.find(hQueue);
  // An unknown handle reads as no quit pending.
  return it != m_mQueues.end() && it->second.spool.quitPending();
}

STATUS NotesRuntime::MQPutQuitMsg(MQHANDLE hQueue) {
  std::lock_guard lock(m_mutex);
  auto it = m_mQueues.find(hQueue);
  if (it == m_mQueues.end()) return ERR_INVALID_HANDLE;
  return it->second.spool.putQuit();
}

STATUS NotesRuntime::MQPut(MQHANDLE hQueue, WORD nPriority, const char* pBuffer, WORD nLen, DWORD) {
  std::lock_guard lock(m_mutex);
  auto it = m_mQueues.find(hQueue);
  if (it == m_mQueues.end()) return ERR_INVALID_HANDLE;
  // The size is checked before the spool sees the message.
  if (nLen > MQ_MAX_MSGSIZE) return ERR_MQ_TOO_BIG;
  return it->second.spool.put(nPriority, pBuffer, nLen);
}

// Options and timeout are not used: MQGet takes what is there without waiting, and MQWait does the
// waiting.
STATUS NotesRuntime::MQGet(MQHANDLE hQueue, char* pBuffer, WORD nBufLen, DWORD, DWORD, WORD* pRetLen) {
  std::lock_guard lock(m_mutex);
  auto it = m_mQueues.find(hQueue);
  if (it == m_mQueues.end()) return ERR_INVALID_HANDLE;
  std::string sMessage;
  STATUS s = it->second.spool.get(&sMessage);
  if (s != NOERROR) return s;
  // A message longer than the buffer is cut to nBufLen, and *pRetLen reports the copied length.
  // spool.get has already taken the message off the queue.
  std::size_t nCopy = std::min<std::size_t>(sMessage.size(), nBufLen);
  if (pBuffer) std::memcpy(pBuffer, sMessage.data(), nCopy);
  if (pRetLen) *pRetLen = static_cast<WORD>(nCopy);
  return NOERROR;
}

STATUS NotesRuntime::MQWait(MQHANDLE hQueue, DWORD nTimeoutMs) {
  int nDir = -1, nWatch = -1;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_mQueues.find(hQueue);
    if (it == m_mQueues.end()) return ERR_INVALID_HANDLE;
    QueueState& q = it->second;
    // A duplicated descriptor lets the wait run after the lock is released and outlive an MQClose
    // of the handle.
    nDir = q.spool.duplicateFolder();  // the wait must not hold the runtime's lock
    // The watch is kept from wait to wait: making and dropping an inotify
    // instance each time costs milliseconds. A second waiter on the same
    // handle looks every 50 ms instead.
    if (nTimeoutMs > 0 && !q.bWaiting) {
      if (q.nWatch < 0) q.nWatch = QueueSpool::watch(m_sDataDir + "/.mq/" + q.sName);
      nWatch = q.nWatch;
      // bWaiting is set only when a watch exists, so a failed watch leaves the next waiter free to
      // try making one.
      q.bWaiting = nWatch >= 0;
    }
  }
  // A failed duplicate is reported before any waiting.
  if (nDir < 0) return ERR_MQ_SYSTEM;
  // The wake pipe's read end and the terminate flag let a SIGTERM or SIGINT reach the wait, since
  // onTerminate sets the flag and writes to that pipe.
  STATUS s = QueueSpool::wait(nDir, nWatch, nTimeoutMs, g_aWakePipe[0], g_bTerminate);
  ::close(nDir);
  if (nWatch >= 0) {
    std::lock_guard lock(m_mutex);
    auto it = m_mQueues.find(hQueue);
    // Handle numbers are never reused, so a matching watch means this wait's handle is still open;
    // the wait then only gives the watch back.
    if (it != m_mQueues.end() && it->second.nWatch == nWatch)
      it->second.bWaiting = false;
    else
      ::close(nWatch);  // the handle was closed while this wait had its watch
  }
  return s;
}

// --- server database: statistics and status lines ---

sqlite3* NotesRuntime::serverDb() {
  if (m_pServerDb) return m_pServerDb;
  // Before init there is no data folder, so the statistics calls answer ERR_STATS.
  if (m_sDataDir.empty()) return nullptr;
  sqlite3* pDb = nullptr;
  // NOMUTEX leaves serializing this connection to m_mutex, which every caller holds.
  if (sqlite3_open_v2((m_sDataDir + "/server.db").c_str(), &pDb,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(pDb);
    return nullptr;
  }
  // With a busy timeout, a write by another process makes statements wait up to five seconds
  // instead of failing at once.
  sqlite3_busy_timeout(pDb, 5000);
  // WAL lets other processes read while one writes. Errors from this script are not checked; a
  // missing table later shows as a failed prepare. NOCASE on stats makes facility and name
  // case-insensitive.
  sqlite3_exec(pDb,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
               "CREATE TABLE IF NOT EXISTS stats(facility TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL COLLATE "
               "NOCASE, type INTEGER NOT NULL, value, PRIMARY KEY(facility, name));"
               "CREATE TABLE IF NOT EXISTS statuslines(pid INTEGER NOT NULL, handle INTEGER NOT NULL, task TEXT, "
               "text TEXT, PRIMARY KEY(pid, handle));"
               "CREATE TABLE IF NOT EXISTS requests(id INTEGER PRIMARY KEY, command TEXT NOT NULL, task TEXT);",
               nullptr, nullptr, nullptr);
  m_pServerDb = pDb;
  return pDb;
}

STATUS NotesRuntime::StatUpdate(const char* pFacility, const char* pStatName, WORD nFlags, WORD nValueType,
                                const void* pValue) {
  if (!pFacility || !pStatName || !pValue) return ERR_BAD_ARGUMENT;
  std::lock_guard lock(m_mutex);
  sqlite3* pDb = serverDb();
  if (!pDb) return ERR_STATS;
  // Adding applies only to VT_LONG; for other types ST_UPDATE_ADD is ignored and the value is
  // replaced. A stored LONG 5 plus 3 gives 8, while a stored text followed by an added LONG 3
  // becomes LONG 3.
  bool bAdd = (nFlags & ST_UPDATE_ADD) && nValueType == VT_LONG;
  Stmt st(pDb, bAdd ? "INSERT INTO stats(facility,name,type,value) VALUES(?,?,?,?) ON CONFLICT(facility,name) DO "
                      "UPDATE SET value=CASE WHEN type=excluded.type THEN value+excluded.value ELSE excluded.value "
                      "END, type=excluded.type"
                    : "INSERT INTO stats(facility,name,type,value) VALUES(?,?,?,?) ON CONFLICT(facility,name) DO "
                      "UPDATE SET value=excluded.value, type=excluded.type");
  st.bind(1, std::string(pFacility));
  st.bind(2, std::string(pStatName));
  st.bind(3, nValueType);
  switch (nValueType) {
    case VT_LONG: {
      // memcpy reads the value whatever the alignment of pValue, and takes exactly four bytes.
      std::int32_t n;
      std::memcpy(&n, pValue, sizeof n);
      st.bind(4, n);
      break;
    }
    case VT_TEXT:
      // Text is read up to its NUL.
      st.bind(4, std::string(static_cast<const char*>(pValue)));
      break;
    case VT_TIMEDATE: {
      TIMEDATE td;
      std::memcpy(&td, pValue, sizeof td);
      // Times are stored as Ticks integers, so statistics can turn them back into TIMEDATE.
      st.bind(4, timeDateToTicks(td));
      break;
    }
    case VT_NUMBER: {
      double d;
      std::memcpy(&d, pValue, sizeof d);
      sqlite3_bind_double(st.get(), 4, d);
      break;
    }
    default:
      // An unknown type returns before the statement runs, and Stmt finalizes it unrun.
      return ERR_BAD_ARGUMENT;
  }
  return st.step() == SQLITE_DONE ? NOERROR : ERR_STATS;
}

void NotesRuntime::StatDelete(const char* pFacility, const char* pStatName) {
  if (!pFacility || !pStatName) return;
  std::lock_guard lock(m_mutex);
  sqlite3* pDb = serverDb();
  if (!pDb) return;
  Stmt st(pDb, "DELETE FROM stats WHERE facility=? AND name=?");
  st.bind(1, std::string(pFacility));
  st.bind(2, std::string(pStatName));
  // The result is not checked; deleting a missing statistic is not an error.
  st.step();
}

STATUS NotesRuntime::StatQuery(const char* pFacility, const char* pStatName, WORD* pValueType,
                               std::string* pValue) {
  if (!pFacility || !pStatName) return ERR_BAD_ARGUMENT;
  std::lock_guard lock(m_mutex);
  sqlite3* pDb = serverDb();
  if (!pDb) return ERR_STATS;
  Stmt st(pDb, "SELECT type, value FROM stats WHERE facility=? AND name=?");
  st.bind(1, std::string(pFacility));
  st.bind(2, std::string(pStatName));
  // A missing statistic answers ERR_NOT_FOUND and leaves the outputs untouched.
  if (st.step() != SQLITE_ROW) return ERR_NOT_FOUND;
  if (pValueType) *pValueType = static_cast<WORD>(st.colInt(0));
  // The value comes back in SQLite's text form for every type, so a time arrives as its Ticks
  // number rather than formatted.
  if (pValue) *pValue = st.colText(1);
  return NOERROR;
}

std::vector<Statistic> NotesRuntime::statistics(const std::string& sPattern) {
  std::lock_guard lock(m_mutex);
  std::vector<Statistic> v;
  sqlite3* pDb = serverDb();
  if (!pDb) return v;
  // Rows come sorted by facility and name, so the filtered result keeps that order.
  Stmt st(pDb, "SELECT facility, name, type, value FROM stats ORDER BY facility, name");
  while (st.step() == SQLITE_ROW) {
    std::string sName = st.colText(0) + "." + st.colText(1);
    // The pattern is matched against "facility.name", and an empty pattern means "*".
    if (!wildcardMatch(sName, sPattern.empty() ? "*" : sPattern)) continue;
    std::string sValue;
    switch (st.colInt(2)) {
      case VT_LONG:
        sValue = std::to_string(st.colInt(3));
        break;
      case VT_TIMEDATE: {
        TIMEDATE td = ticksToTimeDate(st.colInt(3));
        char aBuf[80];
        WORD n = 0;
        // If the conversion fails, n stays 0 and the value is empty.
        ConvertTIMEDATEToText(&td, aBuf, sizeof aBuf, &n);
        sValue.assign(aBuf, n);
        break;
      }
      case VT_NUMBER: {
        char aBuf[64];
        std::snprintf(aBuf, sizeof aBuf, "%g", sqlite3_column_double(st.get(), 3));
        sValue = aBuf;
        break;
      }
      default:
        sValue = st.colText(3);
    }
    v.push_back(Statistic{sName, static_cast<WORD>(st.colInt(2)), sValue});
  }
  return v;
}

std::vector<std::pair<std::string, std::string>> NotesRuntime::takeServerRequests() {
  std::lock_guard lock(m_mutex);
  std::vector<std::pair<std::string, std::string>> v;
  sqlite3* pDb = serverDb();
  // BEGIN IMMEDIATE takes the write lock first, so a request the console inserts between the
  // SELECT and the DELETE cannot be deleted unread. If the lock cannot be had, nothing is returned
  // and the requests stay queued.
  if (!pDb || sqlite3_exec(pDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return v;
  {
    // The scope finalizes the statement before the COMMIT below runs.
    Stmt st(pDb, "SELECT command, task FROM requests ORDER BY id");
    while (st.step() == SQLITE_ROW) v.emplace_back(st.colText(0), st.colText(1));
  }
  // Every request read is deleted in the same transaction, so each is returned once.
  sqlite3_exec(pDb, "DELETE FROM requests; COMMIT", nullptr, nullptr, nullptr);
  return v;
}

std::vector<std::pair<std::string, std::string>> takeServerRequests() { return runtime().takeServerRequests(); }

// --- status and log lines ---

void NotesRuntime::setStatusRow(DHANDLE h) {
  // The caller holds m_mutex. Keying rows by process id and handle keeps processes from
  // overwriting each other's lines.
  sqlite3* pDb = serverDb();
  auto it = m_mStatusLines.find(h);
  if (!pDb || it == m_mStatusLines.end()) return;
  Stmt st(pDb, "INSERT INTO statuslines(pid,handle,task,text) VALUES(?,?,?,?) ON CONFLICT(pid,handle) DO UPDATE SET "
               "task=excluded.task, text=excluded.text");
  st.bind(1, ::getpid());
  st.bind(2, h);
  st.bind(3, it->second.first);
  st.bind(4, it->second.second);
  st.step();
}

void NotesRuntime::setDefaultTaskName(const std::string& sName) {
  std::lock_guard lock(m_mutex);
  m_sDefaultTask = sName;
}

void NotesRuntime::AddInQueryDefaults(HMODULE* phModule, DHANDLE* phStatusLine) {
  std::lock_guard lock(m_mutex);
  // The static's address is a stable non-null value, and every caller gets the same module handle.
  static int s_nModule;
  if (phModule) *phModule = &s_nModule;
  // The default line is created on first use and named after the task set by runServerTask, or
  // "Task".
  if (!m_hDefaultStatus) m_hDefaultStatus = AddInCreateStatusLine(m_sDefaultTask.empty() ? "Task" : m_sDefaultTask.c_str());
  if (phStatusLine) *phStatusLine = m_hDefaultStatus;
}

DHANDLE NotesRuntime::AddInCreateStatusLine(const char* pTaskName) {
  std::lock_guard lock(m_mutex);
  DHANDLE h = m_nNextHandle++;
  // The text starts empty, and the row is written at once so "show tasks" lists the line.
  m_mStatusLines[h] = {pTaskName ? pTaskName : "", ""};
  setStatusRow(h);
  return h;
}

void NotesRuntime::AddInDeleteStatusLine(DHANDLE hStatusLine) {
  std::lock_guard lock(m_mutex);
  // An unknown handle changes nothing.
  if (!m_mStatusLines.erase(hStatusLine)) return;
  // Clearing the default makes the next AddInQueryDefaults create a fresh line instead of handing
  // out the deleted one.
  if (m_hDefaultStatus == hStatusLine) m_hDefaultStatus = 0;
  if (sqlite3* pDb = serverDb()) {
    Stmt st(pDb, "DELETE FROM statuslines WHERE pid=? AND handle=?");
    st.bind(1, ::getpid());
    st.bind(2, hStatusLine);
    st.step();
  }
}

void NotesRuntime::AddInSetDefaults(HMODULE, DHANDLE hStatusLine) {
  std::lock_guard lock(m_mutex);
  // The handle is not checked; AddInSetStatusText does nothing while the default is not a live
  // status line.
  m_hDefaultStatus = hStatusLine;
}

void NotesRuntime::AddInSetStatusText(const char* pText) {
  std::lock_guard lock(m_mutex);
  auto it = m_mStatusLines.find(m_hDefaultStatus);
  // With no default status line the text is dropped.
  if (it == m_mStatusLines.end()) return;
  it->second.second = pText ? pText : "";
  setStatusRow(m_hDefaultStatus);
}

// One line: time stamp, two blanks, the formatted text, then the status
// text (after ": " unless the text already ends with a blank).
void NotesRuntime::logLine(const char* pPattern, STATUS status, va_list args) {
  char aText[2048];
  // The formatted text is cut to 2047 characters, and a null pattern gives empty text.
  std::vsnprintf(aText, sizeof aText, pPattern ? pPattern : "", args);
  // Trailing CR and LF are removed because exactly one newline is added below.
  std::string sText = aText;
  while (!sText.empty() && (sText.back() == '\n' || sText.back() == '\r')) sText.pop_back();
  if (status != NOERROR) {
    std::string sStatus = statusText(*this, status);
    // A status without text, say 0x1A2B, appears as "status 0x1A2B".
    if (sStatus.empty()) {
      char aCode[16];
      std::snprintf(aCode, sizeof aCode, "0x%04X", status);
      sStatus = std::string("status ") + aCode;
    }
    // "Cannot open %s" with "x.nsf" gives "Cannot open x.nsf: " followed by the status text. A
    // pattern ending in a blank, such as "Error ", gets the status text directly after it.
    sText += (sText.empty() || sText.back() == ' ' ? "" : ": ") + sStatus;
  }
  std::string sLine = timeStampText() + "  " + sText + "\n";
  std::fwrite(sLine.data(), 1, sLine.size(), stdout);
  std::fflush(stdout);
  // dataDir locks m_mutex again. Before init it is empty, and the line goes to standard output
  // only.
  std::string sDir = dataDir();
  if (sDir.empty()) return;
  // The file is opened per line with O_APPEND, so lines from several processes land at the end.
  // Failures are ignored, so logging never fails the caller.
  int nFd = ::open((sDir + "/console.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (nFd < 0) return;
  ssize_t nIgnored = ::write(nFd, sLine.data(), sLine.size());
  (void)nIgnored;
  ::close(nFd);
}

void NotesRuntime::AddInLogMessageTextV(const char* pPattern, STATUS status, va_list args) {
  logLine(pPattern, status, args);
}

// Error lines go to the same places, in the same form, as message lines.
void NotesRuntime::AddInLogErrorTextV(const char* pPattern, STATUS status, va_list args) {
  logLine(pPattern, status, args);
}

bool NotesRuntime::AddInShouldTerminate() {
  // The flag is read before locking, so a signal is seen even while another thread holds the
  // runtime's lock.
  if (g_bTerminate) return true;
  std::lock_guard lock(m_mutex);
  // Only owned queues count: a task stops for a quit on its own queue, not on queues it opened to
  // send to.
  for (auto& [h, q] : m_mQueues)
    if (q.bOwner && q.spool.quitPending()) return true;
  return false;
}

bool NotesRuntime::AddInSecondsHaveElapsed(DWORD nSeconds, AddInTimer* pTimer) {
  using namespace std::chrono;
  // The steady clock ignores changes to the wall clock. A null timer answers false.
  return pTimer &&
         secondsHaveElapsed(*pTimer, nSeconds, duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int runServerTask(int argc, char** argv, const char* pTaskName, AddInMainProc pMain) {
  INotesApi& api = notesApi();
  // The name is set before init so the default status line created below carries it.
  runtime().setDefaultTaskName(pTaskName ? pTaskName : "");
  // The pipe is made once per process. On failure both ends are -1, so the handler skips its write
  // and waits get no wake descriptor.
  if (g_aWakePipe[0] < 0 && ::pipe2(g_aWakePipe, O_NONBLOCK | O_CLOEXEC) != 0) g_aWakePipe[0] = g_aWakePipe[1] = -1;
  struct sigaction sa{};
  sa.sa_handler = onTerminate;
  sigemptyset(&sa.sa_mask);
  // Handlers are installed before init, so a signal during start-up is recorded.
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  STATUS s = api.NotesInitExtended(argc, argv);
  if (s != NOERROR) {
    // An init failure prints only the status text and returns 1 without calling pMain.
    std::printf("\r\n%s\r\n\r\n", statusText(api, s).c_str());
    std::fflush(stdout);
    return 1;
  }
  HMODULE hModule = nullptr;
  // Creating the default status line here lets "show tasks" list the task before pMain runs.
  api.AddInQueryDefaults(&hModule, nullptr);
  s = pMain(hModule, argc, argv);
  // NotesTerm runs whatever pMain returns, and pMain's status is passed back as is.
  api.NotesTerm();
  return s;
}

// --- agents ---

void registerAgentImplementation(const std::string& sName, AgentImplementation impl) {
  std::lock_guard lock(g_agentMutex);
  // Registering an existing name replaces the earlier implementation.
  agentRegistry()[sName] = std::move(impl);
}

STATUS NotesRuntime::AgentOpen(DBHANDLE hDb, NOTEID agentNoteId, HAGENT* phAgent) {
  std::lock_guard lock(m_mutex);
  if (!db(hDb)) return ERR_INVALID_HANDLE;
  if (!phAgent) return ERR_BAD_ARGUMENT;
  // The design is read now and copied into the handle, so later edits are not seen by it.
  AgentState a{hDb, agentNoteId, {}, nullptr};
  STATUS s = readAgent(*this, hDb, agentNoteId, &a.design);
  if (s != NOERROR) return s;
  HAGENT h = m_nNextHandle++;
  m_mAgents[h] = a;
  *phAgent = h;
  return NOERROR;
}

STATUS NotesRuntime::AgentCreateRunContext(HAGENT hAgent, void*, DWORD, HAGENTCTX* phContext) {
  std::lock_guard lock(m_mutex);
  if (!m_mAgents.count(hAgent)) return ERR_INVALID_HANDLE;
  if (!phContext) return ERR_BAD_ARGUMENT;
  HAGENTCTX h = m_nNextHandle++;
  // A context only records its agent; AgentRun requires the pair to match.
  m_mAgentCtx[h] = hAgent;
  *phContext = h;
  return NOERROR;
}

STATUS NotesRuntime::AgentRun(HAGENT hAgent, HAGENTCTX hContext, DHANDLE, DWORD) {
  AgentRunInfo info{this, 0, 0, {}};
  std::string sImpl;
  long nLimitSeconds = 0;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_mAgents.find(hAgent);
    auto itCtx = m_mAgentCtx.find(hContext);
    if (it == m_mAgents.end() || itCtx == m_mAgentCtx.end() || itCtx->second != hAgent) return ERR_INVALID_HANDLE;
    // A previous run still going past its limit makes the agent busy. A finished one is dropped.
    if (it->second.pLastRun && !it->second.pLastRun->finished()) return ERR_AGENT_BUSY;
    it->second.pLastRun.reset();
    info.hDb = it->second.hDb;
    info.agentNoteId = it->second.noteId;
    info.sAgentName = it->second.design.sTitle;
    sImpl = it->second.design.sImplementation;
    bool bFound = false;
    // The limit is read from notes.ini at each run, so changes apply without reopening. A missing,
    // non-numeric or non-positive value falls back to the default.
    nLimitSeconds = std::strtol(readIni("AgentRunTimeLimit", &bFound).c_str(), nullptr, 10);
  }
  if (nLimitSeconds <= 0) nLimitSeconds = kDefaultAgentRunTimeLimit;
  AgentImplementation impl;
  {
    std::lock_guard lock(g_agentMutex);
    // The registry is searched under its own mutex after the runtime's lock is released.
    auto it = agentRegistry().find(sImpl);
    if (it != agentRegistry().end()) impl = it->second;
  }
  // The record-run implementation works without registration as a no-op, so its run produces only
  // the log line below.
  if (!impl && sImpl == kRecordRunImplementation) impl = [](const AgentRunInfo&) -> STATUS { return NOERROR; };
  if (!impl) return ERR_AGENT_NO_IMPL;
  // The server's record of agent runs: one line per run, before it starts.
  {
    std::string sPath;
    // The status of NSFDbPathGet is not checked before its path goes into the log line.
    NSFDbPathGet(info.hDb, &sPath, nullptr);
    std::string sLine = timeStampText() + " " + info.sAgentName + " " + sPath + "\n";
    // If the run log cannot be opened or fully written, the agent does not run.
    int nFd = ::open((dataDirectory() + "/agentruns.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (nFd < 0) return ERR_AGENT_FAILED;
    bool bOk = ::write(nFd, sLine.data(), sLine.size()) == static_cast<ssize_t>(sLine.size());
    ::close(nFd);
    if (!bOk) return ERR_AGENT_FAILED;
  }
  std::shared_ptr<AgentRunGuard> pLeft;
  // The agent runs without m_mutex held, so other threads can use the runtime meanwhile. pLeft
  // comes back set when the run outlived its limit.
  STATUS s = runAgentWithLimit(impl, info, std::chrono::seconds(nLimitSeconds), &pLeft);
  if (pLeft) {
    std::lock_guard lock(m_mutex);
    auto it = m_mAgents.find(hAgent);
    // The agent handle may have been closed during the run; then the guard is dropped.
    if (it != m_mAgents.end()) it->second.pLastRun = pLeft;
  }
  return s;
}

void NotesRuntime::AgentDestroyRunContext(HAGENTCTX hContext) {
  std::lock_guard lock(m_mutex);
  m_mAgentCtx.erase(hContext);
}

void NotesRuntime::AgentClose(HAGENT hAgent) {
  std::lock_guard lock(m_mutex);
  m_mAgents.erase(hAgent);
}

// --- console ---

namespace {
// Splits at blanks into at most nMax words, the last taking the rest. With nMax 3, "tell amgr run
// now" gives "tell", "amgr" and "run now".
std::vector<std::string> words(const std::string& s, std::size_t nMax) {
  std::vector<std::string> v;
  std::size_t i = 0;
  while (i < s.size() && v.size() + 1 < nMax) {
    while (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size()) break;
    std::size_t j = s.find(' ', i);
    v.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
    i = j == std::string::npos ? s.size() : j;
  }
  while (i < s.size() && s[i] == ' ') ++i;
  if (i < s.size()) v.push_back(s.substr(i));
  return v;
}

// True while a supervising "dominosrv run" holds its lock on DATA/.server.lock.
bool supervisorRunning(const std::string& sDataDir) {
  // A missing lock file means no supervisor; the file is never created here.
  int nFd = ::open((sDataDir + "/.server.lock").c_str(), O_RDWR | O_CLOEXEC);
  if (nFd < 0) return false;
  // The shared lock is refused while the supervisor holds an exclusive one. When it is granted,
  // close drops it again.
  bool bHeld = ::flock(nFd, LOCK_SH | LOCK_NB) != 0;
  ::close(nFd);
  return bHeld;
}
}  // namespace

STATUS NotesRuntime::NSFRemoteConsole(const char*, const char* pCommand, std::string* pReply) {
  // The server name is ignored, and every command is handled in this process.
  std::string sCommand = pCommand ? pCommand : "";
  std::string sReply;
  STATUS s = NOERROR;
  {
    std::lock_guard lock(m_mutex);
    // The lock covers only the check. It is released so that the methods called below can lock for
    // themselves.
    if (m_nInitCount == 0) return ERR_NOT_INITIALIZED;
  }
  while (!sCommand.empty() && (sCommand[0] == '!' || sCommand[0] == ' ')) sCommand.erase(0, 1);
  // Leading "!" and blanks are dropped first. The text is then split into at most three words, the
  // third being the rest of the line.
  std::vector<std::string> v = words(sCommand, 3);
  std::string sVerb = v.empty() ? "" : lowerAscii(v[0]);
  auto withQueue = [&](const std::string& sTask, const std::function<STATUS(MQHANDLE)>& fn) {
    MQHANDLE h = 0;
    // A task's queue is "MQ$" plus its name, and queueKey makes case irrelevant.
    STATUS st = MQOpen(("MQ$" + sTask).c_str(), 0, &h);
    if (st == ERR_NOSUCH_MQ) {
      sReply = "Task " + sTask + " is not running";
      return st;
    }
    if (st != NOERROR) return st;
    st = fn(h);
    MQClose(h, 0);
    return st;
  };
  if (sVerb == "tell" && v.size() >= 3) {
    std::string sTask = v[1], sText = v[2];
    s = withQueue(sTask, [&](MQHANDLE h) {
      // "quit" or "exit" in any case becomes a quit message, which the task's AddInShouldTerminate
      // reports. Other text is sent at priority 1, cut to 65535 bytes.
      if (equalsNoCase(sText, "quit") || equalsNoCase(sText, "exit")) return MQPutQuitMsg(h);
      return MQPut(h, 1, sText.data(), static_cast<WORD>(std::min<std::size_t>(sText.size(), 0xFFFF)), 0);
    });
    if (s == NOERROR) sReply = "Sent '" + sText + "' to task " + sTask;
  } else if (sVerb == "restart" && v.size() >= 3 && equalsNoCase(v[1], "task")) {
    std::string sTask = v[2];
    // The task is asked to quit first. That result shapes the reply only when no supervisor is
    // running; otherwise a restart request is queued for the supervisor's takeServerRequests.
    STATUS sq = withQueue(sTask, [&](MQHANDLE h) { return MQPutQuitMsg(h); });
    std::lock_guard lock(m_mutex);
    if (supervisorRunning(m_sDataDir)) {
      if (sqlite3* pDb = serverDb()) {
        Stmt st(pDb, "INSERT INTO requests(command, task) VALUES('restart', ?)");
        st.bind(1, sTask);
        st.step();
      }
      sReply = "Restarting task " + sTask;
    } else {
      sReply = sq == NOERROR ? "Asked task " + sTask + " to quit; no server is running to start it again"
                             : "Task " + sTask + " is not running and no server is running to start it";
      s = sq == NOERROR ? NOERROR : ERR_CONSOLE;
    }
  } else if (sVerb == "load" && v.size() >= 2) {
    std::lock_guard lock(m_mutex);
    // Loading needs a supervisor to start the task; without one nothing is queued.
    if (!supervisorRunning(m_sDataDir)) {
      sReply = "No server is running to load task " + v[1];
      s = ERR_CONSOLE;
    } else if (sqlite3* pDb = serverDb()) {
      Stmt st(pDb, "INSERT INTO requests(command, task) VALUES('load', ?)");
      st.bind(1, v[1]);
      st.step();
      sReply = "Loading task " + v[1];
    }
  } else if (sVerb == "show" && v.size() >= 2 && (lowerAscii(v[1]) == "stat" || lowerAscii(v[1]) == "statistics")) {
    // Without a third word, every statistic is listed.
    for (const Statistic& st : statistics(v.size() >= 3 ? v[2] : "*"))
      sReply += st.sName + " = " + st.sValue + " (" + statisticTypeName(st.nType) + ")\n";
  } else if (sVerb == "show" && v.size() >= 2 && lowerAscii(v[1]) == "tasks") {
    std::lock_guard lock(m_mutex);
    if (sqlite3* pDb = serverDb()) {
      Stmt st(pDb, "SELECT pid, task, text FROM statuslines ORDER BY pid, handle");
      while (st.step() == SQLITE_ROW) {
        // Rows of processes that no longer exist are skipped but left in the table. A process that
        // only refuses the signal, such as with EPERM, still counts as running.
        if (::kill(static_cast<pid_t>(st.colInt(0)), 0) != 0 && errno == ESRCH) continue;  // died without cleanup
        char aLine[512];
        // The task name is padded to 20 columns before the status text.
        std::snprintf(aLine, sizeof aLine, "%-20s %s\n", st.colText(1).c_str(), st.colText(2).c_str());
        sReply += aLine;
      }
    }
  } else {
    sReply = "Unknown command: " + sCommand;
    s = ERR_CONSOLE;
  }
  // The reply is handed back whatever the status, so errors carry their explanation.
  if (pReply) *pReply = sReply;
  return s;
}

}  // namespace notes
