// A file layer that can simulate a power cut: on command it drops every
// byte not yet made durable by a sync, and every file created or renamed
// since its folder was last synced (a rename is undone, a new file
// vanishes), as a journaling file system may leave things after a crash.
// Tests then check what survived. Single-threaded.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "win/FileSystem.h"

namespace win {

class PowerCutFileSystem : public ForwardingFileSystem {
 public:
  explicit PowerCutFileSystem(IFileSystem& inner) : ForwardingFileSystem(inner) {}

  // Applies the losses of a power cut to the real files and forgets all
  // state, as a restarted machine would.
  void powerCut();

  int openAppend(const std::string& sPath, unsigned nMode, int* pFd) override;
  int createFile(const std::string& sPath, unsigned nMode, Existing existing, int* pFd) override;
  int sync(int nFd) override;
  int close(int nFd) override;
  int rename(const std::string& sFrom, const std::string& sTo) override;
  int link(const std::string& sFrom, const std::string& sTo) override;
  int syncFolderOf(const std::string& sPath) override;

 private:
  // A name change its folder has not made durable yet.
  struct PendingName {
    std::string sFolder;
    std::string sFrom;  // empty: created
    std::string sTo;
  };
  void track(const std::string& sPath, bool bExisted, int nFd);

  std::map<int, std::string> m_mOpen;           // descriptor -> path
  std::map<std::string, std::uint64_t> m_mDurable;  // path -> bytes that survive
  std::vector<PendingName> m_vPending;
};

}  // namespace win
