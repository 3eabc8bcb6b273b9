// The install log: one text file beside the tool that grows by one section
// per command-line run. UTF-16 little-endian, a byte-order mark only at the
// start of a file it creates, CR LF line ends, each line led by the local
// date and time in the regional short-date and long-time formats and ": ".
#pragma once

#include <string>
#include <string_view>

namespace win {
class IClock;
class IFileSystem;
class ILocale;
}  // namespace win

namespace prlconfig {

class InstallLog {
 public:
  InstallLog(win::IFileSystem& files, win::IClock& clock, win::ILocale& locale)
      : m_rFiles(files), m_rClock(clock), m_rLocale(locale) {}
  // Closes the file if still open (errors ignored).
  ~InstallLog();
  InstallLog(const InstallLog&) = delete;
  InstallLog& operator=(const InstallLog&) = delete;

  // Opens PATH for appending, creating it (with the byte-order mark) when
  // missing or empty. Throws ToolError with the system's text on failure.
  void open(const std::string& sPath);
  bool isOpen() const { return m_nFd >= 0; }
  // Writes one line: time stamp, ": ", nIndent blanks, TEXT (UTF-8).
  // Throws ToolError with the system's text when the write fails.
  void writeLine(std::string_view sText, int nIndent);
  // Closes the file, syncing it; errors are ignored.
  void close();

 private:
  win::IFileSystem& m_rFiles;
  win::IClock& m_rClock;
  win::ILocale& m_rLocale;
  int m_nFd = -1;
};

// TEXT (UTF-8) as UTF-16 little-endian bytes; a byte that is not part of a
// valid UTF-8 sequence becomes U+FFFD.
std::string utf16le(std::string_view sText);

}  // namespace prlconfig
