// The ".reg" text format of the registry stand-in, on strings only: parsing
// a file into its key sections (lines not understood are kept verbatim),
// writing it back, and the questions the store asks of a parsed file. The
// parse is one pass; every look-up by path is a hash probe, so a file of
// tens of thousands of keys is read in linear time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Registry.h"

namespace win {

class IDebugOutput;

namespace regtext {

inline constexpr std::string_view kSignature = "Windows Registry Editor Version 5.00";

// Names compare without case (ASCII letters fold; lengths never change).
bool sameName(std::string_view a, std::string_view b);
bool isSelfOrBelow(std::string_view sPath, std::string_view sAncestor);
// "a\\b\" and "\a\b" name the same key as "a\b".
std::string normalisePath(std::string_view s);
// A name the file format can carry (one line, no NUL).
bool isStorableName(std::string_view s);
// The folded form of a path or name, as the indexes key it.
std::string fold(std::string_view s);

// One key section of the file. A "foreign" section is one whose header could
// not be read (or names another root): it is kept verbatim and never matched.
struct KeySection {
  std::string sPath;
  std::vector<RegValue> vValues;
  std::vector<std::string> vKept;  // comments and lines not understood, verbatim
  bool bForeign = false;
  std::string sHeader;  // the raw header line of a foreign section
};

struct Hive {
  std::vector<std::string> vPreamble;  // kept lines before the first key
  std::vector<KeySection> vKeys;
  // Folded path -> its section; and every path that exists, also as the
  // ancestor of a deeper key -> the first section that spells it.
  std::unordered_map<std::string, std::size_t> mExact;
  std::unordered_map<std::string, std::size_t> mImplied;
  // Rebuilds both indexes after vKeys changed.
  void reindex();
};

// Parses TEXT; lines that cannot be parsed are reported on DIAG (when
// given) naming SSOURCE and the line, and kept.
Hive parse(std::string_view sText, const std::string& sSource, IDebugOutput* pDiag);
// The file text of HIVE: signature, kept lines and sections.
std::string formatHive(const Hive& hive);
void appendKeyHeader(std::string& sOut, std::string_view sPath);
void appendValue(std::string& sOut, const RegValue& v);

KeySection* findKey(Hive& hive, std::string_view sPath);
const KeySection* findKey(const Hive& hive, std::string_view sPath);
// PATH has a section, or a key below it has one; the root always exists.
bool keyExists(const Hive& hive, std::string_view sPath);
// PATH spelt with the case of the keys that already exist along it.
std::string spelt(const Hive& hive, std::string_view sPath);
// The section of PATH, created (after its nearest existing relatives) when missing.
KeySection& ensureKey(Hive& hive, std::string_view sPath);
// Names of the direct subkeys of PATH, in file order.
std::vector<std::string> childNames(const Hive& hive, std::string_view sPath);
// PATH and every key below it, parents before children, in file order;
// empty when PATH does not exist.
std::vector<RegKey> subtree(const Hive& hive, std::string_view sPath);

}  // namespace regtext
}  // namespace win
