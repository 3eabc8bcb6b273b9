/*
 * Wraps POSIX calls so that each returns 0 or an errno, retries EINTR through retryOnEintr, and
 * opens descriptors close-on-exec into a UniqueFd that closes them on scope exit. readFile builds
 * on openFile and readAll; FileLock builds on openFile and lockExclusive, so the lock lasts as
 * long as its descriptor.
 */
#include "SystemCalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win::sys {

void UniqueFd::reset(int nFd) {
  if (m_nFd >= 0) ::close(m_nFd);
  m_nFd = nFd;
}

// Releases before closing, so the object owns nothing afterwards even when close fails; an empty
// object gives EBADF.
int UniqueFd::closeChecked() {
  const int nFd = release();
  if (nFd < 0) return EBADF;
  if (::close(nFd) != 0 && errno != EINTR) return errno;
  return 0;
}

int openFile(const std::string& sPath, int nFlags, unsigned nMode, UniqueFd& fd) {
  const int nFd = retryOnEintr([&] { return ::open(sPath.c_str(), nFlags | O_CLOEXEC, static_cast<mode_t>(nMode)); });
  if (nFd < 0) return errno;
  fd.reset(nFd);
  return 0;
}

int readAll(int nFd, std::string& sOut) {
  char aBuf[65536];
  for (;;) {
    const ssize_t n = retryOnEintr([&] { return ::read(nFd, aBuf, sizeof aBuf); });
    if (n < 0) return errno;
    if (n == 0) return 0;
    sOut.append(aBuf, static_cast<std::size_t>(n));
  }
}

// A return of 0 with *pRead below nSize means the file ended early, so callers must compare the
// count.
int readUpTo(int nFd, void* pData, std::size_t nSize, std::size_t* pRead) {
  char* p = static_cast<char*>(pData);
  *pRead = 0;
  while (*pRead < nSize) {
    const ssize_t n = retryOnEintr([&] { return ::read(nFd, p + *pRead, nSize - *pRead); });
    if (n < 0) return errno;
    if (n == 0) break;
    *pRead += static_cast<std::size_t>(n);
  }
  return 0;
}

int readFile(const std::string& sPath, std::string& sOut) {
  UniqueFd fd;
  if (const int nErr = openFile(sPath, O_RDONLY, 0, fd)) return nErr;
  return readAll(fd.get(), sOut);
}

// The count is added to what *pWritten already holds, so a caller that wants the bytes of this
// call sets it to 0 first.
int writeAll(int nFd, const void* pData, std::size_t nSize, std::size_t* pWritten) {
  const char* p = static_cast<const char*>(pData);
  while (nSize > 0) {
    const ssize_t n = retryOnEintr([&] { return ::write(nFd, p, nSize); });
    if (n < 0) return errno;
    p += n;
    nSize -= static_cast<std::size_t>(n);
    if (pWritten) *pWritten += static_cast<std::size_t>(n);
  }
  return 0;
}

int syncFolder(const std::string& sFolder) {
  UniqueFd fd;
  if (const int nErr = openFile(sFolder, O_RDONLY | O_DIRECTORY, 0, fd)) return nErr;
  const int nErr = ::fsync(fd.get()) == 0 ? 0 : errno;
  // Some file systems (tmpfs, overlay) cannot sync a folder; that is not a
  // failure of the change that was asked for.
  return (nErr == EINVAL || nErr == EROFS) ? 0 : nErr;
}

// "a" gives ".", "/a" gives "/", "/x/y" gives "/x".
std::string folderOf(const std::string& sPath) {
  const auto nSlash = sPath.find_last_of('/');
  if (nSlash == std::string::npos) return ".";
  if (nSlash == 0) return "/";
  return sPath.substr(0, nSlash);
}

int lockExclusive(int nFd) { return retryOnEintr([&] { return ::flock(nFd, LOCK_EX); }) == 0 ? 0 : errno; }

// The lock is tried only when the open succeeded; either failure's errno stays in m_nErr.
FileLock::FileLock(const std::string& sPath) {
  m_nErr = openFile(sPath, O_RDWR | O_CREAT | O_NOFOLLOW, 0644, m_fd);
  if (m_nErr == 0) m_nErr = lockExclusive(m_fd.get());
}

int makeFolders(const std::string& sFolder, unsigned nMode) {
  struct stat st {};
  if (::stat(sFolder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  // Creates each prefix that ends before a slash, then the whole path: "/a/b" makes "/a", then
  // "/a/b"; starting at 1 skips the root. EEXIST lets parents that already exist pass.
  for (std::size_t i = 1; i <= sFolder.size(); ++i) {
    if (i < sFolder.size() && sFolder[i] != '/') continue;
    const std::string sPart = sFolder.substr(0, i);
    if (::mkdir(sPart.c_str(), static_cast<mode_t>(nMode)) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

}  // namespace win::sys
