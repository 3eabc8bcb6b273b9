#include "RegText.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "DebugOutput.h"

namespace win::regtext {

constexpr std::string_view kRootName = "HKEY_LOCAL_MACHINE";

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Names compare without case. Only ASCII letters fold, so a folded name has
// the byte length of the original and prefixes line up with the stored case.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

bool startsWithNoCase(std::string_view s, std::string_view sPrefix) {
  return s.size() >= sPrefix.size() && sameName(s.substr(0, sPrefix.size()), sPrefix);
}

// True when PATH is ANCESTOR itself or lies below it.
bool isSelfOrBelow(std::string_view sPath, std::string_view sAncestor) {
  if (sAncestor.empty()) return true;
  if (!startsWithNoCase(sPath, sAncestor)) return false;
  return sPath.size() == sAncestor.size() || sPath[sAncestor.size()] == '\\';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "a\\b\" and "\a\b" name the same key as "a\b": empty components are dropped.
std::string normalisePath(std::string_view s) {
  std::string sOut;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t j = std::min(s.find('\\', i), s.size());
    if (j > i) {
      if (!sOut.empty()) sOut += '\\';
      sOut.append(s.substr(i, j - i));
    }
    i = j + 1;
  }
  return sOut;
}

// A name the file format can carry (one line, no NUL).
bool isStorableName(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Diagnostics quote the offending line; keep them printable and short.
std::string printable(std::string_view s) {
  std::string sOut;
  for (char c : s.substr(0, 120)) {
    const auto u = static_cast<unsigned char>(c);
    sOut += (u < 0x20 || u == 0x7f) ? '?' : c;
  }
  if (s.size() > 120) sOut += "...";
  return sOut;
}

// ---- parsing ---------------------------------------------------------------

// Reads a quoted text starting at s[nPos] == '"'; on success nPos is just past
// the closing quote. Only \\ and \" are escapes.
bool parseQuoted(std::string_view s, std::size_t& nPos, std::string& sOut) {
  if (nPos >= s.size() || s[nPos] != '"') return false;
  sOut.clear();
  for (std::size_t i = nPos + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      nPos = i + 1;
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return false;
      sOut += s[++i];
    } else {
      sOut += c;
    }
  }
  return false;
}

bool parseHexBytes(std::string_view s, std::vector<std::uint8_t>& vOut) {
  vOut.clear();
  s = trim(s);
  if (s.empty()) return true;
  std::size_t i = 0;
  while (i <= s.size()) {
    const std::size_t j = std::min(s.find(',', i), s.size());
    const std::string_view sTok = trim(s.substr(i, j - i));
    if (sTok.empty()) return j == s.size() && i == s.size();  // only a trailing comma may leave nothing
    if (sTok.size() > 2) return false;
    int n = 0;
    for (char c : sTok) {
      const int d = hexDigit(c);
      if (d < 0) return false;
      n = n * 16 + d;
    }
    vOut.push_back(static_cast<std::uint8_t>(n));
    if (j == s.size()) return true;
    i = j + 1;
  }
  return true;
}

class Parser {
 public:
  Parser(std::string_view sText, const std::string& sSource, IDebugOutput* pDiag)
      : m_sSource(sSource), m_pDiag(pDiag) {
    if (sText.substr(0, 3) == "\xEF\xBB\xBF") sText.remove_prefix(3);
    std::size_t i = 0;
    while (i < sText.size()) {
      std::size_t j = sText.find('\n', i);
      if (j == sText.npos) j = sText.size();
      std::string_view sLine = sText.substr(i, j - i);
      if (!sLine.empty() && sLine.back() == '\r') sLine.remove_suffix(1);
      m_vLines.push_back(sLine);
      i = j + 1;
    }
  }

  Hive run() {
    bool bSignatureSeen = false;
    for (m_nLine = 0; m_nLine < m_vLines.size(); ++m_nLine) {
      const std::string_view sRaw = m_vLines[m_nLine];
      const std::string_view sLine = trim(sRaw);
      if (sLine.empty()) continue;
      if (!bSignatureSeen && current() == nullptr && m_hive.vPreamble.empty()) {
        bSignatureSeen = true;
        if (sLine == kSignature) continue;
      }
      if (sLine.front() == ';') {
        keep(sRaw);
      } else if (sLine.front() == '[') {
        header(sRaw, sLine);
      } else if (current() != nullptr && current()->bForeign) {
        current()->vKept.emplace_back(sRaw);
      } else {
        value();
      }
    }
    m_hive.reindex();
    return std::move(m_hive);
  }

 private:
  void report(std::size_t nLine, std::string_view sLine, std::string_view sWhat) {
    if (m_pDiag == nullptr) return;
    m_pDiag->output("registry: " + m_sSource + ":" + std::to_string(nLine + 1) + ": " + std::string(sWhat) +
                    " '" + printable(sLine) + "'; ignored");
  }

  // Sections are appended while parsing, so the current one is held by index.
  KeySection* current() { return m_nCurrent < m_hive.vKeys.size() ? &m_hive.vKeys[m_nCurrent] : nullptr; }

  void keep(std::string_view sRaw) {
    KeySection* p = current();
    (p ? p->vKept : m_hive.vPreamble).emplace_back(sRaw);
  }

  void header(std::string_view sRaw, std::string_view sLine) {
    std::optional<std::string> sPath;
    if (sLine.size() >= 2 && sLine.back() == ']') {
      const std::string_view sInner = sLine.substr(1, sLine.size() - 2);
      if (startsWithNoCase(sInner, kRootName) &&
          (sInner.size() == kRootName.size() || sInner[kRootName.size()] == '\\'))
        sPath = normalisePath(sInner.substr(kRootName.size()));
    }
    if (!sPath) {
      report(m_nLine, sRaw, "cannot parse key");
      KeySection& k = m_hive.vKeys.emplace_back();
      k.bForeign = true;
      k.sHeader = std::string(sRaw);
      m_nCurrent = m_hive.vKeys.size() - 1;
      return;
    }
    // A key written twice is one key: the later section adds to the first.
    const auto [it, bNew] = m_mSeen.try_emplace(fold(*sPath), m_hive.vKeys.size());
    if (!bNew) {
      m_nCurrent = it->second;
      return;
    }
    m_hive.vKeys.emplace_back().sPath = std::move(*sPath);
    m_nCurrent = m_hive.vKeys.size() - 1;
  }

  // One value, possibly continued over several lines (hex data only).
  void value() {
    const std::size_t nFirst = m_nLine;
    RegValue v;
    if (!parseValue(v)) {
      for (std::size_t i = nFirst; i <= m_nLine; ++i) keep(m_vLines[i]);
      report(nFirst, m_vLines[nFirst], "cannot parse");
      return;
    }
    if (current() == nullptr) {
      // A value before any key belongs to nothing.
      for (std::size_t i = nFirst; i <= m_nLine; ++i) keep(m_vLines[i]);
      report(nFirst, m_vLines[nFirst], "value outside a key");
      return;
    }
    auto& vValues = current()->vValues;
    auto it = std::find_if(vValues.begin(), vValues.end(), [&](const RegValue& o) { return sameName(o.sName, v.sName); });
    if (it != vValues.end()) {
      it->nType = v.nType;  // the later line wins, the first spelling stays
      it->vData = std::move(v.vData);
    } else {
      vValues.push_back(std::move(v));
    }
  }

  bool parseValue(RegValue& v) {
    const std::string_view sLine = trim(m_vLines[m_nLine]);
    std::size_t p = 0;
    if (sLine[0] == '@') {
      p = 1;
    } else if (!parseQuoted(sLine, p, v.sName)) {
      return false;
    }
    const std::string_view sRest = trim(sLine.substr(p));
    if (sRest.empty() || sRest[0] != '=') return false;
    const std::string_view sData = trim(sRest.substr(1));
    if (!sData.empty() && sData[0] == '"') {
      std::string sText;
      std::size_t q = 0;
      if (!parseQuoted(sData, q, sText) || !trim(sData.substr(q)).empty()) return false;
      v.nType = REG_SZ;
      v.vData.assign(sText.begin(), sText.end());
      v.vData.push_back(0);
      return true;
    }
    if (startsWithNoCase(sData, "dword:")) {
      const std::string_view sDigits = sData.substr(6);
      if (sDigits.empty() || sDigits.size() > 8) return false;
      std::uint32_t n = 0;
      for (char c : sDigits) {
        const int d = hexDigit(c);
        if (d < 0) return false;
        n = n * 16 + static_cast<std::uint32_t>(d);
      }
      v.nType = REG_DWORD;
      v.vData = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
                 static_cast<std::uint8_t>(n >> 24)};
      return true;
    }
    if (!startsWithNoCase(sData, "hex")) return false;
    std::size_t q = 3;
    v.nType = REG_BINARY;
    if (q < sData.size() && sData[q] == '(') {
      const std::size_t nClose = sData.find(')', q);
      if (nClose == sData.npos || nClose == q + 1 || nClose - q - 1 > 8) return false;
      std::uint32_t n = 0;
      for (char c : sData.substr(q + 1, nClose - q - 1)) {
        const int d = hexDigit(c);
        if (d < 0) return false;
        n = n * 16 + static_cast<std::uint32_t>(d);
      }
      v.nType = n;
      q = nClose + 1;
    }
    if (q >= sData.size() || sData[q] != ':') return false;
    // Gather the continuation lines: each but the last ends with a backslash.
    std::string sBytes(sData.substr(q + 1));
    while (!sBytes.empty() && sBytes.back() == '\\') {
      sBytes.pop_back();
      const std::size_t nNext = m_nLine + 1;
      if (nNext >= m_vLines.size()) return false;
      const std::string_view sNext = trim(m_vLines[nNext]);
      // A blank line or a new key or value means the data was cut short.
      if (sNext.empty() || sNext[0] == '[' || sNext[0] == '"' || sNext[0] == '@' || sNext[0] == ';') return false;
      m_nLine = nNext;
      sBytes.append(sNext);
      while (!sBytes.empty() && (sBytes.back() == ' ' || sBytes.back() == '\t')) sBytes.pop_back();
    }
    return parseHexBytes(sBytes, v.vData);
  }

  const std::string& m_sSource;
  IDebugOutput* m_pDiag;
  std::vector<std::string_view> m_vLines;
  std::size_t m_nLine = 0;
  Hive m_hive;
  std::unordered_map<std::string, std::size_t> m_mSeen;  // folded path -> section, while parsing
  std::size_t m_nCurrent = static_cast<std::size_t>(-1);  // no key yet
};

// ---- writing ---------------------------------------------------------------

void appendQuoted(std::string& sOut, std::string_view s) {
  sOut += '"';
  for (char c : s) {
    if (c == '\\' || c == '"') sOut += '\\';
    sOut += c;
  }
  sOut += '"';
}

// Data that reads back as REG_SZ through the "text" form: one NUL at the
// end, none inside, and no line breaks.
bool isPlainText(const std::vector<std::uint8_t>& v) {
  if (v.empty() || v.back() != 0) return false;
  return std::none_of(v.begin(), v.end() - 1, [](std::uint8_t b) { return b == 0 || b == '\r' || b == '\n'; });
}

void appendValue(std::string& sOut, const RegValue& v) {
  static const char kHex[] = "0123456789abcdef";
  const std::size_t nStart = sOut.size();
  if (v.sName.empty()) {
    sOut += '@';
  } else {
    appendQuoted(sOut, v.sName);
  }
  sOut += '=';
  if (v.nType == REG_SZ && isPlainText(v.vData)) {
    appendQuoted(sOut, std::string_view(reinterpret_cast<const char*>(v.vData.data()), v.vData.size() - 1));
  } else if (v.nType == REG_DWORD && v.vData.size() == 4) {
    const std::uint32_t n = v.vData[0] | (v.vData[1] << 8) | (v.vData[2] << 16) | (std::uint32_t{v.vData[3]} << 24);
    sOut += "dword:";
    for (int nShift = 28; nShift >= 0; nShift -= 4) sOut += kHex[(n >> nShift) & 0xF];
  } else {
    if (v.nType == REG_BINARY) {
      sOut += "hex:";
    } else {
      char aBuf[16];
      std::snprintf(aBuf, sizeof aBuf, "hex(%x):", v.nType);
      sOut += aBuf;
    }
    // Wrap like regedit: lines of at most 80 characters, continued with a
    // backslash and indented by two spaces.
    std::size_t nLineStart = nStart;
    for (std::size_t i = 0; i < v.vData.size(); ++i) {
      if (sOut.size() - nLineStart + 3 > 79) {
        sOut += "\\\n  ";
        nLineStart = sOut.size() - 2;
      }
      sOut += kHex[v.vData[i] >> 4];
      sOut += kHex[v.vData[i] & 0xF];
      if (i + 1 < v.vData.size()) sOut += ',';
    }
  }
  sOut += '\n';
}

void appendKeyHeader(std::string& sOut, std::string_view sPath) {
  sOut += '[';
  sOut += kRootName;
  if (!sPath.empty()) {
    sOut += '\\';
    sOut += sPath;
  }
  sOut += "]\n";
}

// Kept lines go back byte for byte. The reader drops one CR before each line
// feed, so a kept line that itself ends in CR needs a CR LF to keep it.
void appendKept(std::string& sOut, const std::string& sLine) {
  sOut += sLine;
  sOut += (!sLine.empty() && sLine.back() == '\r') ? "\r\n" : "\n";
}

std::string formatHive(const Hive& hive) {
  std::string sOut(kSignature);
  sOut += '\n';
  for (const auto& s : hive.vPreamble) appendKept(sOut, s);
  sOut += '\n';
  for (const KeySection& k : hive.vKeys) {
    if (k.bForeign) {
      appendKept(sOut, k.sHeader);
    } else {
      appendKeyHeader(sOut, k.sPath);
      for (const RegValue& v : k.vValues) appendValue(sOut, v);
    }
    for (const auto& s : k.vKept) appendKept(sOut, s);
    sOut += '\n';
  }
  return sOut;
}

// ---- queries over a parsed hive --------------------------------------------

std::string fold(std::string_view s) {
  std::string sOut(s);
  for (char& c : sOut) c = lowerAscii(c);
  return sOut;
}

void Hive::reindex() {
  mExact.clear();
  mImplied.clear();
  for (std::size_t i = 0; i < vKeys.size(); ++i) {
    const KeySection& k = vKeys[i];
    if (k.bForeign) continue;
    const std::string sFolded = fold(k.sPath);
    mExact.try_emplace(sFolded, i);
    for (std::size_t n = 0; n <= sFolded.size(); ++n)
      if (n == sFolded.size() || sFolded[n] == '\\') mImplied.try_emplace(sFolded.substr(0, n), i);
  }
}

KeySection* findKey(Hive& hive, std::string_view sPath) {
  const auto it = hive.mExact.find(fold(sPath));
  return it == hive.mExact.end() ? nullptr : &hive.vKeys[it->second];
}

const KeySection* findKey(const Hive& hive, std::string_view sPath) {
  const auto it = hive.mExact.find(fold(sPath));
  return it == hive.mExact.end() ? nullptr : &hive.vKeys[it->second];
}

namespace {

// Length of the longest prefix of PATH (whole components) that names an
// existing key, and the section that spells it.
std::pair<std::size_t, const KeySection*> longestExisting(const Hive& hive, std::string_view sPath) {
  const std::string sFolded = fold(sPath);
  for (std::size_t n = sFolded.size(); n > 0; --n) {
    if (n != sFolded.size() && sFolded[n] != '\\') continue;
    const auto it = hive.mImplied.find(sFolded.substr(0, n));
    if (it != hive.mImplied.end()) return {n, &hive.vKeys[it->second]};
  }
  return {0, nullptr};
}

}  // namespace

bool keyExists(const Hive& hive, std::string_view sPath) {
  if (sPath.empty()) return true;
  return hive.mImplied.count(fold(sPath)) != 0;
}

std::string spelt(const Hive& hive, std::string_view sPath) {
  const auto [n, pKey] = longestExisting(hive, sPath);
  if (pKey == nullptr) return std::string(sPath);
  return pKey->sPath.substr(0, n) + std::string(sPath.substr(n));
}

KeySection& ensureKey(Hive& hive, std::string_view sPath) {
  if (KeySection* p = findKey(hive, sPath)) return *p;
  const auto [n, pAncestor] = longestExisting(hive, sPath);
  KeySection k;
  k.sPath = spelt(hive, sPath);
  // Keep a subtree together: insert after the last key below the nearest
  // existing ancestor.
  std::size_t nPos = hive.vKeys.size();
  if (pAncestor != nullptr) {
    const std::string_view sAncestor = std::string_view(sPath).substr(0, n);
    for (std::size_t i = 0; i < hive.vKeys.size(); ++i)
      if (!hive.vKeys[i].bForeign && isSelfOrBelow(hive.vKeys[i].sPath, sAncestor)) nPos = i + 1;
  }
  hive.vKeys.insert(hive.vKeys.begin() + static_cast<std::ptrdiff_t>(nPos), std::move(k));
  hive.reindex();
  return hive.vKeys[nPos];
}

std::vector<std::string> childNames(const Hive& hive, std::string_view sPath) {
  std::vector<std::string> vOut;
  std::unordered_map<std::string, bool> seen;
  for (const KeySection& k : hive.vKeys) {
    if (k.bForeign || k.sPath.size() <= sPath.size() || !isSelfOrBelow(k.sPath, sPath)) continue;
    const std::size_t nStart = sPath.empty() ? 0 : sPath.size() + 1;
    const std::size_t nEnd = std::min(k.sPath.find('\\', nStart), k.sPath.size());
    std::string sChild = k.sPath.substr(nStart, nEnd - nStart);
    if (seen.try_emplace(fold(sChild), true).second) vOut.push_back(std::move(sChild));
  }
  return vOut;
}

std::vector<RegKey> subtree(const Hive& hive, std::string_view sSubKey) {
  std::vector<RegKey> vOut;
  if (!keyExists(hive, sSubKey)) return vOut;
  // Every key's children, in the order they first appear in the file: one
  // pass over the keys and their ancestors.
  std::unordered_map<std::string, std::vector<std::string>> mChildren;  // folded parent -> child names
  std::unordered_map<std::string, bool> seen;                            // folded child paths listed
  for (const KeySection& k : hive.vKeys) {
    if (k.bForeign) continue;
    std::size_t nStart = 0;
    while (nStart <= k.sPath.size()) {
      const std::size_t nEnd = std::min(k.sPath.find('\\', nStart), k.sPath.size());
      const std::string sChildPath = fold(std::string_view(k.sPath).substr(0, nEnd));
      if (seen.try_emplace(sChildPath, true).second)
        mChildren[nStart == 0 ? std::string() : sChildPath.substr(0, nStart - 1)].push_back(
            k.sPath.substr(nStart, nEnd - nStart));
      nStart = nEnd + 1;
    }
  }
  // Depth first, parents before children, as a recursive walk would go.
  struct Frame {
    std::string sPath;
  };
  std::vector<Frame> vStack{{std::string(sSubKey.empty() ? std::string() : spelt(hive, sSubKey))}};
  while (!vStack.empty()) {
    const std::string sPath = std::move(vStack.back().sPath);
    vStack.pop_back();
    const KeySection* pKey = findKey(hive, sPath);
    vOut.emplace_back(pKey ? pKey->sPath : sPath, pKey ? pKey->vValues : std::vector<RegValue>{});
    const auto it = mChildren.find(fold(sPath));
    if (it == mChildren.end()) continue;
    for (auto itChild = it->second.rbegin(); itChild != it->second.rend(); ++itChild)
      vStack.push_back({sPath.empty() ? *itChild : sPath + '\\' + *itChild});
  }
  return vOut;
}

Hive parse(std::string_view sText, const std::string& sSource, IDebugOutput* pDiag) {
  return Parser(sText, sSource, pDiag).run();
}

}  // namespace win::regtext
