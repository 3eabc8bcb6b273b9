/*
 * Keeps a task's message queue as a folder of files reached through one open directory descriptor.
 * put writes a message under a dot-named temporary file and renames it to an 'm' name whose byte
 * order is the taking order. get takes the smallest such name and deletes it. Both hold an
 * exclusive lock on the folder for the whole change, so a count and the write or take after it
 * never interleave with another locker. The static wait works on a borrowed descriptor and looks
 * at the folder again whenever the inotify watch or the wake descriptor signals, or a 50 ms tick
 * passes.
 */
#include "notes/QueueSpool.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "win/SystemCalls.h"

namespace notes {

namespace {

constexpr const char* kQuotaFile = ".quota";
constexpr const char* kQuitFile = ".quit";

// Only message files start with 'm'. Temporaries (".t."), ".quota" and ".quit" start with a dot,
// so they are never counted or taken.
bool isMessageName(const char* pName) { return pName[0] == 'm'; }

// Calls FN with the name of every entry of the folder DIRFD.
template <typename Fn>
bool forEachEntry(int nDirFd, Fn fn) {
  // fdopendir takes over its descriptor and closedir closes it, so a duplicate is listed and the
  // caller's descriptor stays open. The duplicate shares its offset with the original, which is
  // why the listing is rewound first.
  int nDup = ::dup(nDirFd);
  if (nDup < 0) return false;
  DIR* pDir = ::fdopendir(nDup);
  if (!pDir) {
    ::close(nDup);
    return false;
  }
  ::rewinddir(pDir);
  while (dirent* pEntry = ::readdir(pDir)) {
    if (std::strcmp(pEntry->d_name, ".") == 0 || std::strcmp(pEntry->d_name, "..") == 0) continue;
    fn(pEntry->d_name);
  }
  ::closedir(pDir);
  return true;
}

// Holds the folder's lock for one change.
class FolderLock {
 public:
  explicit FolderLock(int nDirFd) : m_nFd(nDirFd) {
    win::sys::lockExclusive(m_nFd);
  }
  // Releasing in the destructor means every return path of put and get drops the lock, early
  // returns included.
  ~FolderLock() { ::flock(m_nFd, LOCK_UN); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int m_nFd;
};

std::int64_t monotonicMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

QueueSpool::QueueSpool(QueueSpool&& other) noexcept
    : m_nDir(std::exchange(other.m_nDir, -1)), m_nCapacity(other.m_nCapacity) {}

QueueSpool& QueueSpool::operator=(QueueSpool&& other) noexcept {
  if (this != &other) {
    close();
    m_nDir = std::exchange(other.m_nDir, -1);
    m_nCapacity = other.m_nCapacity;
  }
  return *this;
}

int QueueSpool::lockCreator(const std::string& sLockPath, STATUS* pStatus) {
  int nFd = ::open(sLockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (nFd < 0) {
    *pStatus = ERR_MQ_SYSTEM;
    return -1;
  }
  // Zeroed l_start and l_len cover the whole file. An open-file-description lock belongs to nFd,
  // not to the process, so it lasts until the caller closes the returned descriptor. F_OFD_SETLK
  // fails at once instead of waiting.
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(nFd, F_OFD_SETLK, &lock) != 0) {
    *pStatus = errno == EAGAIN || errno == EACCES ? ERR_DUPLICATE_MQ : ERR_MQ_SYSTEM;
    ::close(nFd);
    return -1;
  }
  *pStatus = NOERROR;
  return nFd;
}

bool QueueSpool::creatorAlive(const std::string& sLockPath) {
  int nFd = ::open(sLockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (nFd < 0) return false;
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // l_type stays F_UNLCK only when no other description's lock would conflict. This is a fresh
  // description, so a lock held by the calling process counts as alive too. A missing file or a
  // failing fcntl reads as not alive.
  bool bAlive = ::fcntl(nFd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  ::close(nFd);
  return bAlive;
}

void QueueSpool::remove(const std::string& sFolder) {
  int nDir = ::open(sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (nDir < 0) {
    if (errno == ELOOP || errno == ENOTDIR) ::unlink(sFolder.c_str());  // something planted in its place
    return;
  }
  // Names are gathered first, so the folder does not change while its listing is read.
  std::vector<std::string> vNames;
  forEachEntry(nDir, [&](const char* pName) { vNames.emplace_back(pName); });
  for (const std::string& sName : vNames) ::unlinkat(nDir, sName.c_str(), 0);
  ::close(nDir);
  ::rmdir(sFolder.c_str());
}

STATUS QueueSpool::create(const std::string& sFolder, std::size_t nCapacity) {
  remove(sFolder);
  if (::mkdir(sFolder.c_str(), 0770) != 0) return ERR_MQ_SYSTEM;
  int nDir = ::open(sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (nDir < 0) return ERR_MQ_SYSTEM;
  std::string sQuota = std::to_string(nCapacity) + "\n";
  int nFd = ::openat(nDir, kQuotaFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  bool bOk = nFd >= 0 && win::sys::writeAll(nFd, sQuota.data(), sQuota.size()) == 0;
  if (nFd >= 0) ::close(nFd);
  ::close(nDir);
  return bOk ? NOERROR : ERR_MQ_SYSTEM;
}

STATUS QueueSpool::open(const std::string& sFolder) {
  close();
  int nDir = ::open(sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (nDir < 0) return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? ERR_NOSUCH_MQ : ERR_MQ_SYSTEM;
  m_nDir = nDir;
  // The default stands when ".quota" is missing, empty, zero, negative or not a number. "250\n"
  // gives 250, because strtol stops at the newline.
  m_nCapacity = MQ_DEFAULT_CAPACITY;
  int nFd = ::openat(nDir, kQuotaFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (nFd >= 0) {
    char aBuf[32] = {};
    ssize_t n = ::read(nFd, aBuf, sizeof aBuf - 1);
    ::close(nFd);
    long nQuota = n > 0 ? std::strtol(aBuf, nullptr, 10) : 0;
    if (nQuota > 0) m_nCapacity = static_cast<std::size_t>(nQuota);
  }
  return NOERROR;
}

void QueueSpool::close() {
  if (m_nDir >= 0) ::close(m_nDir);
  m_nDir = -1;
}

STATUS QueueSpool::put(WORD nPriority, const char* pData, std::size_t nLen) {
  if (m_nDir < 0) return ERR_INVALID_HANDLE;
  // One counter serves every QueueSpool in the process. Together with the process id, it keeps
  // temporary and message names apart among all senders.
  static std::atomic<std::uint64_t> s_nCounter{0};
  // The lock spans the count, the write and the rename, so two senders cannot both see room for
  // the last message.
  FolderLock lock(m_nDir);
  std::size_t nCount = 0;
  if (!forEachEntry(m_nDir, [&](const char* pName) { nCount += isMessageName(pName); })) return ERR_MQ_SYSTEM;
  if (nCount >= m_nCapacity) return ERR_MQ_FULL;
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::uint64_t nSeq = s_nCounter++;
  // Priority is stored as 99 minus it, in two digits, so higher priorities sort first, and
  // priorities above 99 count as 99. Priority 3 at second 12, nanosecond 5, pid 42 and sequence 7
  // gives "m96.0000000012000000005.42.7". Zero padding keeps string order equal to time order.
  char aName[96], aTemp[64];
  // Name order is the order of taking: higher priority first, then arrival.
  std::snprintf(aName, sizeof aName, "m%02u.%010lld%09ld.%d.%llu", 99u - std::min<unsigned>(nPriority, 99u),
                static_cast<long long>(ts.tv_sec), static_cast<long>(ts.tv_nsec), static_cast<int>(::getpid()),
                static_cast<unsigned long long>(nSeq));
  std::snprintf(aTemp, sizeof aTemp, ".t.%d.%llu", static_cast<int>(::getpid()), static_cast<unsigned long long>(nSeq));
  int nFd = ::openat(m_nDir, aTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (nFd < 0) return ERR_MQ_SYSTEM;
  bool bOk = win::sys::writeAll(nFd, pData ? pData : "", pData ? nLen : 0) == 0;
  bOk = ::close(nFd) == 0 && bOk;
  // renameat puts the complete file under its message name in one step. On any failure the
  // temporary is removed.
  if (!bOk || ::renameat(m_nDir, aTemp, m_nDir, aName) != 0) {
    ::unlinkat(m_nDir, aTemp, 0);
    return ERR_MQ_SYSTEM;
  }
  return NOERROR;
}

STATUS QueueSpool::get(std::string* pMessage) {
  if (m_nDir < 0) return ERR_INVALID_HANDLE;
  FolderLock lock(m_nDir);
  for (;;) {
    std::optional<std::string> first;
    if (!forEachEntry(m_nDir, [&](const char* pName) {
          if (isMessageName(pName) && (!first || *first > pName)) first = pName;
        }))
      return ERR_MQ_SYSTEM;
    if (!first) return ERR_MQ_EMPTY;
    // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps the open of a special
    // file from blocking.
    int nFd = ::openat(m_nDir, first->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (nFd < 0) {
      // Not a message file (a planted link or fifo): drop it, never follow it.
      if (::unlinkat(m_nDir, first->c_str(), 0) != 0) return ERR_MQ_SYSTEM;
      continue;
    }
    char aBuf[MQ_MAX_MSGSIZE];
    std::size_t nGot = 0;
    win::sys::readUpTo(nFd, aBuf, sizeof aBuf, &nGot);  // a read error leaves what came before it
    ::close(nFd);
    // The file is deleted before the message is handed out, and a null pMessage just drops it. If
    // deleting fails, the message stays queued and nothing is returned.
    if (::unlinkat(m_nDir, first->c_str(), 0) != 0) return ERR_MQ_SYSTEM;
    if (pMessage) pMessage->assign(aBuf, nGot);
    return NOERROR;
  }
}

STATUS QueueSpool::putQuit() {
  if (m_nDir < 0) return ERR_INVALID_HANDLE;
  int nFd = ::openat(m_nDir, kQuitFile, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (nFd < 0) return ERR_MQ_SYSTEM;
  ::close(nFd);
  return NOERROR;
}

bool QueueSpool::quitPending() const {
  return m_nDir >= 0 && ::faccessat(m_nDir, kQuitFile, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

bool QueueSpool::hasMessage() const {
  bool bFound = false;
  if (m_nDir >= 0) forEachEntry(m_nDir, [&](const char* pName) { bFound = bFound || isMessageName(pName); });
  return bFound;
}

int QueueSpool::duplicateFolder() const { return m_nDir >= 0 ? ::fcntl(m_nDir, F_DUPFD_CLOEXEC, 0) : -1; }

int QueueSpool::watch(const std::string& sFolder) {
  int nNotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (nNotify >= 0 && ::inotify_add_watch(nNotify, sFolder.c_str(),
                                          IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW) < 0) {
    ::close(nNotify);
    nNotify = -1;
  }
  return nNotify;
}

STATUS QueueSpool::wait(int nDirFd, int nWatchFd, DWORD nTimeoutMs, int nWakeFd, const std::atomic<bool>& bStop) {
  QueueSpool view;
  view.m_nDir = nDirFd;  // borrowed: released below, never closed here
  // Example: nTimeoutMs 120 without a watch polls for 50, 50 and 20 ms, looking at the folder
  // after each poll, then ends with ERR_MQ_TIMEOUT.
  const std::int64_t nDeadline = monotonicMs() + nTimeoutMs;
  STATUS s = ERR_MQ_TIMEOUT;
  for (;;) {
    // Events that came before this look are drained first, so every
    // arrival after it wakes the poll below.
    if (nWatchFd >= 0) {
      char aEvents[4096];
      while (::read(nWatchFd, aEvents, sizeof aEvents) > 0) {
      }
    }
    if (bStop || view.hasMessage() || view.quitPending()) {
      s = NOERROR;
      break;
    }
    std::int64_t nLeft = nDeadline - monotonicMs();
    if (nLeft <= 0) break;
    pollfd aFds[2];
    nfds_t nFds = 0;
    if (nWatchFd >= 0) aFds[nFds++] = pollfd{nWatchFd, POLLIN, 0};
    if (nWakeFd >= 0) aFds[nFds++] = pollfd{nWakeFd, POLLIN, 0};
    // With a watch, one poll may last the rest of the timeout, capped at the largest int. Without
    // one, polls last at most 50 ms. With neither descriptor, poll only sleeps.
    int nWait = static_cast<int>(std::min<std::int64_t>(nLeft, nWatchFd >= 0 ? 0x7FFFFFFF : 50));
    int nReady = ::poll(aFds, nFds, nWait);
    // The wake descriptor is not read here, so it stays readable. A watch event goes round the
    // loop for a fresh look.
    if (nReady > 0 && nWakeFd >= 0 && (aFds[nFds - 1].revents & POLLIN)) {
      s = NOERROR;
      break;
    }
  }
  view.m_nDir = -1;
  return s;
}

}  // namespace notes
