// A file layer that fails chosen calls, for tests of every failing file step
// (CI runs as root, so permission bits cannot make a call fail).
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "win/FileSystem.h"

namespace win {

// Fails the Nth call (1-based, counted per kind) of a chosen kind with a
// chosen errno; every other call goes through. A fault may be limited to
// paths that contain a given text (writes, syncs and closes count by the
// path their descriptor was opened with), so that unrelated files, such as
// the trace, do not shift the count. Close still closes the descriptor when
// it reports a failure, so nothing leaks. Opening for appending and creating
// both count as Open; rename and link count by the path they start from.
class FaultInjectingFileSystem : public ForwardingFileSystem {
 public:
  explicit FaultInjectingFileSystem(IFileSystem& inner) : ForwardingFileSystem(inner) {}

  // Fail call number nNth of kind op (nNth 0: every such call) among the
  // calls whose path contains sPathPart (empty: every path). A failing
  // write first writes nPartialBytes of its data (a disk that fills up in
  // the middle of a record).
  void failCall(FileOp op, unsigned nNth, int nErrno, std::string sPathPart = {}, std::size_t nPartialBytes = 0);
  void clearFaults();
  unsigned callCount(FileOp op) const;

  int openAppend(const std::string& sPath, unsigned nMode, int* pFd) override;
  int createFile(const std::string& sPath, unsigned nMode, Existing existing, int* pFd) override;
  int writeGather(int nFd, const ConstBuffer* pPieces, std::size_t nPieces, std::size_t* pWritten) override;
  int sync(int nFd) override;
  int close(int nFd) override;
  int cutBack(int nFd, std::uint64_t nBytes) override;
  int rename(const std::string& sFrom, const std::string& sTo) override;
  int remove(const std::string& sPath) override;
  int link(const std::string& sFrom, const std::string& sTo) override;
  int copyFile(const std::string& sFrom, const std::string& sTo, unsigned nMode) override;
  int syncFolderOf(const std::string& sPath) override;

 private:
  struct Fault {
    unsigned nNth = 0;
    int nErrno = 0;
    bool bArmed = false;
    std::string sPathPart;
    unsigned nMatched = 0;
    std::size_t nPartialBytes = 0;
  };
  // Counts the call and returns the errno to fail it with, or 0.
  int nextFault(FileOp op, const std::string& sPath, std::size_t* pPartialBytes = nullptr);
  std::string pathOf(int nFd) const;
  void remember(int nFd, const std::string& sPath);

  static constexpr int kOps = static_cast<int>(FileOp::Count);
  mutable std::mutex m_mutex;  // the plug-ins may call from several threads
  Fault m_aFaults[kOps];
  unsigned m_aCalls[kOps] = {};
  std::map<int, std::string> m_mOpenPaths;
};

}  // namespace win
