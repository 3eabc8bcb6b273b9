/*
 * Reads and edits INI-style profile files by loading them into a list of lines, each keeping its
 * own ending, and writing the whole list back through replaceFile on a temporary file beside the
 * original. Section and key names match case-insensitively in ASCII, with surrounding blanks and
 * tabs ignored, and sectionRanges finds every section of a name, duplicates included. readString
 * searches the matching sections in order, writeString changes the first, and the deletes act on
 * all of them. Lines that are not edited keep their text and endings byte for byte.
 */
#include "ProfileFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "FileSystem.h"
#include "SystemCalls.h"

namespace win {
namespace {

// One line of the file: its text and its ending ("\r\n", "\n" or none).
struct Line {
  // Text without its ending: "a=1\r\n" splits into "a=1" and "\r\n".
  std::string sText;
  // Empty only on a last line without a newline; writeString adds "\r\n" there before appending
  // after it.
  std::string sEnd;
};

// Only spaces and tabs count as blanks; a stray '\r' inside a line stays.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Folds ASCII A-Z only; every other byte must match exactly.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char ca = a[i], cb = b[i];
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
    if (ca != cb) return false;
  }
  return true;
}

// The section name of a header line, or nullopt for any other line.
std::optional<std::string_view> sectionOf(const Line& line) {
  std::string_view s = trim(line.sText);
  if (s.empty() || s.front() != '[') return std::nullopt;
  const std::size_t nClose = s.find(']');
  if (nClose == std::string_view::npos) return std::nullopt;
  // Text after ']' is ignored: "[ Main ] ; x" names section "Main".
  return trim(s.substr(1, nClose - 1));
}

// The key of a key line, or nullopt (headers, comments, lines without "=").
std::optional<std::string_view> keyOf(const Line& line) {
  std::string_view s = trim(line.sText);
  // A ';' counts as a comment only at the start of the trimmed line.
  if (s.empty() || s.front() == ';' || s.front() == '[') return std::nullopt;
  const std::size_t nEq = s.find('=');
  if (nEq == std::string_view::npos) return std::nullopt;
  // Splits at the first '=', so "a=b=c" has key "a" and, for readString, value "b=c".
  return trim(s.substr(0, nEq));
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Reads FILE into lines. 0 (a missing file reads as no lines) or errno.
int readLines(const std::string& sFile, std::vector<Line>& vLines) {
  vLines.clear();
  std::string sAll;
  // A missing file reads as empty, so writeString creates it and readString returns the default.
  if (const int nErr = sys::readFile(sFile, sAll)) return nErr == ENOENT ? 0 : nErr;
  std::size_t nStart = 0;
  while (nStart < sAll.size()) {
    const std::size_t nLf = sAll.find('\n', nStart);
    Line line;
    if (nLf == std::string::npos) {
      line.sText = sAll.substr(nStart);
      nStart = sAll.size();
    } else {
      std::size_t nTextEnd = nLf;
      // Only a '\r' right before '\n' belongs to the ending; the nStart check keeps an empty "\n"
      // line from reaching back into the previous line.
      if (nTextEnd > nStart && sAll[nTextEnd - 1] == '\r') --nTextEnd;
      line.sText = sAll.substr(nStart, nTextEnd - nStart);
      line.sEnd = sAll.substr(nTextEnd, nLf + 1 - nTextEnd);
      nStart = nLf + 1;
    }
    vLines.push_back(std::move(line));
  }
  return 0;
}

// [first, end) line indexes of each section named SECTION (header first).
std::vector<std::pair<std::size_t, std::size_t>> sectionRanges(const std::vector<Line>& vLines,
                                                               std::string_view sSection) {
  std::vector<std::pair<std::size_t, std::size_t>> v;
  for (std::size_t i = 0; i < vLines.size(); ++i) {
    auto name = sectionOf(vLines[i]);
    // Compared with the trimmed name, so " Main " matches the header [main].
    if (!name || !equalsNoCase(*name, trim(sSection))) continue;
    std::size_t nEnd = i + 1;
    while (nEnd < vLines.size() && !sectionOf(vLines[nEnd])) ++nEnd;
    v.emplace_back(i, nEnd);
  }
  return v;
}

// Writes the lines over FILE through a temporary file beside it; the file
// keeps its permission bits.
int writeLines(IFileSystem& files, const std::string& sFile, const std::vector<Line>& vLines) {
  std::string sText;
  for (const Line& line : vLines) sText += line.sText + line.sEnd;
  // A new file gets 0644; an existing file's permission bits, setuid and sticky included, carry
  // over to the replacement.
  unsigned nMode = 0644;
  struct stat st {};
  if (::stat(sFile.c_str(), &st) == 0) nMode = st.st_mode & 07777;
  // The process id in the temporary name keeps two processes that write the same file from sharing
  // one temporary file; the result is replaceFile's errno, 0 on success.
  return win::replaceFile(files, sFile, sFile + ".tmp" + std::to_string(::getpid()), sText, nMode).nErrno;
}

}  // namespace

std::string FileProfiles::readString(const std::string& sFile, std::string_view sSection, std::string_view sKey,
                                     std::string_view sDefault) {
  std::vector<Line> vLines;
  // Any read error, not only a missing file, gives the default.
  if (readLines(sFile, vLines) != 0) return std::string(sDefault);
  for (auto [nFirst, nEnd] : sectionRanges(vLines, sSection)) {
    for (std::size_t i = nFirst + 1; i < nEnd; ++i) {
      auto key = keyOf(vLines[i]);
      if (key && equalsNoCase(*key, trim(sKey))) {
        const std::string& s = vLines[i].sText;
        // The value is everything after the first '=', trimmed; an empty value returns "" rather
        // than the default.
        return std::string(trim(std::string_view(s).substr(s.find('=') + 1)));
      }
    }
  }
  return std::string(sDefault);
}

int FileProfiles::writeString(const std::string& sFile, std::string_view sSection, std::string_view sKey,
                              std::string_view sValue) {
  const std::string_view sSec = trim(sSection), sK = trim(sKey);
  // Refuses names that would not read back the same: ']' would end the header early, '=' would
  // move the split, a leading '[' or ';' would make a header or comment, and a line break would
  // split the line.
  if (sSec.empty() || sK.empty() || sSec.find(']') != std::string_view::npos || sK.find('=') != std::string_view::npos ||
      sK.front() == '[' || sK.front() == ';' || hasLineBreak(sSec) || hasLineBreak(sK) || hasLineBreak(sValue))
    return EINVAL;
  std::vector<Line> vLines;
  if (int nErr = readLines(sFile, vLines)) return nErr;
  const std::string sNewLine = std::string(sK) + "=" + std::string(sValue);
  const auto vRanges = sectionRanges(vLines, sSec);
  if (vRanges.empty()) {
    // Ends an unterminated last line first, so the new header starts on a line of its own.
    if (!vLines.empty() && vLines.back().sEnd.empty()) vLines.back().sEnd = "\r\n";
    vLines.push_back({"[" + std::string(sSec) + "]", "\r\n"});
    vLines.push_back({sNewLine, "\r\n"});
    return writeLines(m_rFiles, sFile, vLines);
  }
  const auto [nFirst, nEnd] = vRanges.front();
  for (std::size_t i = nFirst + 1; i < nEnd; ++i) {
    auto key = keyOf(vLines[i]);
    if (key && equalsNoCase(*key, sK)) {
      // An unchanged value skips the write and leaves the file as it was.
      if (vLines[i].sText == sNewLine) return 0;  // already so
      // The rewritten line has the trimmed key and the raw value, so any spacing around '=' in the
      // old line is dropped.
      vLines[i].sText = sNewLine;
      return writeLines(m_rFiles, sFile, vLines);
    }
  }
  // Inserting after the last non-blank line keeps the blank lines before the next header: with
  // "[a]", "x=1", a blank line and "[b]", y=2 goes right after x=1.
  std::size_t nAfter = nFirst;  // the last non-blank line of the section
  for (std::size_t i = nFirst + 1; i < nEnd; ++i)
    if (!trim(vLines[i].sText).empty()) nAfter = i;
  if (vLines[nAfter].sEnd.empty()) vLines[nAfter].sEnd = "\r\n";
  vLines.insert(vLines.begin() + static_cast<std::ptrdiff_t>(nAfter + 1), Line{sNewLine, "\r\n"});
  return writeLines(m_rFiles, sFile, vLines);
}

int FileProfiles::deleteKey(const std::string& sFile, std::string_view sSection, std::string_view sKey) {
  std::vector<Line> vLines;
  if (int nErr = readLines(sFile, vLines)) return nErr;
  std::vector<bool> vDrop(vLines.size(), false);
  bool bAny = false;
  for (auto [nFirst, nEnd] : sectionRanges(vLines, sSection))
    for (std::size_t i = nFirst + 1; i < nEnd; ++i) {
      auto key = keyOf(vLines[i]);
      if (key && equalsNoCase(*key, trim(sKey))) vDrop[i] = bAny = true;
    }
  // Nothing matched, so the file is not rewritten.
  if (!bAny) return 0;
  std::vector<Line> vKept;
  for (std::size_t i = 0; i < vLines.size(); ++i)
    if (!vDrop[i]) vKept.push_back(std::move(vLines[i]));
  return writeLines(m_rFiles, sFile, vKept);
}

int FileProfiles::deleteSection(const std::string& sFile, std::string_view sSection) {
  std::vector<Line> vLines;
  if (int nErr = readLines(sFile, vLines)) return nErr;
  const auto vRanges = sectionRanges(vLines, sSection);
  if (vRanges.empty()) return 0;
  std::vector<bool> vDrop(vLines.size(), false);
  for (auto [nFirst, nEnd] : vRanges)
    for (std::size_t i = nFirst; i < nEnd; ++i) vDrop[i] = true;
  std::vector<Line> vKept;
  for (std::size_t i = 0; i < vLines.size(); ++i)
    if (!vDrop[i]) vKept.push_back(std::move(vLines[i]));
  return writeLines(m_rFiles, sFile, vKept);
}

IProfileFiles& profileFiles() {
  // One instance over the POSIX file system, shared by the whole process.
  static FileProfiles* const s_pProfiles = new FileProfiles(posixFileSystem());  // never destroyed
  return *s_pProfiles;
}

}  // namespace win
