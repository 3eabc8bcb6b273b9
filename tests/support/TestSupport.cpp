/*
 * Implements the shared helpers: a self-removing temporary folder, whole-file reading and writing,
 * running a callable in a forked child or a command through the shell, listing exported symbols,
 * matching and masking UUID-shaped text, splitting on CR LF, and in-memory fakes of the registry
 * and UUID source. The registry keeps one vector of values per lower-cased key path, so keys and
 * value names match without case while stored value names keep the caller's spelling.
 */
#include "TestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}

// mkdtemp replaces the six X characters in place, which is why the string's own buffer is passed,
// and creates the folder only when that name is free.
TempDir::TempDir(const std::string& sParent, const std::string& sPrefix) {
  std::string sTemplate = sParent + "/" + sPrefix + "XXXXXX";
  if (!::mkdtemp(sTemplate.data()))
    throw std::runtime_error("cannot create a temporary folder " + sTemplate + ": " + std::strerror(errno));
  m_sPath = sTemplate;
}

// The error_code overload keeps the destructor from throwing; anything that cannot be removed
// stays behind.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_sPath, ec);
}

// A file that cannot be opened yields an empty string.
std::string readFile(const std::string& sPath) {
  std::ifstream in(sPath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Truncates any earlier content; failures are not reported.
void writeFile(const std::string& sPath, const std::string& sContent) {
  std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
  out << sContent;
}

bool fileExists(const std::string& sPath) { return std::filesystem::exists(sPath); }

ChildRun runInChild(const std::function<std::string()>& body) {
  ChildRun out;
  int aPipe[2];
  // Without a pipe nothing is forked and nExit stays -1.
  if (::pipe(aPipe) != 0) return out;
  const pid_t pid = ::fork();
  // An exception from BODY becomes exit 99 with an empty report; _exit skips the destructors and
  // exit handlers of the copied test process.
  if (pid == 0) {
    ::close(aPipe[0]);
    std::string sReport;
    int nExit = 0;
    try {
      sReport = body();
    } catch (...) {
      nExit = 99;
    }
    const char* p = sReport.data();
    std::size_t nLeft = sReport.size();
    // Loops because write may take only part of the text; an error ends the report early.
    while (nLeft > 0) {
      const ssize_t n = ::write(aPipe[1], p, nLeft);
      if (n <= 0) break;
      p += n;
      nLeft -= static_cast<std::size_t>(n);
    }
    ::_exit(nExit);
  }
  ::close(aPipe[1]);
  // The parent closed its write end first, so the read ends when the child exits; reading before
  // waitpid keeps a report larger than the pipe from blocking both.
  char aBuf[4096];
  ssize_t n;
  while ((n = ::read(aPipe[0], aBuf, sizeof aBuf)) > 0) out.sReport.append(aBuf, static_cast<std::size_t>(n));
  ::close(aPipe[0]);
  int nStatus = 0;
  ::waitpid(pid, &nStatus, 0);
  // A child killed by signal 9 reports 137.
  out.nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
  return out;
}

// Only standard output is captured; standard error goes wherever the test's goes.
CommandRun runCommand(const std::string& sCmd) {
  CommandRun r;
  FILE* p = ::popen(sCmd.c_str(), "r");
  if (!p) return r;
  char aBuf[4096];
  std::size_t n;
  while ((n = std::fread(aBuf, 1, sizeof aBuf, p)) > 0) r.sOut.append(aBuf, n);
  const int nStatus = ::pclose(p);
  r.nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
  return r;
}

std::vector<std::string> exportedSymbols(const std::string& sLibrary) {
  // The path is put in single quotes for the shell.
  const CommandRun nm = runCommand("nm -D --defined-only '" + sLibrary + "'");
  std::vector<std::string> vNames;
  if (nm.nExit != 0) return vNames;
  std::istringstream lines(nm.sOut);
  // The symbol is whatever follows the last blank: "0000000000001130 T prlInit" gives "prlInit";
  // lines without a blank are skipped.
  for (std::string s; std::getline(lines, s);) {
    const auto nBlank = s.find_last_of(' ');
    if (nBlank != std::string::npos) vNames.push_back(s.substr(nBlank + 1));
  }
  std::sort(vNames.begin(), vNames.end());
  return vNames;
}

// "a3-7" fits "x9-9"; "A3-7" does not, since 'x' accepts only lower-case hexadecimal.
bool hasShape(std::string_view sText, std::string_view sShape) {
  if (sText.size() != sShape.size()) return false;
  for (std::size_t i = 0; i < sText.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(sText[i]);
    bool bFits = false;
    switch (sShape[i]) {
      case '9': bFits = std::isdigit(c) != 0; break;
      case 'x': bFits = std::isdigit(c) != 0 || (c >= 'a' && c <= 'f'); break;
      case 'A': bFits = c >= 'A' && c <= 'Z'; break;
      case 'a': bFits = c >= 'a' && c <= 'z'; break;
      default: bFits = sText[i] == sShape[i];
    }
    if (!bFits) return false;
  }
  return true;
}

// Scans left to right; a match consumes the whole 36 characters, any other position copies one
// character and moves on.
std::string maskGuids(const std::string& sText) {
  std::string sOut;
  std::size_t i = 0;
  while (i < sText.size()) {
    if (i + kGuidShape.size() <= sText.size() && hasShape(std::string_view(sText).substr(i, kGuidShape.size()), kGuidShape)) {
      sOut += "GUID";
      i += kGuidShape.size();
    } else {
      sOut += sText[i++];
    }
  }
  return sOut;
}

// Empty text gives no pieces; "a\r\n\r\nb" gives "a", "", "b"; a lone "\n" stays inside its piece.
std::vector<std::string> splitCrLf(const std::string& sText) {
  std::vector<std::string> v;
  std::size_t nStart = 0;
  while (nStart < sText.size()) {
    const auto nEnd = sText.find("\r\n", nStart);
    if (nEnd == std::string::npos) {
      v.push_back(sText.substr(nStart));
      break;
    }
    v.push_back(sText.substr(nStart, nEnd - nStart));
    nStart = nEnd + 2;
  }
  return v;
}

std::string MemoryRegistry::fold(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// The key carries the caller's spelling of the path, not the folded one.
std::optional<win::RegKey> MemoryRegistry::openKey(std::string_view sSubKey) {
  const auto it = m_mKeys.find(fold(sSubKey));
  if (it == m_mKeys.end()) return std::nullopt;
  return win::RegKey(std::string(sSubKey), it->second);
}

// No key ever reports subkeys.
std::vector<std::string> MemoryRegistry::subKeyNames(std::string_view) { return {}; }

// An existing key and its values are left as they are.
win::RegStatus MemoryRegistry::createKey(std::string_view sSubKey) {
  m_mKeys[fold(sSubKey)];
  return win::RegStatus::Ok;
}

// Creates the key when missing; a value whose name matches without case is replaced whole, name
// spelling included.
win::RegStatus MemoryRegistry::setValue(std::string_view sSubKey, const win::RegValue& value) {
  auto& v = m_mKeys[fold(sSubKey)];
  for (auto& existing : v) {
    if (fold(existing.sName) == fold(value.sName)) {
      existing = value;
      return win::RegStatus::Ok;
    }
  }
  v.push_back(value);
  return win::RegStatus::Ok;
}

// NotFound for a missing key as well as a missing value.
win::RegStatus MemoryRegistry::deleteValue(std::string_view sSubKey, std::string_view sName) {
  auto it = m_mKeys.find(fold(sSubKey));
  if (it == m_mKeys.end()) return win::RegStatus::NotFound;
  auto& v = it->second;
  for (auto i = v.begin(); i != v.end(); ++i) {
    if (fold(i->sName) == fold(sName)) {
      v.erase(i);
      return win::RegStatus::Ok;
    }
  }
  return win::RegStatus::NotFound;
}

// Only the exact folded path goes; keys below it are stored under their own paths and stay.
win::RegStatus MemoryRegistry::deleteKey(std::string_view sSubKey) {
  return m_mKeys.erase(fold(sSubKey)) ? win::RegStatus::Ok : win::RegStatus::NotFound;
}

void MemoryRegistry::setRaw(std::string_view sSubKey, std::string_view sName, std::uint32_t nType,
                            std::vector<std::uint8_t> vData) {
  win::RegValue value;
  value.sName = std::string(sName);
  value.nType = nType;
  value.vData = std::move(vData);
  setValue(sSubKey, value);
}

std::string FixedUuidSource::newUuid() {
  char a[40];
  // The counter fills the last twelve digits while the version 4 and variant 8 stay fixed, so
  // every result fits kGuidShape: the first is "00000000-0000-4000-8000-000000000001".
  std::snprintf(a, sizeof a, "00000000-0000-4000-8000-%012x", m_nNext.fetch_add(1));
  return a;
}

}  // namespace testsupport
