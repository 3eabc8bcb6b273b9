/*
 * Wraps another file layer and fails chosen calls with a chosen errno, so tests can reach each
 * failing file step. Every overridden call first asks nextFault, which counts the call per kind
 * and decides under one mutex whether it fails. Calls on a descriptor have no path of their own,
 * so successful opens record the descriptor's path in m_mOpenPaths and close drops it. A fault
 * matches a kind, an optional path fragment and an optional call number. Calls that are not failed
 * go on to ForwardingFileSystem unchanged.
 */
#include "FaultInjectingFileSystem.h"

#include <algorithm>
#include <vector>

namespace win {

void FaultInjectingFileSystem::failCall(FileOp op, unsigned nNth, int nErrno, std::string sPathPart,
                                        std::size_t nPartialBytes) {
  std::lock_guard lock(m_mutex);
  // Arming replaces any earlier fault of the same kind and resets its match count to 0, so the Nth
  // is counted from this call on; each kind holds one fault at a time.
  m_aFaults[static_cast<int>(op)] = Fault{nNth, nErrno, true, std::move(sPathPart), 0, nPartialBytes};
}

void FaultInjectingFileSystem::clearFaults() {
  std::lock_guard lock(m_mutex);
  // Only the faults are reset; call counts keep growing, so callCount stays a total over the
  // object's life.
  for (auto& f : m_aFaults) f = Fault{};
}

unsigned FaultInjectingFileSystem::callCount(FileOp op) const {
  std::lock_guard lock(m_mutex);
  return m_aCalls[static_cast<int>(op)];
}

// The call is counted before any filter, so callCount includes calls that were not failed. An
// empty sPathPart matches every path, because find of an empty string returns 0. Example:
// failCall(Write, 2, ENOSPC, "chat") lets the first write to a chat file through, fails the
// second, and ignores writes to other files. The fault stays armed after it fires, but with nNth 2
// the third match gives nMatch 3 and passes again, while nNth 0 fails every match.
int FaultInjectingFileSystem::nextFault(FileOp op, const std::string& sPath, std::size_t* pPartialBytes) {
  std::lock_guard lock(m_mutex);
  const int i = static_cast<int>(op);
  ++m_aCalls[i];
  Fault& f = m_aFaults[i];
  if (!f.bArmed || sPath.find(f.sPathPart) == std::string::npos) return 0;
  const unsigned nMatch = ++f.nMatched;
  if (f.nNth != 0 && f.nNth != nMatch) return 0;
  if (pPartialBytes) *pPartialBytes = f.nPartialBytes;
  return f.nErrno;
}

// An unknown descriptor yields an empty path, which only a fault with an empty sPathPart can
// match.
std::string FaultInjectingFileSystem::pathOf(int nFd) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_mOpenPaths.find(nFd);
  return it == m_mOpenPaths.end() ? std::string() : it->second;
}

void FaultInjectingFileSystem::remember(int nFd, const std::string& sPath) {
  std::lock_guard lock(m_mutex);
  m_mOpenPaths[nFd] = sPath;
}

int FaultInjectingFileSystem::openAppend(const std::string& sPath, unsigned nMode, int* pFd) {
  if (int nErr = nextFault(FileOp::Open, sPath)) return nErr;
  const int nErr = ForwardingFileSystem::openAppend(sPath, nMode, pFd);
  // Only opens that succeed are remembered, so a failed open leaves no stale descriptor entry.
  if (nErr == 0) remember(*pFd, sPath);
  return nErr;
}

int FaultInjectingFileSystem::createFile(const std::string& sPath, unsigned nMode, Existing existing, int* pFd) {
  if (int nErr = nextFault(FileOp::Open, sPath)) return nErr;
  const int nErr = ForwardingFileSystem::createFile(sPath, nMode, existing, pFd);
  if (nErr == 0) remember(*pFd, sPath);
  return nErr;
}

int FaultInjectingFileSystem::writeGather(int nFd, const ConstBuffer* pPieces, std::size_t nPieces,
                                          std::size_t* pWritten) {
  std::size_t nPartial = 0;
  // pathOf is called before nextFault takes the lock itself, because the mutex is not recursive
  // and the two cannot nest.
  if (int nErr = nextFault(FileOp::Write, pathOf(nFd), &nPartial)) {
    // The first nPartial bytes reach the file, then the disk is "full".
    std::vector<ConstBuffer> vHead;
    std::size_t nLeft = nPartial;
    // The head is cut across pieces in order. Example: pieces of 10 and 10 bytes with nPartial 15
    // give a head of {10, 5}. With nPartial 0 the head is empty and nothing is written.
    for (std::size_t i = 0; i < nPieces && nLeft > 0; ++i) {
      const std::size_t n = std::min(nLeft, pPieces[i].nSize);
      vHead.push_back(ConstBuffer{pPieces[i].pData, n});
      nLeft -= n;
    }
    *pWritten = 0;
    if (!vHead.empty()) ForwardingFileSystem::writeGather(nFd, vHead.data(), vHead.size(), pWritten);
    return nErr;
  }
  return ForwardingFileSystem::writeGather(nFd, pPieces, nPieces, pWritten);
}

int FaultInjectingFileSystem::sync(int nFd) {
  if (int nErr = nextFault(FileOp::Sync, pathOf(nFd))) return nErr;
  return ForwardingFileSystem::sync(nFd);
}

int FaultInjectingFileSystem::close(int nFd) {
  // The fault is decided before the path entry is erased, because close matches by that path. The
  // real close then runs anyway, and an injected errno takes precedence over its result.
  const int nErr = nextFault(FileOp::Close, pathOf(nFd));
  {
    std::lock_guard lock(m_mutex);
    m_mOpenPaths.erase(nFd);
  }
  const int nReal = ForwardingFileSystem::close(nFd);
  return nErr != 0 ? nErr : nReal;
}

int FaultInjectingFileSystem::cutBack(int nFd, std::uint64_t nBytes) {
  if (int nErr = nextFault(FileOp::CutBack, pathOf(nFd))) return nErr;
  return ForwardingFileSystem::cutBack(nFd, nBytes);
}

int FaultInjectingFileSystem::rename(const std::string& sFrom, const std::string& sTo) {
  // Rename, like link and copy below, matches the fault against its source path, not the
  // destination.
  if (int nErr = nextFault(FileOp::Rename, sFrom)) return nErr;
  return ForwardingFileSystem::rename(sFrom, sTo);
}

int FaultInjectingFileSystem::remove(const std::string& sPath) {
  if (int nErr = nextFault(FileOp::Remove, sPath)) return nErr;
  return ForwardingFileSystem::remove(sPath);
}

int FaultInjectingFileSystem::link(const std::string& sFrom, const std::string& sTo) {
  if (int nErr = nextFault(FileOp::Link, sFrom)) return nErr;
  return ForwardingFileSystem::link(sFrom, sTo);
}

int FaultInjectingFileSystem::copyFile(const std::string& sFrom, const std::string& sTo, unsigned nMode) {
  if (int nErr = nextFault(FileOp::Copy, sFrom)) return nErr;
  return ForwardingFileSystem::copyFile(sFrom, sTo, nMode);
}

int FaultInjectingFileSystem::syncFolderOf(const std::string& sPath) {
  if (int nErr = nextFault(FileOp::SyncFolder, sPath)) return nErr;
  return ForwardingFileSystem::syncFolderOf(sPath);
}

}  // namespace win
