// The runtime's start-up and notes.ini.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

#include "notes/NotesRuntime.h"
#include "notes/NotesStore.h"
#include "win/FileSystem.h"
#include "win/SystemCalls.h"

namespace notes {

using namespace store;

namespace {

// Makes a relative path absolute against the working directory without resolving "." or "..". For
// example, "notes.ini" run from /srv becomes "/srv/notes.ini". If getcwd fails, the path comes
// back unchanged.
std::string absolute(const std::string& sPath) {
  if (!sPath.empty() && sPath[0] == '/') return sPath;
  char aCwd[PATH_MAX];
  if (!::getcwd(aCwd, sizeof aCwd)) return sPath;
  return std::string(aCwd) + "/" + sPath;
}

}  // namespace

NotesRuntime::NotesRuntime() = default;
NotesRuntime::~NotesRuntime() = default;

// --- runtime and notes.ini ---

STATUS NotesRuntime::resolveIni(int argc, char** argv) {
  std::string sIni;
  // The loop does not stop at a match, so the last "=path" argument wins. NOTES_INI and then
  // "notes.ini" apply only when no such argument is given.
  for (int i = 1; i < argc; ++i)
    if (argv[i] && argv[i][0] == '=') sIni = argv[i] + 1;  // "=path/notes.ini", as the server passes it
  if (sIni.empty()) {
    const char* pEnv = std::getenv("NOTES_INI");
    sIni = pEnv && *pEnv ? pEnv : "notes.ini";
  }
  sIni = absolute(sIni);
  if (!fileExists(sIni)) return ERR_NO_NOTES_INI;
  // m_sIniPath has to be set before readIni runs, because readIni reads the file named there.
  m_sIniPath = sIni;
  bool bFound = false;
  std::string sDir = readIni("Directory", &bFound);
  // An empty or missing Directory means the folder of notes.ini. A relative one is taken against
  // that folder, not the working directory, so "Directory=data" with /srv/notes.ini gives
  // /srv/data.
  if (sDir.empty()) sDir = win::sys::folderOf(sIni);
  if (sDir[0] != '/') sDir = win::sys::folderOf(sIni) + "/" + sDir;
  char aReal[PATH_MAX];
  // realpath resolves links and dot parts. When it fails, for instance because the folder does not
  // exist yet, the unresolved path is kept and start-up still succeeds.
  m_sDataDir = ::realpath(sDir.c_str(), aReal) ? aReal : sDir;
  return NOERROR;
}

STATUS NotesRuntime::NotesInitExtended(int argc, char** argv) {
  std::lock_guard lock(m_mutex);
  // Init calls are counted, so each one needs a matching NotesTerm. Only the first call resolves
  // notes.ini; later calls ignore their arguments.
  if (m_nInitCount > 0) {
    ++m_nInitCount;
    return NOERROR;
  }
  STATUS s = resolveIni(argc, argv);
  // A failed first start leaves the count at zero, so a later call resolves everything again.
  if (s != NOERROR) return s;
  ++m_nInitCount;
  return NOERROR;
}

void NotesRuntime::NotesTerm() {
  std::lock_guard lock(m_mutex);
  // Only the call that brings the count to zero tears anything down. A call while the count is
  // already zero does nothing.
  if (m_nInitCount == 0 || --m_nInitCount > 0) return;
  // The handles are copied first because MQClose erases entries from m_mQueues during the loop.
  // The recursive mutex lets MQClose lock again.
  std::vector<MQHANDLE> vQueues;
  for (auto& [h, q] : m_mQueues) vQueues.push_back(h);
  for (MQHANDLE h : vQueues) MQClose(h, 0);
  for (auto& [sKey, nLock] : m_mCreatedQueues) {  // created but never opened
    QueueSpool::remove(m_sDataDir + "/.mq/" + sKey);
    ::close(nLock);
  }
  m_mCreatedQueues.clear();
  m_mColl.clear();
  m_mNotes.clear();
  m_mAgents.clear();
  m_mAgentCtx.clear();
  for (auto& [h, d] : m_mDb) sqlite3_close_v2(d.pDb);
  m_mDb.clear();
  m_mMem.clear();
  // Each status row is removed from the shared server database by handle and this process id,
  // before that database is closed below.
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
  // Before init, the same NOTES_INI or "notes.ini" choice as in resolveIni is made, relative to
  // the working directory.
  std::string sPath = m_sIniPath;
  if (sPath.empty()) {
    const char* pEnv = std::getenv("NOTES_INI");
    sPath = absolute(pEnv && *pEnv ? pEnv : "notes.ini");
  }
  std::ifstream in(sPath, std::ios::binary);
  std::string sLine;
  while (std::getline(in, sLine)) {
    // Lines without "=", section headers and ";" lines are skipped. Sections are not told apart,
    // so the first matching name anywhere wins. The name is compared trimmed and
    // case-insensitively; the value keeps its spaces and loses only trailing CR and LF.
    std::size_t n = sLine.find('=');
    if (n == std::string::npos || sLine[0] == '[' || sLine[0] == ';') continue;
    if (equalsNoCase(trim(sLine.substr(0, n)), sName)) {
      *pFound = true;
      std::string sValue = sLine.substr(n + 1);
      while (!sValue.empty() && (sValue.back() == '\r' || sValue.back() == '\n')) sValue.pop_back();
      return sValue;
    }
  }
  return {};
}

// Rewrites the whole file under an advisory lock through a temporary file
// renamed over it. Lines are kept as they were (CR LF endings), the variable replaced
// in place or appended.
void NotesRuntime::writeIni(const std::string& sName, const std::string& sValue) {
  std::string sPath = m_sIniPath;
  if (sPath.empty()) {
    const char* pEnv = std::getenv("NOTES_INI");
    sPath = absolute(pEnv && *pEnv ? pEnv : "notes.ini");
  }
  const win::sys::FileLock lock(sPath + ".lock");  // without it the change is still whole, only maybe lost to a racer
  std::vector<std::string> vLines;
  {
    std::ifstream in(sPath, std::ios::binary);
    std::string sLine;
    while (std::getline(in, sLine)) {
      while (!sLine.empty() && sLine.back() == '\r') sLine.pop_back();
      vLines.push_back(sLine);
    }
  }
  // A missing or empty file starts from a "[Notes]" header, so an appended variable sits under a
  // section.
  if (vLines.empty()) vLines.push_back("[Notes]");
  bool bDone = false;
  for (std::string& sLine : vLines) {
    std::size_t n = sLine.find('=');
    if (n != std::string::npos && sLine[0] != '[' && equalsNoCase(trim(sLine.substr(0, n)), sName)) {
      // The text before "=" is kept as written, so the existing spelling and spacing of the name
      // survive the rewrite.
      sLine = sLine.substr(0, n) + "=" + sValue;
      bDone = true;
      break;
    }
  }
  if (!bDone) vLines.push_back(sName + "=" + sValue);
  std::string sText;
  for (const std::string& sLine : vLines) sText += sLine + "\r\n";
  // The process id in the temporary name keeps two processes from writing the same temporary file.
  win::replaceFile(win::posixFileSystem(), sPath, sPath + ".tmp." + std::to_string(::getpid()), sText, 0644);
}

long NotesRuntime::OSGetEnvironmentLong(const char* pName) {
  std::lock_guard lock(m_mutex);
  bool bFound = false;
  std::string s = readIni(pName ? pName : "", &bFound);
  // strtol gives 0 both for a missing variable and for text that does not start with a number.
  return std::strtol(s.c_str(), nullptr, 10);
}

bool NotesRuntime::OSGetEnvironmentString(const char* pName, char* pBuffer, WORD nBufLen) {
  std::lock_guard lock(m_mutex);
  bool bFound = false;
  std::string s = readIni(pName ? pName : "", &bFound);
  // snprintf cuts the value to nBufLen-1 characters and ends it with a NUL. The answer tells only
  // whether the variable exists, not whether it fit.
  if (pBuffer && nBufLen) std::snprintf(pBuffer, nBufLen, "%s", bFound ? s.c_str() : "");
  return bFound;
}

void NotesRuntime::OSSetEnvironmentInt(const char* pName, int nValue) {
  std::lock_guard lock(m_mutex);
  writeIni(pName, std::to_string(nValue));
}

void NotesRuntime::OSSetEnvironmentVariable(const char* pName, const char* pValue) {
  std::lock_guard lock(m_mutex);
  writeIni(pName, pValue ? pValue : "");
}


}  // namespace notes
