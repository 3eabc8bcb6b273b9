/*
 * Implements the file layer on POSIX calls and builds the durable write patterns on top of it.
 * PosixFileSystem turns each step into a system call and returns 0 or errno, and openWith adds
 * O_NOFOLLOW to every open it makes. appendRecord, writeNewFile and replaceFile call only
 * IFileSystem methods, so a ForwardingFileSystem fake can fail any step. On failure they record
 * the failing step, its errno and the errno of the clean-up. copyFile and writeNewFile remove
 * their own output on failure, so no partial file stays under the final name.
 */
#include "FileSystem.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "SystemCalls.h"

namespace win {
namespace {

using sys::retryOnEintr;
using sys::UniqueFd;

// *pFd is written only on success, where the UniqueFd gives up ownership of the descriptor to the
// caller.
int openWith(const std::string& sPath, int nFlags, unsigned nMode, int* pFd) {
  UniqueFd fd;
  if (const int nErr = sys::openFile(sPath, nFlags | O_NOFOLLOW, nMode, fd)) return nErr;
  *pFd = fd.release();
  return 0;
}

// The kernel refuses a range copy between these files: copy another way.
bool rangeCopyRefused(int nErr) { return nErr == EXDEV || nErr == ENOSYS || nErr == EOPNOTSUPP || nErr == EINVAL; }

// Copies the rest of IN (from its offset) to OUT: the kernel's range copy,
// then sendfile, then a read/write loop, each taking over where the one
// before was refused. 0 or errno.
int copyContents(int nIn, int nOut, off_t nLeft) {
  // Each flag drops once its method is refused and is never raised again; the continue retries the
  // same chunk with the next method. Null offsets make all three methods advance the descriptors'
  // own offsets, so a later method starts where the earlier one stopped.
  bool bRange = true;
  bool bSendfile = true;
  while (nLeft > 0) {
    // Chunks are capped at 1 GiB, so a 3 GiB file is copied in at least three calls.
    const auto nChunk = static_cast<std::size_t>(std::min<off_t>(nLeft, 1 << 30));
    ssize_t n;
    if (bRange) {
      n = retryOnEintr([&] { return ::copy_file_range(nIn, nullptr, nOut, nullptr, nChunk, 0); });
      if (n < 0 && rangeCopyRefused(errno)) {
        bRange = false;
        continue;
      }
    } else if (bSendfile) {
      n = retryOnEintr([&] { return ::sendfile(nOut, nIn, nullptr, nChunk); });
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
        bSendfile = false;
        continue;
      }
    } else {
      // Last resort: at most 64 KiB per read, each passed to writeAll before the next read.
      char aBuf[65536];
      n = retryOnEintr([&] { return ::read(nIn, aBuf, std::min(sizeof aBuf, nChunk)); });
      if (n > 0) {
        if (const int nErr = sys::writeAll(nOut, aBuf, static_cast<std::size_t>(n))) return nErr;
      }
    }
    // Any error that is not a refusal, from whichever method, ends the copy with its errno.
    if (n < 0) return errno;
    if (n == 0) break;  // the source shrank underneath us
    nLeft -= n;
  }
  return 0;
}

class PosixFileSystem final : public IFileSystem {
 public:
  int openAppend(const std::string& sPath, unsigned nMode, int* pFd) override {
    return openWith(sPath, O_WRONLY | O_CREAT | O_APPEND, nMode, pFd);
  }
  int createFile(const std::string& sPath, unsigned nMode, Existing existing, int* pFd) override {
    // O_EXCL makes the create fail with EEXIST on any existing name, a link included, instead of
    // opening it.
    const int nFlags = O_WRONLY | O_CREAT | O_EXCL;
    int nErr = openWith(sPath, nFlags, nMode, pFd);
    // The old name goes, whatever it is (a link too), and the file is made
    // anew; a second EEXIST means someone keeps planting the name.
    if (nErr == EEXIST && existing == Existing::Replace) {
      // ENOENT is accepted because the name may already be gone when unlink runs.
      if (::unlink(sPath.c_str()) != 0 && errno != ENOENT) return errno;
      nErr = openWith(sPath, nFlags, nMode, pFd);
    }
    return nErr;
  }
  int writeGather(int nFd, const ConstBuffer* pPieces, std::size_t nPieces, std::size_t* pWritten) override {
    *pWritten = 0;
    // The common case, one piece: plain writes.
    if (nPieces == 1) return sys::writeAll(nFd, pPieces[0].pData, pPieces[0].nSize, pWritten);
    // At most 64 pieces go into one writev; more pieces, or a short write, take further rounds
    // that resume at nPiece and nOffset.
    iovec aIov[64];
    std::size_t nPiece = 0;
    std::size_t nOffset = 0;  // into pPieces[nPiece]
    while (nPiece < nPieces) {
      int nIov = 0;
      for (std::size_t i = nPiece; i < nPieces && nIov < static_cast<int>(std::size(aIov)); ++i) {
        const std::size_t nSkip = i == nPiece ? nOffset : 0;
        aIov[nIov++] = iovec{const_cast<char*>(static_cast<const char*>(pPieces[i].pData)) + nSkip,
                             pPieces[i].nSize - nSkip};
      }
      const ssize_t n = retryOnEintr([&] { return ::writev(nFd, aIov, nIov); });
      if (n < 0) return errno;
      *pWritten += static_cast<std::size_t>(n);
      std::size_t nLeft = static_cast<std::size_t>(n);
      // Steps past every piece the write finished, and the rest of n lands inside the next piece.
      // With pieces of 10 and 20 bytes and n = 15, piece 0 is done and nOffset becomes 5, so the
      // next round writes piece 1 from byte 5, 15 bytes.
      while (nPiece < nPieces && nLeft >= pPieces[nPiece].nSize - nOffset) {
        nLeft -= pPieces[nPiece].nSize - nOffset;
        ++nPiece;
        nOffset = 0;
      }
      nOffset += nLeft;
    }
    return 0;
  }
  int sync(int nFd) override { return ::fdatasync(nFd) == 0 ? 0 : errno; }
  int close(int nFd) override { return UniqueFd(nFd).closeChecked(); }
  int cutBack(int nFd, std::uint64_t nBytes) override {
    struct stat st {};
    if (::fstat(nFd, &st) != 0) return errno;
    const auto nSize = static_cast<std::uint64_t>(st.st_size);
    // Cutting more than the file holds empties it: a 100-byte file cut back by 30 ends at 70
    // bytes, and cut back by 130 it ends at 0.
    const auto nLength = static_cast<off_t>(nBytes > nSize ? 0 : nSize - nBytes);
    return retryOnEintr([&] { return ::ftruncate(nFd, nLength); }) == 0 ? 0 : errno;
  }
  int rename(const std::string& sFrom, const std::string& sTo) override {
    return ::rename(sFrom.c_str(), sTo.c_str()) == 0 ? 0 : errno;
  }
  int remove(const std::string& sPath) override { return ::unlink(sPath.c_str()) == 0 ? 0 : errno; }
  int link(const std::string& sFrom, const std::string& sTo) override {
    return ::link(sFrom.c_str(), sTo.c_str()) == 0 ? 0 : errno;
  }
  int copyFile(const std::string& sFrom, const std::string& sTo, unsigned nMode) override;
  int syncFolderOf(const std::string& sPath) override { return sys::syncFolder(sys::folderOf(sPath)); }
  int fileSize(int nFd, std::uint64_t* pSize) override {
    struct stat st {};
    if (::fstat(nFd, &st) != 0) return errno;
    *pSize = static_cast<std::uint64_t>(st.st_size);
    return 0;
  }
};

int PosixFileSystem::copyFile(const std::string& sFrom, const std::string& sTo, unsigned nMode) {
  UniqueFd in;
  if (const int nErr = sys::openFile(sFrom, O_RDONLY, 0, in)) return nErr;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return errno;
  // Copy into a temporary name beside the target and rename it over, so a
  // failed copy never leaves a partial file under the final name; neither
  // name is followed if it is a link.
  const std::string sTemp = sTo + ".part";
  int nOutFd = -1;
  if (const int nErr = createFile(sTemp, nMode, Existing::Replace, &nOutFd)) return nErr;
  UniqueFd out(nOutFd);
  int nErr = copyContents(in.get(), out.get(), st.st_size);
  if (nErr == 0 && ::fsync(out.get()) != 0) nErr = errno;
  // The copy is always closed; a close error counts only when the copy and the fsync succeeded.
  if (const int nClose = out.closeChecked(); nErr == 0) nErr = nClose;
  if (nErr == 0 && ::rename(sTemp.c_str(), sTo.c_str()) != 0) nErr = errno;
  // Any failure removes the temporary file, and TO keeps its old contents.
  if (nErr != 0) {
    ::unlink(sTemp.c_str());
    return nErr;
  }
  // The folder is synced after the rename so that the new name itself survives a power cut.
  return sys::syncFolder(sys::folderOf(sTo));
}

std::uint64_t totalSize(const ConstBuffer* pPieces, std::size_t nPieces) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < nPieces; ++i) n += pPieces[i].nSize;
  return n;
}

}  // namespace

const char* fileOpName(FileOp op) {
  switch (op) {
    case FileOp::Open: return "open";
    case FileOp::Write: return "write";
    case FileOp::Close: return "close";
    case FileOp::Rename: return "rename";
    case FileOp::Remove: return "remove";
    case FileOp::SyncFolder: return "sync folder";
    case FileOp::Copy: return "copy";
    case FileOp::Sync: return "sync";
    case FileOp::CutBack: return "cut back";
    case FileOp::Link: return "link";
    case FileOp::Count: break;
  }
  // Reached for FileOp::Count or for any value outside the enum.
  return "?";
}

RecordOutcome appendRecord(IFileSystem& fs, const std::string& sPath, const ConstBuffer* pPieces, std::size_t nPieces,
                           unsigned nMode) {
  RecordOutcome outcome;
  int nFd = -1;
  if (const int nErr = fs.openAppend(sPath, nMode, &nFd)) return RecordOutcome{FileOp::Open, nErr, 0, 0};
  std::size_t nWritten = 0;
  if (const int nErr = fs.writeGather(nFd, pPieces, nPieces, &nWritten)) {
    // Only the bytes writeGather reports as written are cut back; with none written there is
    // nothing to cut, and nCutBackErrno stays 0.
    outcome = RecordOutcome{FileOp::Write, nErr, nWritten > 0 ? fs.cutBack(nFd, nWritten) : 0, 0};
    outcome.nCloseErrno = fs.close(nFd);
    return outcome;
  }
  if (const int nErr = fs.sync(nFd)) {
    // The write finished here, so the whole record, the sum of all piece sizes, is cut back.
    outcome = RecordOutcome{FileOp::Sync, nErr, fs.cutBack(nFd, totalSize(pPieces, nPieces)), 0};
    outcome.nCloseErrno = fs.close(nFd);
    return outcome;
  }
  if (const int nErr = fs.close(nFd)) {
    // The descriptor is gone: open the file again to take the record out.
    outcome = RecordOutcome{FileOp::Close, nErr, 0, 0};
    int nAgain = -1;
    // A failure to reopen is reported as the cut-back errno, since the cut-back could not start.
    outcome.nCutBackErrno = fs.openAppend(sPath, nMode, &nAgain);
    if (outcome.nCutBackErrno == 0) {
      outcome.nCutBackErrno = fs.cutBack(nAgain, totalSize(pPieces, nPieces));
      if (outcome.nCutBackErrno == 0) outcome.nCutBackErrno = fs.sync(nAgain);
      fs.close(nAgain);
    }
    return outcome;
  }
  return outcome;
}

RecordOutcome writeNewFile(IFileSystem& fs, const std::string& sPath, const ConstBuffer* pPieces, std::size_t nPieces,
                           Existing existing, unsigned nMode) {
  int nFd = -1;
  if (const int nErr = fs.createFile(sPath, nMode, existing, &nFd)) return RecordOutcome{FileOp::Open, nErr, 0, 0};
  std::size_t nWritten = 0;
  RecordOutcome outcome;
  if (const int nErr = fs.writeGather(nFd, pPieces, nPieces, &nWritten)) {
    outcome = RecordOutcome{FileOp::Write, nErr, 0, 0};
  } else if (const int nSync = fs.sync(nFd)) {
    outcome = RecordOutcome{FileOp::Sync, nSync, 0, 0};
  }
  // The descriptor is closed on every path; a close error is recorded only when nothing failed
  // earlier.
  if (const int nClose = fs.close(nFd); nClose != 0 && outcome.ok()) outcome = RecordOutcome{FileOp::Close, nClose, 0, 0};
  // Here nCutBackErrno holds the errno of removing the new file.
  if (!outcome.ok()) outcome.nCutBackErrno = fs.remove(sPath);
  return outcome;
}

RecordOutcome replaceFile(IFileSystem& fs, const std::string& sPath, const std::string& sTemp, std::string_view sText,
                          unsigned nMode) {
  const ConstBuffer piece{sText.data(), sText.size()};
  // A partial TEMP is removed by writeNewFile itself.
  RecordOutcome outcome = writeNewFile(fs, sTemp, &piece, 1, Existing::Replace, nMode);
  if (!outcome.ok()) return outcome;
  // TEMP is removed after a failed rename so that no stray file stays beside PATH, which is
  // untouched.
  if (const int nErr = fs.rename(sTemp, sPath)) {
    fs.remove(sTemp);
    return RecordOutcome{FileOp::Rename, nErr, 0, 0};
  }
  // The rename has already happened at this point: on this failure PATH holds the new text, but
  // its name may not yet be on disk.
  if (const int nErr = fs.syncFolderOf(sPath)) return RecordOutcome{FileOp::SyncFolder, nErr, 0, 0};
  return outcome;
}

IFileSystem& posixFileSystem() {
  static PosixFileSystem* const s_pFs = new PosixFileSystem;  // never destroyed, see debugOutput()
  return *s_pFs;
}

// The text is copied into the returned string before aBuf goes out of scope.
std::string systemErrorText(int nErrno) {
  char aBuf[256];
  // GNU strerror_r returns the text, which may or may not live in aBuf.
  return std::string(::strerror_r(nErrno, aBuf, sizeof aBuf));
}

}  // namespace win
