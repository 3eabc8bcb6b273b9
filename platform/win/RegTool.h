// The operations of the reg command (query, add, delete, export) on a
// registry, apart from its argument parsing, so that they can be tested on
// any registry and file layer. Output, questions and answers go through the
// streams given, as the Windows command words them.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "FileSystem.h"
#include "Registry.h"

namespace win {

// What the command line asked for, parsed.
struct RegOptions {
  std::vector<std::string> vPositional;  // the key name, and the file of EXPORT
  std::optional<std::string> sValue;     // /v NAME, or "" for /ve
  bool bAllValues = false;               // /va
  bool bRecursive = false;               // /s
  bool bForce = false;                   // /f (add, delete) or /y (export)
  std::optional<std::string> sType;      // /t
  std::optional<std::string> sData;      // /d
};

// Compares two texts without regard to ASCII case.
bool sameTextNoCase(std::string_view a, std::string_view b);

// Each operation works on the key SPATH below HKEY_LOCAL_MACHINE and returns
// the command's exit code: 0 done, 1 failed or cancelled.
class RegTool {
 public:
  RegTool(IRegistry& reg, IFileSystem& files, std::ostream& out, std::ostream& err, std::istream& in)
      : m_rReg(reg), m_rFiles(files), m_rOut(out), m_rErr(err), m_rIn(in) {}

  // Prints the key's values and subkeys, one value (/v, /ve), or the whole
  // tree (/s); a missing key or value is an error.
  int query(const RegOptions& o, const std::string& sPath);
  // Creates the key, or sets one value from /t and /d; an existing value is
  // overwritten only after a yes (or with /f).
  int add(const RegOptions& o, const std::string& sPath);
  // Deletes one value (/v, /ve), all values (/va) or the key with its
  // subtree, after a yes (or with /f).
  int remove(const RegOptions& o, const std::string& sPath);
  // Writes the key and its subtree to the .reg file named second, as a new
  // file complete or not at all; an existing file is replaced only after a
  // yes (or with /y).
  int exportKey(const RegOptions& o, const std::string& sPath);

  // "ERROR: Invalid syntax." and where to find the usage of OP.
  int invalidSyntax(const std::string& sOp);

 private:
  bool confirm(const std::string& sQuestion);
  int writeFailed();
  void printValue(const RegValue& v);

  IRegistry& m_rReg;
  IFileSystem& m_rFiles;
  std::ostream& m_rOut;
  std::ostream& m_rErr;
  std::istream& m_rIn;
};

}  // namespace win
