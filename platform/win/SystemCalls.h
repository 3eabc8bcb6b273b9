// The system-call helpers of libprlwin: one place for the EINTR retries,
// the owned descriptor, whole-file reads and writes, and the folder of a
// path. Internal to the platform layer; deliverables use the interfaces.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>

namespace win::sys {

// Runs CALL until it does not fail with EINTR; returns its last result.
template <typename Call>
auto retryOnEintr(Call&& call) {
  for (;;) {
    auto n = call();
    if (!(n < 0 && errno == EINTR)) return n;
  }
}

// A descriptor closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int nFd) : m_nFd(nFd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_nFd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return m_nFd; }
  explicit operator bool() const { return m_nFd >= 0; }
  int release() { return std::exchange(m_nFd, -1); }
  // Closes the current descriptor (errors ignored: use closeChecked where they matter).
  void reset(int nFd = -1);
  // Closes and reports: 0 or errno. An EINTR from close still released the
  // descriptor on Linux, so it is not an error.
  int closeChecked();

 private:
  int m_nFd = -1;
};

// open(2) with O_CLOEXEC added and EINTR retried. 0 or errno.
int openFile(const std::string& sPath, int nFlags, unsigned nMode, UniqueFd& fd);
// Reads the rest of the descriptor into OUT (appended). 0 or errno.
int readAll(int nFd, std::string& sOut);
// Reads until N bytes are in DATA or the file ends, retrying short reads
// and EINTR. 0 or errno; *pRead receives the bytes read (fewer than N only
// at the end of the file).
int readUpTo(int nFd, void* pData, std::size_t nSize, std::size_t* pRead);
// The whole file into OUT. 0, ENOENT when it does not exist, or errno.
int readFile(const std::string& sPath, std::string& sOut);
// Writes all N bytes, retrying short writes and EINTR. 0 or errno;
// *pWritten (when given) receives the bytes written, on failure too.
int writeAll(int nFd, const void* pData, std::size_t nSize, std::size_t* pWritten = nullptr);
// Syncs a folder so that entries created, renamed or removed in it survive
// a power cut. File systems that cannot sync a folder (tmpfs, overlay)
// count as success. 0 or errno.
int syncFolder(const std::string& sFolder);
// The folder of PATH: "." for a bare name, "/" for a name in the root.
std::string folderOf(const std::string& sPath);
// Takes the exclusive advisory lock (flock) on the open file nFd, waiting
// for it. 0 or errno.
int lockExclusive(int nFd);

// An exclusive advisory lock on the lock file PATH (created when missing,
// never followed when it is a link), held for the object's lifetime:
// closing the descriptor drops it.
class FileLock {
 public:
  explicit FileLock(const std::string& sPath);
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // 0 when the lock is held, or the errno of the step that failed.
  int error() const { return m_nErr; }

 private:
  UniqueFd m_fd;
  int m_nErr = 0;
};

// Creates FOLDER and its missing parents with MODE. 0, ENOTDIR when a part
// is not a folder, or errno.
int makeFolders(const std::string& sFolder, unsigned nMode);

}  // namespace win::sys
