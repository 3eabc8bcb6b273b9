// A file layer that fails chosen calls, for tests of every failing file step
// (CI runs as root, so permission bits cannot make a call fail).
#pragma once

#include <map>
#include <string>

#include "win/FileSystem.h"

namespace win {

// Fails the Nth call (1-based, counted per kind) of a chosen kind with a
// chosen errno; every other call goes through. A fault may be limited to
// paths that contain a given text (writes and closes count by the path
// their descriptor was opened with), so that unrelated files, such as the
// trace, do not shift the count. Close still closes the descriptor when it
// reports a failure, so nothing leaks.
class FaultInjectingFileSystem : public ForwardingFileSystem {
 public:
  explicit FaultInjectingFileSystem(IFileSystem& inner) : ForwardingFileSystem(inner) {}

  // Fail call number nNth of kind op (nNth 0: every such call) among the
  // calls whose path contains sPathPart (empty: every path).
  void failCall(FileOp op, unsigned nNth, int nErrno, std::string sPathPart = {});
  void clearFaults();
  unsigned callCount(FileOp op) const { return m_aCalls[static_cast<int>(op)]; }

  int openAppend(const std::string& sPath, unsigned nMode, int* pFd) override;
  int openTruncate(const std::string& sPath, unsigned nMode, int* pFd) override;
  int write(int nFd, const void* pData, std::size_t nSize) override;
  int close(int nFd, bool bCommit) override;
  int rename(const std::string& sFrom, const std::string& sTo) override;
  int remove(const std::string& sPath) override;
  int copyFile(const std::string& sFrom, const std::string& sTo, unsigned nMode) override;
  int syncFolderOf(const std::string& sPath) override;

 private:
  struct Fault {
    unsigned nNth = 0;
    int nErrno = 0;
    bool bArmed = false;
    std::string sPathPart;
    unsigned nMatched = 0;
  };
  // Counts the call and returns the errno to fail it with, or 0.
  int nextFault(FileOp op, const std::string& sPath);
  int openWith(bool bTruncate, const std::string& sPath, unsigned nMode, int* pFd);
  const std::string& pathOf(int nFd) const;

  static constexpr int kOps = static_cast<int>(FileOp::Count);
  Fault m_aFaults[kOps];
  unsigned m_aCalls[kOps] = {};
  std::map<int, std::string> m_mOpenPaths;
};

}  // namespace win
