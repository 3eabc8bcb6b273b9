#include "ServiceManager.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <fstream>
#include <optional>
#include <sstream>

#include "Machine.h"
#include "FileSystem.h"
#include "Registry.h"
#include "SystemCalls.h"

namespace win {
namespace {

// One process record: the service's process, its start time in clock ticks
// since boot (tells a reused process id apart), and whether a stop was sent.
struct Record {
  long nPid = 0;
  unsigned long long nStartTime = 0;
  bool bStopping = false;
};

std::string keyOf(std::string_view sName) { return std::string(kServicesKey) + "\\" + std::string(sName); }

std::string textOf(const RegValue& value) {
  const auto& v = value.vData;
  return std::string(v.begin(), std::find(v.begin(), v.end(), std::uint8_t{0}));
}

std::uint32_t errnoToWindows(int nErrno) {
  switch (nErrno) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    default: return ERROR_ACCESS_DENIED;
  }
}

// Start time (field 22 of /proc/PID/stat) of a process; 0 when the process
// is gone, or a zombie unless bZombieToo. Async-signal-safe: it also runs in
// a forked child.
unsigned long long startTimeOf(long nPid, bool bZombieToo) {
  char aPath[64] = "/proc/";
  char aDigits[24];
  int nDigits = 0;
  for (long n = nPid; n > 0 && nDigits < 20; n /= 10) aDigits[nDigits++] = static_cast<char>('0' + n % 10);
  int nLen = 6;
  while (nDigits > 0) aPath[nLen++] = aDigits[--nDigits];
  std::memcpy(aPath + nLen, "/stat", 6);
  const int fd = ::open(aPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char aBuf[1024];
  const ssize_t nRead = ::read(fd, aBuf, sizeof aBuf - 1);
  ::close(fd);
  if (nRead <= 0) return 0;
  aBuf[nRead] = '\0';
  // The command name may hold blanks and brackets: fields start after the last ')'.
  const char* p = nullptr;
  for (ssize_t i = nRead - 1; i >= 0; --i)
    if (aBuf[i] == ')') {
      p = aBuf + i + 1;
      break;
    }
  if (p == nullptr) return 0;
  int nField = 2;
  unsigned long long nValue = 0;
  while (*p != '\0') {
    while (*p == ' ') ++p;
    ++nField;
    if (nField == 3 && !bZombieToo && (*p == 'Z' || *p == 'X' || *p == 'x')) return 0;
    if (nField == 22) {
      while (*p >= '0' && *p <= '9') nValue = nValue * 10 + static_cast<unsigned>(*p++ - '0');
      return nValue;
    }
    while (*p != '\0' && *p != ' ') ++p;
  }
  return 0;
}

bool isAlive(const Record& rec) {
  if (rec.nPid <= 0) return false;
  const unsigned long long nStart = startTimeOf(rec.nPid, false);
  return nStart != 0 && (rec.nStartTime == 0 || nStart == rec.nStartTime);
}

std::optional<Record> readRecord(const std::string& sPath) {
  std::ifstream in(sPath);
  Record rec;
  int nStopping = 0;
  if (!(in >> rec.nPid >> rec.nStartTime >> nStopping)) return std::nullopt;
  rec.bStopping = nStopping != 0;
  return rec;
}

// Replaces the record in one rename, so a reader sees the old or the new one.
int writeRecord(const std::string& sPath, const Record& rec) {
  const std::string sText =
      std::to_string(rec.nPid) + ' ' + std::to_string(rec.nStartTime) + ' ' + (rec.bStopping ? "1" : "0") + '\n';
  return replaceFile(posixFileSystem(), sPath, sPath + ".tmp", sText, 0644).nErrno;
}

// True when all N bytes came before the end of the pipe.
bool readWhole(int nFd, void* pData, std::size_t nSize) {
  std::size_t nRead = 0;
  return sys::readUpTo(nFd, pData, nSize, &nRead) == 0 && nRead == nSize;
}

// Runs ARGV as a detached process (double fork, new session) and reports
// its pid and start time once it runs the program, or the errno of the
// failed start.
int spawnDetached(const std::vector<std::string>& vArgs, const std::string& sLogPath, long& nPid,
                  unsigned long long& nStartTime) {
  std::vector<char*> vArgv;
  for (const std::string& s : vArgs) vArgv.push_back(const_cast<char*>(s.c_str()));
  vArgv.push_back(nullptr);
  const int fdNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int fdLog = ::open(sLogPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  // Two pipes, so that the report of the middle process and the exec error
  // of the service can never interleave.
  int aReportPipe[2] = {-1, -1};
  int aExecPipe[2] = {-1, -1};
  auto closeAll = [&] {
    for (int fd : {fdNull, fdLog, aReportPipe[0], aReportPipe[1], aExecPipe[0], aExecPipe[1]})
      if (fd >= 0) ::close(fd);
  };
  if (fdNull < 0 || fdLog < 0 || ::pipe2(aReportPipe, O_CLOEXEC) != 0 || ::pipe2(aExecPipe, O_CLOEXEC) != 0) {
    const int nError = errno;
    closeAll();
    return nError;
  }
  const pid_t pidMiddle = ::fork();
  if (pidMiddle < 0) {
    const int nError = errno;
    closeAll();
    return nError;
  }
  if (pidMiddle == 0) {
    const pid_t pidService = ::fork();
    if (pidService == 0) {
      ::setsid();
      sigset_t all;
      ::sigemptyset(&all);
      ::sigprocmask(SIG_SETMASK, &all, nullptr);
      for (int nSig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT}) ::signal(nSig, SIG_DFL);
      ::dup2(fdNull, 0);
      ::dup2(fdLog, 1);
      ::dup2(fdLog, 2);
      if (::chdir("/") != 0) {
        // the service then runs where the starter ran; nothing to report
      }
      ::execvp(vArgv[0], vArgv.data());
      const std::int32_t nError = errno;
      sys::writeAll(aExecPipe[1], &nError, sizeof nError);
      ::_exit(127);
    }
    // The service is our child until we exit, so its start time can be read
    // even if it has ended already.
    const std::int64_t nSecond = pidService > 0 ? static_cast<std::int64_t>(startTimeOf(pidService, true)) : -errno;
    const std::int64_t aReport[2] = {pidService, nSecond};
    sys::writeAll(aReportPipe[1], aReport, sizeof aReport);
    ::_exit(0);
  }
  ::close(aReportPipe[1]);
  aReportPipe[1] = -1;
  ::close(aExecPipe[1]);
  aExecPipe[1] = -1;
  int nStatus = 0;
  sys::retryOnEintr([&] { return ::waitpid(pidMiddle, &nStatus, 0); });
  std::int64_t aReport[2] = {0, 0};
  int nResult = 0;
  if (!readWhole(aReportPipe[0], aReport, sizeof aReport)) {
    nResult = ECHILD;
  } else if (aReport[0] <= 0) {
    nResult = static_cast<int>(-aReport[1]);
  } else {
    std::int32_t nExecError = 0;
    // End of file: the program runs (the close-on-exec pipe closed).
    if (readWhole(aExecPipe[0], &nExecError, sizeof nExecError)) nResult = nExecError;
    nPid = static_cast<long>(aReport[0]);
    nStartTime = static_cast<unsigned long long>(aReport[1]);
  }
  closeAll();
  return nResult;
}

bool validName(std::string_view sName) {
  return !sName.empty() && sName.find_first_of("\\/") == std::string_view::npos && sName != "." && sName != "..";
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view sCommandLine) {
  std::vector<std::string> vWords;
  std::string sWord;
  bool bInWord = false;
  bool bQuoted = false;
  for (std::size_t i = 0; i < sCommandLine.size(); ++i) {
    const char c = sCommandLine[i];
    if (c == '\\' && i + 1 < sCommandLine.size() && sCommandLine[i + 1] == '"') {
      sWord += '"';
      bInWord = true;
      ++i;
    } else if (c == '"') {
      bQuoted = !bQuoted;
      bInWord = true;
    } else if ((c == ' ' || c == '\t') && !bQuoted) {
      if (bInWord) vWords.push_back(std::move(sWord));
      sWord.clear();
      bInWord = false;
    } else {
      sWord += c;
      bInWord = true;
    }
  }
  if (bInWord) vWords.push_back(std::move(sWord));
  return vWords;
}

MachineServiceManager::MachineServiceManager(IRegistry& reg, std::string sStateDir)
    : m_rRegistry(reg), m_sStateDir(std::move(sStateDir)) {}

std::string MachineServiceManager::statePath(std::string_view sName, std::string_view sSuffix) const {
  // Names are compared without case, so one service has one set of files.
  std::string sFile(sName);
  for (char& c : sFile) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return m_sStateDir + "/" + sFile + std::string(sSuffix);
}

std::string MachineServiceManager::recordPath(std::string_view sName) const { return statePath(sName, ".pid"); }

std::uint32_t MachineServiceManager::queryConfig(std::string_view sName, ServiceConfig& config) {
  if (!validName(sName)) return ERROR_INVALID_NAME;
  const std::optional<RegKey> key = m_rRegistry.openKey(keyOf(sName));
  if (!key) return ERROR_SERVICE_DOES_NOT_EXIST;
  const RegValue* pImage = key->find("ImagePath");
  if (pImage == nullptr || (pImage->nType != REG_SZ && pImage->nType != REG_EXPAND_SZ))
    return ERROR_SERVICE_DOES_NOT_EXIST;
  // The name as registered, whatever case the caller wrote.
  config.sName = std::string(sName);
  for (const std::string& sKnown : m_rRegistry.subKeyNames(kServicesKey))
    if (sKnown.size() == sName.size() && ::strncasecmp(sKnown.c_str(), sName.data(), sName.size()) == 0)
      config.sName = sKnown;
  config.sImagePath = textOf(*pImage);
  const RegValue* pDisplay = key->find("DisplayName");
  config.sDisplayName = pDisplay != nullptr && pDisplay->nType == REG_SZ ? textOf(*pDisplay) : std::string();
  config.nStartType = static_cast<std::uint32_t>(
      Registry::ReadDWordValue(m_rRegistry, RegRoot::LocalMachine, keyOf(sName), "Start", SERVICE_DEMAND_START));
  return ERROR_SUCCESS;
}

std::uint32_t MachineServiceManager::queryStatus(std::string_view sName, ServiceStatus& status) {
  ServiceConfig config;
  if (const std::uint32_t nError = queryConfig(sName, config)) return nError;
  status = ServiceStatus{SERVICE_STOPPED, 0};
  const std::optional<Record> rec = readRecord(recordPath(config.sName));
  if (rec && isAlive(*rec)) {
    status.nState = rec->bStopping ? SERVICE_STOP_PENDING : SERVICE_RUNNING;
    status.nProcessId = static_cast<std::uint32_t>(rec->nPid);
  }
  return ERROR_SUCCESS;
}

std::uint32_t MachineServiceManager::startService(std::string_view sName) {
  ServiceConfig config;
  if (const std::uint32_t nError = queryConfig(sName, config)) return nError;
  if (config.nStartType == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
  if (const int nErr = sys::makeFolders(m_sStateDir, 0755)) return errnoToWindows(nErr);
  const sys::FileLock lock(statePath(config.sName, ".lock"));
  if (lock.error() != 0) return errnoToWindows(lock.error());
  const std::string sRecord = recordPath(config.sName);
  if (const std::optional<Record> rec = readRecord(sRecord); rec && isAlive(*rec))
    return ERROR_SERVICE_ALREADY_RUNNING;
  const std::vector<std::string> vArgs = splitCommandLine(config.sImagePath);
  if (vArgs.empty()) return ERROR_FILE_NOT_FOUND;
  Record rec;
  if (const int nError = spawnDetached(vArgs, statePath(config.sName, ".log"), rec.nPid, rec.nStartTime))
    return errnoToWindows(nError);
  if (const int nError = writeRecord(sRecord, rec)) {
    // Unrecorded, the service could never be stopped: take it down again.
    ::kill(static_cast<pid_t>(-rec.nPid), SIGKILL);
    return errnoToWindows(nError);
  }
  return ERROR_SUCCESS;
}

std::uint32_t MachineServiceManager::controlStop(std::string_view sName, ServiceStatus& status) {
  ServiceConfig config;
  if (const std::uint32_t nError = queryConfig(sName, config)) return nError;
  sys::makeFolders(m_sStateDir, 0755);  // a failure shows in the lock
  const sys::FileLock lock(statePath(config.sName, ".lock"));
  const std::string sRecord = recordPath(config.sName);
  std::optional<Record> rec = readRecord(sRecord);
  if (!rec || !isAlive(*rec)) return ERROR_SERVICE_NOT_ACTIVE;
  if (rec->bStopping) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  if (lock.error() != 0) return errnoToWindows(lock.error());
  // The service leads its own process group; its helpers stop with it.
  if (::kill(static_cast<pid_t>(-rec->nPid), SIGTERM) != 0 && ::kill(static_cast<pid_t>(rec->nPid), SIGTERM) != 0)
    return errno == ESRCH ? ERROR_SERVICE_NOT_ACTIVE : errnoToWindows(errno);
  rec->bStopping = true;
  if (const int nError = writeRecord(sRecord, *rec)) return errnoToWindows(nError);
  status = ServiceStatus{SERVICE_STOP_PENDING, static_cast<std::uint32_t>(rec->nPid)};
  return ERROR_SUCCESS;
}

std::uint32_t MachineServiceManager::createService(const ServiceConfig& config) {
  if (!validName(config.sName)) return ERROR_INVALID_NAME;
  if (splitCommandLine(config.sImagePath).empty()) return 87;  // invalid parameter: no command line
  if (m_rRegistry.openKey(keyOf(config.sName))) return ERROR_SERVICE_EXISTS;
  const std::string sKey = keyOf(config.sName);
  const RegValue aValues[] = {
      RegValue::dword("Type", 0x10),  // a service in a process of its own
      RegValue::dword("Start", config.nStartType),
      RegValue::dword("ErrorControl", 1),
      RegValue::text("ImagePath", config.sImagePath, REG_EXPAND_SZ),
      RegValue::text("DisplayName", config.sDisplayName.empty() ? config.sName : config.sDisplayName),
      RegValue::text("ObjectName", "LocalSystem"),
  };
  for (const RegValue& value : aValues)
    if (m_rRegistry.setValue(sKey, value) != RegStatus::Ok) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

IServiceManager& machineServiceManager() {
  // Never destroyed, like the other machine facilities.
  static MachineServiceManager* const s_pManager =
      new MachineServiceManager(machineRegistry(), machineDir() + "/services");
  return *s_pManager;
}

}  // namespace win
