/*
 * Writes the installer's log as UTF-16 little-endian text through the platform's file system,
 * clock and locale. open appends to the file and writes the byte-order mark only into an empty
 * file. writeLine stamps each line with the local date and time, indents it and converts it with
 * utf16le before writing. close syncs and releases the descriptor. A descriptor of -1 marks the
 * closed state, and writeLine throws while it holds, so open must come first.
 */
#include "installer/InstallLog.h"

#include <cstdint>

#include "common/ToolError.h"
#include "win/Clock.h"
#include "win/FileSystem.h"
#include "win/Locale.h"

namespace prlconfig {
namespace {

constexpr std::int32_t kErrFileIo = 75;  // "Path/File access error"

void appendUnit(std::string& sOut, std::uint32_t nUnit) {
  sOut += static_cast<char>(nUnit & 0xFF);
  sOut += static_cast<char>((nUnit >> 8) & 0xFF);
}

}  // namespace

std::string utf16le(std::string_view sText) {
  std::string sOut;
  sOut.reserve(sText.size() * 2);
  std::size_t i = 0;
  while (i < sText.size()) {
    const auto c = static_cast<unsigned char>(sText[i]);
    // Each pass decodes one UTF-8 sequence; when it is malformed, cut short or not a scalar value,
    // the lead byte alone becomes U+FFFD and decoding resumes at the next byte, so C0 80 yields
    // two U+FFFD.
    std::uint32_t nCode = 0xFFFD;
    std::size_t nLen = 1;
    if (c < 0x80) {
      nCode = c;
    } else {
      const std::size_t nMore = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
      // The whole sequence must fit: its last byte, at i + nMore, has to lie inside the text.
      if (nMore > 0 && i + nMore < sText.size()) {
        // The lead byte keeps 5, 4 or 3 payload bits for 2-, 3- and 4-byte sequences: C3 A9 gives
        // 0x03 then 0xE9, written as E9 00.
        std::uint32_t n = c & (0x3Fu >> nMore);
        bool bValid = true;
        for (std::size_t k = 1; bValid && k <= nMore; ++k) {
          const auto cc = static_cast<unsigned char>(sText[i + k]);
          bValid = (cc & 0xC0) == 0x80;
          n = (n << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (bValid && n >= kMin[nMore] && n <= 0x10FFFF && !(n >= 0xD800 && n <= 0xDFFF)) {
          nCode = n;
          nLen = nMore + 1;
        }
      }
    }
    // Code points above U+FFFF become a surrogate pair: U+1F600 leaves 0xF600, giving 0xD83D and
    // 0xDE00.
    if (nCode >= 0x10000) {
      nCode -= 0x10000;
      appendUnit(sOut, 0xD800 + (nCode >> 10));
      appendUnit(sOut, 0xDC00 + (nCode & 0x3FF));
    } else {
      appendUnit(sOut, nCode);
    }
    i += nLen;
  }
  return sOut;
}

InstallLog::~InstallLog() { close(); }

void InstallLog::open(const std::string& sPath) {
  close();
  int nFd = -1;
  if (int nErr = m_rFiles.openAppend(sPath, 0644, &nFd))
    throw ToolError(kErrFileIo, "OpenInstallLog", win::systemErrorText(nErr));
  std::uint64_t nSize = 0;
  int nErr = m_rFiles.fileSize(nFd, &nSize);
  // Only a new or empty file gets the byte-order mark, so later runs append without adding
  // another.
  if (nErr == 0 && nSize == 0) nErr = m_rFiles.write(nFd, "\xFF\xFE", 2);
  if (nErr != 0) {
    // The descriptor is closed on failure and m_nFd stays -1, so the log counts as closed.
    m_rFiles.close(nFd);
    throw ToolError(kErrFileIo, "OpenInstallLog", win::systemErrorText(nErr));
  }
  m_nFd = nFd;
}

void InstallLog::writeLine(std::string_view sText, int nIndent) {
  if (m_nFd < 0) throw ToolError(kErrFileIo, "LogWrite", win::systemErrorText(9 /* EBADF */));
  const std::tm now = m_rClock.localTime(m_rClock.now());
  std::string sLine = win::formatDateTime(m_rLocale.shortDateFormat(), now, m_rLocale) + " " +
                      win::formatDateTime(m_rLocale.longTimeFormat(), now, m_rLocale) + ": ";
  if (nIndent > 0) sLine.append(static_cast<std::size_t>(nIndent), ' ');
  sLine += sText;
  sLine += "\r\n";
  const std::string sBytes = utf16le(sLine);
  if (int nErr = m_rFiles.write(m_nFd, sBytes.data(), sBytes.size()))
    throw ToolError(kErrFileIo, "LogWrite", win::systemErrorText(nErr));
}

void InstallLog::close() {
  // Closing an already closed log does nothing, and the sync result is not checked.
  if (m_nFd < 0) return;
  // The log's last lines reach the disk before the tool reports its end.
  m_rFiles.sync(m_nFd);
  m_rFiles.close(m_nFd);
  m_nFd = -1;
}

}  // namespace prlconfig
