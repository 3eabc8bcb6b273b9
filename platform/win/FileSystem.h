// File layer: every transcript, trace, image, copy, registry and key-store
// write goes through here.
//
// The calls mirror what the plug-ins do with a C run-time stream in commit
// mode: open for appending (or create), one write, a durable close, and
// rename/remove followed by a sync of the folder. Every call returns 0 on
// success or the errno of the failing system call, so callers can trace the
// system error text of the exact step that failed.
//
// No call follows a symbolic link in the last component of a path it
// creates or appends to: a link planted in a log folder makes the open fail
// (ELOOP) instead of sending chat content to wherever the link points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace win {

enum class FileOp : std::uint8_t { Open, Write, Close, Rename, Remove, SyncFolder, Copy, Sync, CutBack, Link, Count };

// The step's name for diagnostics ("open", "write", ...).
const char* fileOpName(FileOp op);

// File modes for new files. Chat content is confidential: owner read/write,
// group read (the importing server reads through the folder's group).
constexpr unsigned kPrivateFileMode = 0640;

// One piece of a record; a record is written from several pieces in one
// system call, so a large message text is never copied into a buffer.
struct ConstBuffer {
  const void* pData;
  std::size_t nSize;
};

// How an existing name is treated when a file is created.
enum class Existing : std::uint8_t {
  Fail,     // the open fails with EEXIST: the file is meant to be new
  Replace,  // the old name (a file or a link) is removed first; a link's target is never touched
};

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;

  // Opens PATH for appending, creating it with MODE when missing; a link at
  // PATH is not followed (ELOOP). On success stores the descriptor in *pFd
  // and returns 0; on failure returns errno and leaves *pFd untouched. The
  // caller owns the descriptor and must close() it.
  virtual int openAppend(const std::string& sPath, unsigned nMode, int* pFd) = 0;
  // Creates PATH as a new, empty file for writing (same contract); what
  // happens to an existing name is chosen by EXISTING.
  virtual int createFile(const std::string& sPath, unsigned nMode, Existing existing, int* pFd) = 0;
  // Writes all pieces, in order, retrying short writes. *pWritten receives
  // the number of bytes that reached the file, on failure too. 0 or errno.
  virtual int writeGather(int nFd, const ConstBuffer* pPieces, std::size_t nPieces, std::size_t* pWritten) = 0;
  // Makes the file's data reach the disk (fdatasync). 0 or errno.
  virtual int sync(int nFd) = 0;
  // Closes the descriptor; it is released in every case. 0 or errno.
  virtual int close(int nFd) = 0;
  // Shortens the file by its last nBytes (a failed record is taken back
  // out). 0 or errno.
  virtual int cutBack(int nFd, std::uint64_t nBytes) = 0;
  // Renames FROM to TO, replacing TO (a link at TO is replaced, not
  // followed). The folder is not synced: the caller syncs it once after all
  // the renames that belong together. 0 or errno.
  virtual int rename(const std::string& sFrom, const std::string& sTo) = 0;
  // Removes PATH (not synced either). 0 or errno.
  virtual int remove(const std::string& sPath) = 0;
  // Gives the file FROM the second name TO without replacing anything:
  // EEXIST when TO exists (a link at TO too). FROM keeps its name; the
  // folder is not synced. 0 or errno.
  virtual int link(const std::string& sFrom, const std::string& sTo) = 0;
  // Copies FROM to TO, replacing the name TO, syncs the copy and the folder
  // of TO. 0 or errno; a failed copy leaves no partial TO behind.
  virtual int copyFile(const std::string& sFrom, const std::string& sTo, unsigned nMode) = 0;
  // Syncs the folder of PATH, so that names created, renamed or removed
  // there survive a power cut. 0 or errno.
  virtual int syncFolderOf(const std::string& sPath) = 0;
  // The size in bytes of the open file nFd into *pSize. 0 or errno.
  virtual int fileSize(int nFd, std::uint64_t* pSize) = 0;

  // One piece.
  int write(int nFd, const void* pData, std::size_t nSize) {
    const ConstBuffer piece{pData, nSize};
    std::size_t nWritten = 0;
    return writeGather(nFd, &piece, 1, &nWritten);
  }
};

// The real file system. Process-wide, stateless.
IFileSystem& posixFileSystem();

// Passes every call to another file system; derive from it to override only
// the calls a test needs to break.
class ForwardingFileSystem : public IFileSystem {
 public:
  explicit ForwardingFileSystem(IFileSystem& inner) : m_rInner(inner) {}
  int openAppend(const std::string& sPath, unsigned nMode, int* pFd) override {
    return m_rInner.openAppend(sPath, nMode, pFd);
  }
  int createFile(const std::string& sPath, unsigned nMode, Existing existing, int* pFd) override {
    return m_rInner.createFile(sPath, nMode, existing, pFd);
  }
  int writeGather(int nFd, const ConstBuffer* pPieces, std::size_t nPieces, std::size_t* pWritten) override {
    return m_rInner.writeGather(nFd, pPieces, nPieces, pWritten);
  }
  int sync(int nFd) override { return m_rInner.sync(nFd); }
  int close(int nFd) override { return m_rInner.close(nFd); }
  int cutBack(int nFd, std::uint64_t nBytes) override { return m_rInner.cutBack(nFd, nBytes); }
  int rename(const std::string& sFrom, const std::string& sTo) override { return m_rInner.rename(sFrom, sTo); }
  int remove(const std::string& sPath) override { return m_rInner.remove(sPath); }
  int link(const std::string& sFrom, const std::string& sTo) override { return m_rInner.link(sFrom, sTo); }
  int copyFile(const std::string& sFrom, const std::string& sTo, unsigned nMode) override {
    return m_rInner.copyFile(sFrom, sTo, nMode);
  }
  int syncFolderOf(const std::string& sPath) override { return m_rInner.syncFolderOf(sPath); }
  int fileSize(int nFd, std::uint64_t* pSize) override { return m_rInner.fileSize(nFd, pSize); }

 protected:
  IFileSystem& m_rInner;
};

// What became of one durable record.
struct RecordOutcome {
  FileOp failedStep = FileOp::Count;  // Open, Write, Sync or Close; Count when the record is durable
  int nErrno = 0;                     // errno of the failing step, 0 on success
  int nCutBackErrno = 0;              // the failed record could not be taken back out of the file
  int nCloseErrno = 0;                // the close after a failed write or sync failed as well
  bool ok() const { return nErrno == 0; }
};

// The durable record: opens PATH for appending (no link followed), writes
// the pieces in one call, syncs and closes. The happy path is exactly those
// four calls. When the write, the sync or the close fails, the bytes of
// this record are cut back out of the file, so it returns to its length
// before the record and the next record starts on a clean boundary.
RecordOutcome appendRecord(IFileSystem& fs, const std::string& sPath, const ConstBuffer* pPieces, std::size_t nPieces,
                           unsigned nMode = kPrivateFileMode);
inline RecordOutcome appendRecord(IFileSystem& fs, const std::string& sPath, std::string_view sRecord,
                                  unsigned nMode = kPrivateFileMode) {
  const ConstBuffer piece{sRecord.data(), sRecord.size()};
  return appendRecord(fs, sPath, &piece, 1, nMode);
}

// A whole new file in one durable write: created as EXISTING says, written,
// synced and closed; on any failure after the create the file is removed,
// so no partial file stays under the name. The folder is not synced.
RecordOutcome writeNewFile(IFileSystem& fs, const std::string& sPath, const ConstBuffer* pPieces, std::size_t nPieces,
                           Existing existing, unsigned nMode = kPrivateFileMode);

// Replaces the file PATH with TEXT in one rename: TEXT is written whole to
// a new file TEMP (an old file or link of that name is replaced, never
// written through), synced, renamed over PATH, and PATH's folder synced.
// On a failure before the rename TEMP is removed and PATH is as it was. The
// outcome names the failing step: Open (creating TEMP), Write, Sync, Close,
// Rename or SyncFolder.
RecordOutcome replaceFile(IFileSystem& fs, const std::string& sPath, const std::string& sTemp, std::string_view sText,
                          unsigned nMode);

// "No such file or directory" and friends, as the C run time words them.
std::string systemErrorText(int nErrno);

}  // namespace win
