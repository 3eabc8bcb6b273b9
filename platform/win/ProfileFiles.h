// Profile (INI) files, with the rules administrators know from Windows:
// "[section]" headers, "key=value" lines, section and key names compared
// without regard to case (and to blanks around them), ";" comment lines.
//
// A change rewrites the whole file: every line it does not touch stays
// exactly as it was (CR LF or LF ending, comments, blank lines, duplicate
// keys), new lines end with CR LF, and the new text is written to a
// temporary file beside it, synced and renamed over the old one, so a
// reader never sees half a file.
#pragma once

#include <string>
#include <string_view>

namespace win {

class IFileSystem;

class IProfileFiles {
 public:
  virtual ~IProfileFiles() = default;
  // The value of KEY in SECTION (the text after the first "=", blanks
  // around it removed); DEFAULT when the file, the section or the key is
  // missing.
  virtual std::string readString(const std::string& sFile, std::string_view sSection, std::string_view sKey,
                                 std::string_view sDefault) = 0;
  // Sets KEY to VALUE in SECTION: the first line of that key in the section
  // becomes "KEY=VALUE"; a missing key is added after the section's last
  // non-blank line; a missing section is added at the end of the file; a
  // missing file is created. 0, or the errno of the failing step (EINVAL
  // for an empty section or key name, or one that would break the file).
  virtual int writeString(const std::string& sFile, std::string_view sSection, std::string_view sKey,
                          std::string_view sValue) = 0;
  // Removes every line of KEY in SECTION. Nothing to remove (no file, no
  // section, no key) is success and writes nothing. 0 or errno.
  virtual int deleteKey(const std::string& sFile, std::string_view sSection, std::string_view sKey) = 0;
  // Removes every section of that name: its header and every line up to
  // the next section header. Nothing to remove is success. 0 or errno.
  virtual int deleteSection(const std::string& sFile, std::string_view sSection) = 0;
};

// Profile files on the real file system; the new text is written through
// FILES (tests inject faults there), reading uses the system directly.
class FileProfiles final : public IProfileFiles {
 public:
  explicit FileProfiles(IFileSystem& files) : m_rFiles(files) {}
  std::string readString(const std::string& sFile, std::string_view sSection, std::string_view sKey,
                         std::string_view sDefault) override;
  int writeString(const std::string& sFile, std::string_view sSection, std::string_view sKey,
                  std::string_view sValue) override;
  int deleteKey(const std::string& sFile, std::string_view sSection, std::string_view sKey) override;
  int deleteSection(const std::string& sFile, std::string_view sSection) override;

 private:
  IFileSystem& m_rFiles;
};

// The machine's profile files (through posixFileSystem()).
IProfileFiles& profileFiles();

}  // namespace win
