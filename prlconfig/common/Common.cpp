/*
 * Holds string helpers and a registry-driven version reader. sprintf fills numbered %sN
 * placeholders. trimBlanks and parseDecimal feed GetSametimeVersion, which reads the Version value
 * under kSametimeKey and splits it at dots into up to four 16-bit fields. It throws ToolError when
 * the value is blank, a part is not a number or a part overflows, and it clears HasPlacesService
 * for versions at or above 8.5.2.
 */
#include "Common.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "ToolError.h"
#include "win/Registry.h"

namespace prlconfig {
namespace {

// Compares a against the first a.size() characters of b, so b must be at least as long. The cast
// to unsigned char keeps tolower defined for bytes above 127.
bool equalNoCase(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Replaces every occurrence of FIND (any case) in TEXT, left to right,
// without looking again at what was put in.
std::string replaceNoCase(const std::string& sText, std::string_view sFind, std::string_view sWith) {
  std::string sOut;
  std::size_t i = 0;
  while (i < sText.size()) {
    // The bounds check keeps substr from running past the end near the tail. For example,
    // replacing %s1 in "x%S1y" gives "x" + sWith + "y".
    if (i + sFind.size() <= sText.size() && equalNoCase(std::string_view(sText).substr(i, sFind.size()), sFind)) {
      sOut += sWith;
      i += sFind.size();
    } else {
      sOut += sText[i++];
    }
  }
  return sOut;
}

}  // namespace

// Trailing empty arguments are dropped and interior ones kept. The kept ones are joined with '|'
// and split back, so an argument containing '|' becomes several pieces. For example, "a|b","c"
// fills %s1=a, %s2=b, %s3=c.
std::string sprintf(std::string_view sTemplate, std::string_view s1, std::string_view s2, std::string_view s3,
                    std::string_view s4, std::string_view s5, std::string_view s6, std::string_view s7) {
  const std::string_view aArgs[] = {s1, s2, s3, s4, s5, s6, s7};
  std::size_t nLast = 0;
  for (std::size_t i = 0; i < 7; ++i)
    if (!aArgs[i].empty()) nLast = i + 1;
  std::string sJoined;
  if (nLast == 0) {
    // With no arguments at all, %s1 becomes a single space.
    sJoined = " ";
  } else {
    for (std::size_t i = 0; i < nLast; ++i) {
      if (i > 0) sJoined += '|';
      sJoined += aArgs[i];
    }
  }
  std::vector<std::string> vPieces;
  std::size_t nStart = 0;
  for (;;) {
    const std::size_t nBar = sJoined.find('|', nStart);
    vPieces.push_back(sJoined.substr(nStart, nBar - nStart));
    if (nBar == std::string::npos) break;
    nStart = nBar + 1;
  }
  std::string sText(sTemplate);
  // Placeholders are replaced in order %s1, %s2 and on. Each pass rescans the whole text, so a
  // later pass also sees what earlier pieces put in.
  for (std::size_t k = 0; k < vPieces.size(); ++k)
    sText = replaceNoCase(sText, "%s" + std::to_string(k + 1), vPieces[k]);
  return sText;
}

// Only the space character is stripped, not tabs. Empty or all-space input gives an empty string.
std::string trimBlanks(std::string_view sText) {
  const std::size_t nFirst = sText.find_first_not_of(' ');
  if (nFirst == std::string_view::npos) return {};
  return std::string(sText.substr(nFirst, sText.find_last_not_of(' ') - nFirst + 1));
}

// Accepts an optional sign and decimal digits, with blanks around them. The magnitude is checked
// against 0xFFFFFFFF after every digit, so n cannot overflow. On failure nValue is left untouched.
// For example, " -12 " gives -12, while "+", "" and "1a" fail.
bool parseDecimal(std::string_view sText, std::int64_t& nValue) {
  const std::string s = trimBlanks(sText);
  std::size_t i = 0;
  bool bNegative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) bNegative = s[i++] == '-';
  if (i == s.size()) return false;
  std::int64_t n = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    n = n * 10 + (s[i] - '0');
    if (n > 0xFFFFFFFFLL) return false;
  }
  nValue = bNegative ? -n : n;
  return true;
}

SametimeVersionInfo GetSametimeVersion(win::IRegistry& reg) {
  static constexpr const char* kSource = "GetSametimeVersion";
  SametimeVersionInfo info;
  const std::string sVersion =
      win::Registry::ReadStringValue(reg, win::RegRoot::LocalMachine, kSametimeKey, "Version", "");
  if (trimBlanks(sVersion).empty())
    throw ToolError(vbObjectError + 513, kSource,
                    "Unable to obtain IBM Sametime version from registry key '" + std::string(kSametimeKey) +
                        "\\Version'.");
  std::vector<std::string> vParts;
  std::size_t nStart = 0;
  for (;;) {
    const std::size_t nDot = sVersion.find('.', nStart);
    // "8.5.2" splits into 8, 5 and 2. Adjacent dots give an empty part, which parseDecimal then
    // rejects.
    vParts.push_back(sVersion.substr(nStart, nDot - nStart));
    if (nDot == std::string::npos) break;
    nStart = nDot + 1;
  }
  // With more than four parts no field is parsed, and the numeric fields keep the values a fresh
  // SametimeVersionInfo starts with.
  if (vParts.size() <= 4) {
    std::int16_t* aTargets[] = {&info.SametimeMajor, &info.SametimeMinor, &info.SametimeRevision, &info.SametimeBuild};
    for (std::size_t i = 0; i < vParts.size(); ++i) {
      std::int64_t n = 0;
      if (!parseDecimal(vParts[i], n))
        throw ToolError(kErrTypeMismatch, kSource,
                        "Type mismatch: '" + vParts[i] + "' in the IBM Sametime version '" + sVersion +
                            "' is not a number.");
      // The limits are the int16 range of the target fields.
      if (n < -32768 || n > 32767)
        throw ToolError(kErrOverflow, kSource,
                        "Overflow: '" + vParts[i] + "' in the IBM Sametime version '" + sVersion +
                            "' is too large.");
      *aTargets[i] = static_cast<std::int16_t>(n);
    }
  }
  info.SametimeVersion = sVersion;
  // Releases from 8.5.2 on, in version order (so 8.6 has no Places service
  // either, although its revision is below 2).
  const int aVersion[] = {info.SametimeMajor, info.SametimeMinor, info.SametimeRevision};
  const int aFirstWithout[] = {8, 5, 2};
  // lexicographical_compare is true only below 8.5.2. For example, 8.6.0 is not below it, since 6
  // > 5 decides, so the flag is cleared. 8.5.1 is below, so the flag is kept.
  if (!std::lexicographical_compare(aVersion, aVersion + 3, aFirstWithout, aFirstWithout + 3))
    info.HasPlacesService = false;
  return info;
}

}  // namespace prlconfig
