// The host's upload folder: the scan request's path is this folder's
// 15-character path ("/tmp/ft.XXXXXX/") followed by the name the file was
// sent under, and the file really is there, so the plug-in can copy it.
#pragma once

#include <stdexcept>
#include <string>

#include "TestSupport.h"

namespace filewarden::test {

class UploadFolder {
 public:
  UploadFolder() {
    if (m_sPath.size() != 15) throw std::logic_error("the upload prefix must be 15 characters");
  }

  // "/tmp/ft.XXXXXX/"
  const std::string& prefix() const { return m_sPath; }
  // Stores CONTENT under NAME and returns the path the host passes.
  std::string put(const std::string& sName, const std::string& sContent) const {
    testsupport::writeFile(m_sPath + sName, sContent);
    return m_sPath + sName;
  }

 private:
  testsupport::TempDir m_dir{"/tmp", "ft."};
  const std::string m_sPath = m_dir.path() + "/";
};

}  // namespace filewarden::test
