/*
 * Implements the folder interface directly on POSIX calls: stat for existence, mkdir with mode
 * 0755, getcwd and chdir, with each failure reported as its errno value; posixFolders hands out
 * one process-wide instance.
 */
#include "Folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace win {
namespace {

class PosixFolders final : public IFolders {
 public:
  bool folderExists(const std::string& sPath) override {
    struct stat st {};
    return !sPath.empty() && ::stat(sPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  int createFolder(const std::string& sPath) override { return ::mkdir(sPath.c_str(), 0755) == 0 ? 0 : errno; }
  std::string currentFolder() override {
    char aBuf[PATH_MAX];
    // A current folder longer than PATH_MAX makes getcwd fail, which gives the empty string.
    return ::getcwd(aBuf, sizeof aBuf) ? std::string(aBuf) : std::string();
  }
  int changeFolder(const std::string& sPath) override { return ::chdir(sPath.c_str()) == 0 ? 0 : errno; }
};

}  // namespace

IFolders& posixFolders() {
  static PosixFolders* const s_pFolders = new PosixFolders;  // never destroyed, like the other facilities
  return *s_pFolders;
}

}  // namespace win
