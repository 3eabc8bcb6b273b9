/*
 * Forwards each file call to the inner layer and, on success, records what a power cut would lose.
 * m_mOpen maps descriptors to paths so sync can find the file, m_mDurable holds the size known to
 * survive for each path, and m_vPending lists creations, renames and links whose folder has not
 * been synced. sync raises a file's durable size to its current length, and syncFolderOf drops
 * that folder's pending names. powerCut undoes the pending list newest first and then truncates
 * each file to its durable size. Paths are compared as strings, so one file under two spellings is
 * tracked twice.
 */
#include "PowerCutFileSystem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "win/SystemCalls.h"

namespace win {
namespace {

using sys::folderOf;

// stat follows links; a path that cannot be examined counts as 0 bytes.
std::uint64_t sizeOf(const std::string& sPath) {
  struct stat st {};
  return ::stat(sPath.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// lstat, so a dangling symbolic link still counts as existing.
bool exists(const std::string& sPath) {
  struct stat st {};
  return ::lstat(sPath.c_str(), &st) == 0;
}

}  // namespace

// A file already known keeps its recorded size, so reopening does not make unsynced bytes durable:
// synced at 10 bytes, appended to 15, reopened, it still survives a cut at 10.
void PowerCutFileSystem::track(const std::string& sPath, bool bExisted, int nFd) {
  m_mOpen[nFd] = sPath;
  if (!bExisted) {
    m_mDurable[sPath] = 0;
    m_vPending.push_back({folderOf(sPath), "", sPath});
  } else if (!m_mDurable.count(sPath)) {
    m_mDurable[sPath] = sizeOf(sPath);  // there before we looked: durable
  }
}

// Checked before the open, since the open may create the file.
int PowerCutFileSystem::openAppend(const std::string& sPath, unsigned nMode, int* pFd) {
  const bool bExisted = exists(sPath);
  const int nErr = ForwardingFileSystem::openAppend(sPath, nMode, pFd);
  if (nErr == 0) track(sPath, bExisted, *pFd);
  return nErr;
}

// Always tracked as new, so its durable size restarts at 0 and a cut before its folder is synced
// unlinks it.
int PowerCutFileSystem::createFile(const std::string& sPath, unsigned nMode, Existing existing, int* pFd) {
  const int nErr = ForwardingFileSystem::createFile(sPath, nMode, existing, pFd);
  if (nErr == 0) track(sPath, false, *pFd);
  return nErr;
}

// Only descriptors opened through this layer are in m_mOpen; syncing any other one changes nothing
// here.
int PowerCutFileSystem::sync(int nFd) {
  const int nErr = ForwardingFileSystem::sync(nFd);
  if (nErr == 0 && m_mOpen.count(nFd)) {
    struct stat st {};
    if (::fstat(nFd, &st) == 0) m_mDurable[m_mOpen[nFd]] = static_cast<std::uint64_t>(st.st_size);
  }
  return nErr;
}

// Erased first, so a descriptor number reused by a later open is never mapped to the old path.
int PowerCutFileSystem::close(int nFd) {
  m_mOpen.erase(nFd);
  return ForwardingFileSystem::close(nFd);
}

// The old name is kept so a cut can move the file back, and its durable size moves to the new
// name.
int PowerCutFileSystem::rename(const std::string& sFrom, const std::string& sTo) {
  const int nErr = ForwardingFileSystem::rename(sFrom, sTo);
  if (nErr == 0) {
    m_vPending.push_back({folderOf(sTo), sFrom, sTo});
    if (m_mDurable.count(sFrom)) {
      m_mDurable[sTo] = m_mDurable[sFrom];
      m_mDurable.erase(sFrom);
    }
  }
  return nErr;
}

// The empty source marks a creation, so a cut unlinks the new name and leaves the source alone.
int PowerCutFileSystem::link(const std::string& sFrom, const std::string& sTo) {
  const int nErr = ForwardingFileSystem::link(sFrom, sTo);
  if (nErr == 0) {
    m_vPending.push_back({folderOf(sTo), {}, sTo});  // a new name: gone after the cut
    if (m_mDurable.count(sFrom)) m_mDurable[sTo] = m_mDurable[sFrom];
  }
  return nErr;
}

int PowerCutFileSystem::syncFolderOf(const std::string& sPath) {
  const int nErr = ForwardingFileSystem::syncFolderOf(sPath);
  if (nErr == 0) {
    const std::string sFolder = folderOf(sPath);
    std::erase_if(m_vPending, [&](const PendingName& p) { return p.sFolder == sFolder; });
  }
  return nErr;
}

// Newest first matters: after creating a.tmp and renaming it to a, the rename is undone first,
// moving a back to a.tmp, and then the creation unlinks a.tmp.
void PowerCutFileSystem::powerCut() {
  // Name changes the folders never made durable are undone, newest first.
  for (auto it = m_vPending.rbegin(); it != m_vPending.rend(); ++it) {
    if (it->sFrom.empty()) {
      ::unlink(it->sTo.c_str());
      m_mDurable.erase(it->sTo);
    } else if (exists(it->sTo)) {
      std::rename(it->sTo.c_str(), it->sFrom.c_str());
      if (m_mDurable.count(it->sTo)) {
        m_mDurable[it->sFrom] = m_mDurable[it->sTo];
        m_mDurable.erase(it->sTo);
      }
    }
  }
  // Data never synced is gone.
  for (const auto& [sPath, nDurable] : m_mDurable)
    if (exists(sPath) && sizeOf(sPath) > nDurable) ::truncate(sPath.c_str(), static_cast<off_t>(nDurable));
  // Descriptors still open in the inner layer are no longer tracked, so later syncs on them make
  // nothing durable.
  m_vPending.clear();
  m_mDurable.clear();
  m_mOpen.clear();
}

}  // namespace win
