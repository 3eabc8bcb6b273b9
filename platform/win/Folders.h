// Folders as the configuration tool sees them: does a folder exist, create
// one level of folder, the process's current folder.
#pragma once

#include <string>

namespace win {

class IFolders {
 public:
  virtual ~IFolders() = default;
  // True when a folder with exactly that path exists (links to a folder
  // count); false for an empty path, a file, or anything that cannot be
  // examined.
  virtual bool folderExists(const std::string& sPath) = 0;
  // Creates the folder PATH (one level: its parent must exist). 0, or the
  // errno of the failure (EEXIST when something of that name exists).
  virtual int createFolder(const std::string& sPath) = 0;
  // The process's current folder (absolute); empty when it cannot be read.
  virtual std::string currentFolder() = 0;
  // Makes PATH the process's current folder. 0, or the errno of the failure.
  virtual int changeFolder(const std::string& sPath) = 0;
};

// The real file system. Process-wide, stateless.
IFolders& posixFolders();

}  // namespace win
