/*
 * Implements the reg command's four operations on an IRegistry, turning parsed options into
 * registry calls and wording results and errors on the output and error streams. valueFromOptions
 * turns /t and /d into the bytes add stores, and dataText turns stored bytes back into the text
 * query prints. Questions go through confirm, which reads one line from the input stream, so add,
 * remove and exportKey ask before overwriting or deleting unless /f or /y is set. Each operation
 * returns 0 on success and 1 on any error or cancellation.
 */
#include "RegTool.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <iostream>

namespace win {
namespace {

constexpr const char* kDone = "The operation completed successfully.";
constexpr const char* kCancelled = "The operation was cancelled by the user.";
constexpr const char* kNotFound = "ERROR: The system was unable to find the specified registry key or value.";
constexpr const char* kRoot = "HKEY_LOCAL_MACHINE";

// The empty path is the root: "" gives HKEY_LOCAL_MACHINE, and Software\App gives
// HKEY_LOCAL_MACHINE\Software\App.
std::string fullName(const std::string& sPath) { return sPath.empty() ? kRoot : std::string(kRoot) + "\\" + sPath; }

// The command's name for each known type, or nullptr for any other number; printValue then shows
// the number itself, and typeByName can never match it.
const char* typeName(std::uint32_t nType) {
  switch (nType) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    default: return nullptr;
  }
}

// Matches without ASCII case, so "reg_dword" gives REG_DWORD (4); an unknown name gives nullopt,
// which add reports as invalid syntax.
std::optional<std::uint32_t> typeByName(std::string_view s) {
  for (std::uint32_t n : {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD,
                          REG_MULTI_SZ, REG_QWORD})
    if (sameTextNoCase(s, typeName(n))) return n;
  return std::nullopt;
}

// Assembles up to NBYTES bytes, lowest first, and stops early at the end of V: bytes 2A 01 00 00
// give 0x12A.
std::uint64_t littleEndian(const std::vector<std::uint8_t>& v, std::size_t nBytes) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < nBytes && i < v.size(); ++i) n |= std::uint64_t{v[i]} << (8 * i);
  return n;
}

// Two upper-case hex digits per byte with no separators: bytes 0A FF give "0AFF", and empty data
// gives "".
std::string hexDigits(const std::vector<std::uint8_t>& v) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (std::uint8_t b : v) {
    s += kHex[b >> 4];
    s += kHex[b & 0xF];
  }
  return s;
}

// Texts stop at their first NUL. A REG_DWORD or REG_QWORD of the wrong size breaks out of the
// switch and, like every other type, is shown as hex digits.
std::string dataText(const RegValue& v) {
  const auto& d = v.vData;
  char aBuf[32];
  switch (v.nType) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return std::string(d.begin(), std::find(d.begin(), d.end(), std::uint8_t{0}));
    case REG_DWORD:
      if (d.size() != 4) break;
      // Lower-case hex with a 0x prefix: bytes 2A 00 00 00 print as 0x2a.
      std::snprintf(aBuf, sizeof aBuf, "0x%x", static_cast<unsigned>(littleEndian(d, 4)));
      return aBuf;
    case REG_QWORD:
      if (d.size() != 8) break;
      std::snprintf(aBuf, sizeof aBuf, "0x%llx", static_cast<unsigned long long>(littleEndian(d, 8)));
      return aBuf;
    case REG_MULTI_SZ: {
      // The texts joined with a literal \0, as the Windows command shows them.
      std::string s;
      std::size_t i = 0;
      // An empty text (two NULs in a row) ends the list: bytes 'a' 0 'b' 0 0 print as a\0b.
      while (i < d.size() && d[i] != 0) {
        std::size_t j = i;
        while (j < d.size() && d[j] != 0) ++j;
        if (!s.empty()) s += "\\0";
        s.append(d.begin() + static_cast<std::ptrdiff_t>(i), d.begin() + static_cast<std::ptrdiff_t>(j));
        i = j + 1;
      }
      return s;
    }
    default:
      break;
  }
  return hexDigits(d);
}

// Builds the value add stores from /v, /t and /d, or nullopt when the type name is unknown or the
// data does not fit the type. Without /t the type is REG_SZ, and a missing /d counts as empty
// data.
std::optional<RegValue> valueFromOptions(const RegOptions& o) {
  RegValue v;
  v.sName = *o.sValue;
  v.nType = REG_SZ;
  if (o.sType) {
    const auto nType = typeByName(*o.sType);
    if (!nType) return std::nullopt;
    v.nType = *nType;
  }
  const std::string sData = o.sData.value_or("");
  switch (v.nType) {
    case REG_DWORD:
    case REG_QWORD: {
      const std::size_t nBytes = v.nType == REG_DWORD ? 4 : 8;
      std::uint64_t n = 0;
      // An empty /d stores zero, for example four zero bytes for REG_DWORD. The 0x or 0X prefix
      // switches to hex only when at least one character follows it; "0x" alone stays decimal and
      // then fails on the x.
      if (!sData.empty()) {
        const bool bHex = sData.size() > 2 && sData[0] == '0' && (sData[1] == 'x' || sData[1] == 'X');
        const std::string_view sDigits = std::string_view(sData).substr(bHex ? 2 : 0);
        const unsigned nBase = bHex ? 16 : 10;
        for (char c : sDigits) {
          int d = -1;
          if (c >= '0' && c <= '9') d = c - '0';
          else if (bHex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
          else if (bHex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
          if (d < 0) return std::nullopt;
          const std::uint64_t nLimit = nBytes == 4 ? 0xFFFFFFFFull : ~0ull;
          // Checks the limit before multiplying, so n never overflows. For REG_DWORD, "4294967295"
          // is accepted. "4294967296" fails: before its last digit n is 429496729, and (4294967295
          // - 6) / 10 is 429496728.
          if (n > (nLimit - static_cast<unsigned>(d)) / nBase) return std::nullopt;  // out of range
          n = n * nBase + static_cast<unsigned>(d);
        }
        if (sDigits.empty()) return std::nullopt;
      }
      // Stored little-endian at the type's full width: 0x12345678 as REG_DWORD becomes 78 56 34
      // 12.
      for (std::size_t i = 0; i < nBytes; ++i) v.vData.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
      return v;
    }
    case REG_BINARY: {
      // Takes two hex digits per byte, in either case: "0a1B" becomes 0A 1B. An odd length or any
      // other character is rejected, and empty data stores no bytes.
      if (sData.size() % 2 != 0) return std::nullopt;
      for (std::size_t i = 0; i < sData.size(); i += 2) {
        const std::string sByte = sData.substr(i, 2);
        if (sByte.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
        v.vData.push_back(static_cast<std::uint8_t>(std::stoul(sByte, nullptr, 16)));
      }
      return v;
    }
    case REG_MULTI_SZ: {
      // Texts separated by a literal \0; each stored with its NUL, then one more.
      std::size_t i = 0;
      // "a\0b" becomes 'a' 0 'b' 0 0, and an empty /d stores a single NUL. A leading, doubled or
      // trailing separator leaves an empty text, which is rejected.
      while (!sData.empty()) {
        const std::size_t j = std::min(sData.find("\\0", i), sData.size());
        if (j == i) return std::nullopt;  // an empty text inside the list
        v.vData.insert(v.vData.end(), sData.begin() + static_cast<std::ptrdiff_t>(i),
                       sData.begin() + static_cast<std::ptrdiff_t>(j));
        v.vData.push_back(0);
        if (j >= sData.size()) break;
        i = j + 2;
      }
      v.vData.push_back(0);
      return v;
    }
    default:
      // REG_SZ, REG_EXPAND_SZ and REG_NONE store the text followed by one terminating NUL.
      return RegValue::text(v.sName, sData, v.nType);
  }
}

}  // namespace

// Texts of different lengths never match. Otherwise each byte is passed to std::tolower, cast to
// unsigned char first so that bytes above 127 are valid arguments.
bool sameTextNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

int RegTool::invalidSyntax(const std::string& sOp) {
  m_rErr << "ERROR: Invalid syntax.\nType \"REG " << sOp << " /?\" for usage.\n";
  return 1;
}

// Asks on stdout, answers from stdin; anything but yes (EOF included) is no.
bool RegTool::confirm(const std::string& sQuestion) {
  m_rOut << sQuestion << " " << std::flush;
  std::string sAnswer;
  // At end of input a newline closes the prompt line, and the answer counts as no.
  if (!std::getline(m_rIn, sAnswer)) {
    m_rOut << "\n";
    return false;
  }
  while (!sAnswer.empty() && (sAnswer.back() == '\r' || sAnswer.back() == ' ')) sAnswer.pop_back();
  return sameTextNoCase(sAnswer, "yes") || sameTextNoCase(sAnswer, "y");
}

void RegTool::printValue(const RegValue& v) {
  const char* pType = typeName(v.nType);
  char aBuf[32];
  if (pType == nullptr) {
    // An unknown type number is shown in hex, for example REG_0x5.
    std::snprintf(aBuf, sizeof aBuf, "REG_0x%x", v.nType);
    pType = aBuf;
  }
  // The empty name is the key's default value and prints as (Default).
  m_rOut << "    " << (v.sName.empty() ? "(Default)" : v.sName) << "    " << pType << "    " << dataText(v) << "\n";
}

int RegTool::writeFailed() {
  m_rErr << "ERROR: The registry could not be written (see the debug output).\n";
  return 1;
}

// Opens the key first, so a missing key is an error whatever the options. With /v or /ve it prints
// each key that holds the value. With /s alone it prints every key of the tree with its values.
// Otherwise it prints the key's values followed by the full names of its direct subkeys.
int RegTool::query(const RegOptions& o, const std::string& sPath) {
  IRegistry& reg = m_rReg;
  const std::optional<RegKey> key = reg.openKey(sPath);
  if (!key) {
    m_rErr << kNotFound << "\n";
    return 1;
  }
  m_rOut << "\n";
  if (o.sValue) {
    // One value, in this key or (with /s) anywhere below it.
    int nFound = 0;
    const std::vector<RegKey> vKeys = o.bRecursive ? keyTree(reg, sPath) : std::vector<RegKey>{*key};
    for (const RegKey& k : vKeys) {
      const RegValue* p = k.find(*o.sValue);
      // /ve without /s prints the key even when it has no default value, showing "(value not
      // set)". With /s, keys that lack the value are skipped.
      if (p == nullptr && !(o.sValue->empty() && !o.bRecursive)) continue;
      m_rOut << fullName(k.path()) << "\n";
      if (p != nullptr) {
        printValue(*p);
      } else {
        m_rOut << "    (Default)    REG_SZ    (value not set)\n";
      }
      m_rOut << "\n";
      if (p != nullptr) ++nFound;
    }
    if (o.bRecursive) m_rOut << "End of search: " << nFound << " match(es) found.\n";
    // A missing default value is not an error, so /ve returns 0 even with no match. A named value
    // found nowhere returns 1.
    if (nFound == 0 && !o.sValue->empty()) {
      m_rErr << kNotFound << "\n";
      return 1;
    }
    return 0;
  }
  if (o.bRecursive) {
    for (const RegKey& k : keyTree(reg, sPath)) {
      m_rOut << fullName(k.path()) << "\n";
      for (const RegValue& v : k.values()) printValue(v);
      m_rOut << "\n";
    }
    return 0;
  }
  m_rOut << fullName(key->path()) << "\n";
  for (const RegValue& v : key->values()) printValue(v);
  m_rOut << "\n";
  // Child paths are built on the key's stored spelling, and the root's children get no leading
  // backslash.
  for (const std::string& sChild : reg.subKeyNames(key->path()))
    m_rOut << fullName(key->path().empty() ? sChild : key->path() + "\\" + sChild) << "\n";
  return 0;
}

// The value of /t and /d as stored bytes, or nullopt when the data does not
// fit the type.
int RegTool::add(const RegOptions& o, const std::string& sPath) {
  IRegistry& reg = m_rReg;
  // Without /v, add only creates the key and its missing parents; giving /t or /d without /v is
  // invalid syntax.
  if (!o.sValue) {
    if (o.sType || o.sData) return invalidSyntax("ADD");
    // On Ok the comma expression prints the done message and then yields 0.
    return reg.createKey(sPath) == RegStatus::Ok ? (m_rOut << kDone << "\n", 0) : writeFailed();
  }
  const std::optional<RegValue> value = valueFromOptions(o);
  if (!value) return invalidSyntax("ADD");
  // The value is looked up by name without case, so "Path" and "PATH" count as the same existing
  // value. A missing key needs no question.
  if (!o.bForce) {
    const std::optional<RegKey> key = reg.openKey(sPath);
    if (key && key->find(value->sName) != nullptr &&
        !confirm("Value " + (value->sName.empty() ? std::string("(Default)") : value->sName) +
                 " exists, overwrite(Yes/No)?")) {
      m_rOut << kCancelled << "\n";
      return 1;
    }
  }
  if (reg.setValue(sPath, *value) != RegStatus::Ok) return writeFailed();
  m_rOut << kDone << "\n";
  return 0;
}

int RegTool::remove(const RegOptions& o, const std::string& sPath) {
  IRegistry& reg = m_rReg;
  // The key must exist, and with /v or /ve so must the value, before any question is asked; a
  // missing one is reported without prompting.
  const std::optional<RegKey> key = reg.openKey(sPath);
  if (!key || (o.sValue && key->find(*o.sValue) == nullptr)) {
    m_rErr << kNotFound << "\n";
    return 1;
  }
  std::string sQuestion;
  if (o.sValue) {
    sQuestion = "Delete the registry value " + (o.sValue->empty() ? std::string("(Default)") : *o.sValue) + " (Yes/No)?";
  } else if (o.bAllValues) {
    sQuestion = "Delete all values under the registry key " + fullName(key->path()) + " (Yes/No)?";
  } else {
    sQuestion = "Permanently delete the registry key " + fullName(key->path()) + " (Yes/No)?";
  }
  if (!o.bForce && !confirm(sQuestion)) {
    m_rOut << kCancelled << "\n";
    return 1;
  }
  RegStatus status = RegStatus::Ok;
  if (o.sValue) {
    status = reg.deleteValue(sPath, *o.sValue);
  } else if (o.bAllValues) {
    // With /va each value of the snapshot taken at opening is deleted in its own call. A NotFound
    // for a value already gone leaves the status Ok.
    for (const RegValue& v : key->values()) {
      const RegStatus s = reg.deleteValue(sPath, v.sName);
      if (s == RegStatus::Failed) status = s;  // one removed meanwhile is not an error
    }
  } else {
    status = reg.deleteKey(sPath);
  }
  // When deleteValue or deleteKey finds nothing, the same not-found message is printed as for a
  // missing key.
  if (status == RegStatus::NotFound) {
    m_rErr << kNotFound << "\n";
    return 1;
  }
  if (status != RegStatus::Ok) return writeFailed();
  m_rOut << kDone << "\n";
  return 0;
}

int RegTool::exportKey(const RegOptions& o, const std::string& sPath) {
  IRegistry& reg = m_rReg;
  // The file name is the second positional, so the caller must supply it.
  const std::string& sFile = o.vPositional[1];
  // The whole tree is read before the file is touched, so a missing key leaves an existing file
  // alone.
  const std::vector<RegKey> vKeys = keyTree(reg, sPath);
  if (vKeys.empty()) {
    m_rErr << kNotFound << "\n";
    return 1;
  }
  // Existence is tested with access and F_OK. Without /y an existing name is overwritten only
  // after a yes.
  if (!o.bForce && ::access(sFile.c_str(), F_OK) == 0 && !confirm("File " + sFile + " already exists. Overwrite (Yes/No)?")) {
    m_rOut << kCancelled << "\n";
    return 1;
  }
  const std::string sText = formatRegText(vKeys);
  // A new file under the name (an old file or link of that name is
  // replaced, never written through), complete or not at all.
  const ConstBuffer piece{sText.data(), sText.size()};
  const RecordOutcome outcome =
      writeNewFile(m_rFiles, sFile, &piece, 1, Existing::Replace, 0644);
  if (const int nErr = outcome.nErrno) {
    m_rErr << "ERROR: " << systemErrorText(nErr) << ": " << sFile << "\n";
    return 1;
  }
  m_rOut << kDone << "\n";
  return 0;
}

}  // namespace win
