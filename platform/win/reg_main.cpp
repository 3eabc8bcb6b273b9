// reg: the administrator's command for the registry stand-in, used like the
// Windows one (query, add, delete, export) against HKEY_LOCAL_MACHINE in
// MACHINE_DIR/registry.reg. This file parses the command line; the
// operations are RegTool's.
#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "RegTool.h"

namespace {

// Turns a reg command line into one call on RegTool. run() answers the help forms, finds the
// operation in kOps by case-insensitive name, and shows that operation's usage if any later
// argument asks for help. Otherwise parseOptions splits switches from positional arguments, the
// positional count is checked, the key name becomes a subkey path below HKEY_LOCAL_MACHINE, and
// the operation runs through its member pointer. Help exits 0; unknown operations, bad key names
// and exceptions caught in main exit 1 with an ERROR line; other syntax errors return whatever
// RegTool::invalidSyntax gives.
constexpr const char* kRoot = "HKEY_LOCAL_MACHINE";

const char* const kUsageMain =
    "REG Operation [Parameter List]\n"
    "\n"
    "  Operation  [ QUERY | ADD | DELETE | EXPORT ]\n"
    "\n"
    "Works on HKEY_LOCAL_MACHINE of this machine (MACHINE_DIR/registry.reg).\n"
    "Return code: 0 - successful, 1 - failed or cancelled.\n"
    "\n"
    "For help on a specific operation type:\n"
    "  REG Operation /?\n";

const char* const kUsageQuery =
    "REG QUERY KeyName [/v ValueName | /ve] [/s]\n"
    "\n"
    "  KeyName  HKLM\\SubKey or HKEY_LOCAL_MACHINE\\SubKey\n"
    "  /v       query the value named ValueName\n"
    "  /ve      query the default value (empty value name)\n"
    "  /s       query all subkeys and values recursively\n";

const char* const kUsageAdd =
    "REG ADD KeyName [/v ValueName | /ve] [/t Type] [/d Data] [/f]\n"
    "\n"
    "  KeyName  HKLM\\SubKey or HKEY_LOCAL_MACHINE\\SubKey\n"
    "  /v       the value name to add under the key\n"
    "  /ve      adds the default value (empty value name)\n"
    "  /t       REG_SZ (default), REG_EXPAND_SZ, REG_DWORD, REG_QWORD,\n"
    "           REG_BINARY, REG_MULTI_SZ, REG_NONE\n"
    "  /d       the data: a decimal or 0x-hex number for REG_DWORD and REG_QWORD,\n"
    "           hex digits for REG_BINARY, texts separated by \\0 for REG_MULTI_SZ\n"
    "  /f       overwrite an existing value without asking\n"
    "\n"
    "Without /v and /ve only the key is created.\n";

const char* const kUsageDelete =
    "REG DELETE KeyName [/v ValueName | /ve | /va] [/f]\n"
    "\n"
    "  KeyName  HKLM\\SubKey or HKEY_LOCAL_MACHINE\\SubKey\n"
    "  /v       delete the value named ValueName\n"
    "  /ve      delete the default value (empty value name)\n"
    "  /va      delete all values of the key (its subkeys stay)\n"
    "  /f       delete without asking\n"
    "\n"
    "Without /v, /ve and /va the key is deleted with all its values and subkeys.\n";

const char* const kUsageExport =
    "REG EXPORT KeyName FileName [/y]\n"
    "\n"
    "  KeyName   HKLM\\SubKey or HKEY_LOCAL_MACHINE\\SubKey\n"
    "  FileName  the .reg file to write: the key and all its subkeys\n"
    "  /y        overwrite an existing file without asking\n";

// Four spellings count as help; run() checks them before any parsing, so "-h" never reaches the
// switch parser.
bool isHelp(std::string_view s) { return s == "/?" || s == "-?" || s == "--help" || s == "-h"; }

// The subkey of KEY below HKEY_LOCAL_MACHINE, or nullopt for any other root.
std::optional<std::string> parseKeyName(std::string_view sKey) {
  // Splits at the first backslash: "hklm\Software\X" gives "Software\X", a bare "HKLM" gives the
  // empty path of the root itself, and "HKCU\X" gives nullopt. Without a backslash, substr takes
  // the whole text as the root.
  const std::size_t nSlash = sKey.find('\\');
  const std::string_view sRoot = sKey.substr(0, nSlash);
  if (!win::sameTextNoCase(sRoot, "HKLM") && !win::sameTextNoCase(sRoot, kRoot)) return std::nullopt;
  return nSlash == sKey.npos ? std::string() : std::string(sKey.substr(nSlash + 1));
}

// Parses the switches that OP accepts (ALLOWED lists them, lower case, without
// the slash). False on anything unknown, repeated or missing its argument.
bool parseOptions(int argc, char** argv, std::string_view sAllowed, win::RegOptions& o) {
  // Walks the space-separated list with whole-word comparison, so for "v ve s" the switch "ve"
  // matches only "ve", never "v"; min() turns the npos of the last word into the list's end.
  auto allowed = [&](std::string_view s) {
    for (std::size_t i = 0; i < sAllowed.size();) {
      const std::size_t j = std::min(sAllowed.find(' ', i), sAllowed.size());
      if (win::sameTextNoCase(sAllowed.substr(i, j - i), s)) return true;
      i = j + 1;
    }
    return false;
  };
  // File paths start with '/' too: only the names of switches count as switches.
  auto isSwitchName = [](std::string_view s) {
    // Only these eight names make a slash argument a switch, so "/tmp/out.reg" stays positional; a
    // dash argument of two or more characters is always treated as a switch and then refused if
    // not allowed.
    for (std::string_view sName : {"v", "ve", "va", "s", "f", "y", "t", "d"})
      if (win::sameTextNoCase(s, sName)) return true;
    return false;
  };
  for (int i = 2; i < argc; ++i) {
    const std::string_view s = argv[i];
    // Single characters, texts starting with neither slash nor dash, and slash texts that are no
    // switch name go to vPositional in command-line order.
    if (s.size() < 2 || (s[0] != '/' && s[0] != '-') || (s[0] == '/' && !isSwitchName(s.substr(1)))) {
      o.vPositional.emplace_back(s);
      continue;
    }
    const std::string_view sSwitch = s.substr(1);
    if (!allowed(sSwitch)) return false;
    // Fills an empty slot from the next argument and moves i past it; a second /v, /t or /d, or
    // one of these at the end of the line, fails.
    auto takeArgument = [&](std::optional<std::string>& sOut) {
      if (sOut || i + 1 >= argc) return false;
      sOut = argv[++i];
      return true;
    };
    if (win::sameTextNoCase(sSwitch, "v")) {
      if (!takeArgument(o.sValue)) return false;
    } else if (win::sameTextNoCase(sSwitch, "ve")) {
      // /ve stores an empty value name; combined with /v in either order it is refused, since both
      // fill sValue.
      if (o.sValue) return false;
      o.sValue = std::string();
    } else if (win::sameTextNoCase(sSwitch, "va")) {
      o.bAllValues = true;
    } else if (win::sameTextNoCase(sSwitch, "s")) {
      o.bRecursive = true;
    } else if (win::sameTextNoCase(sSwitch, "f") || win::sameTextNoCase(sSwitch, "y")) {
      o.bForce = true;
    } else if (win::sameTextNoCase(sSwitch, "t")) {
      if (!takeArgument(o.sType)) return false;
    } else if (win::sameTextNoCase(sSwitch, "d")) {
      if (!takeArgument(o.sData)) return false;
    } else {
      return false;
    }
  }
  // /va cannot be combined with /v or /ve.
  return !(o.bAllValues && o.sValue);
}

int run(int argc, char** argv) {
  // No arguments at all is an error with exit 1; help as the first argument prints the general
  // usage and exits 0.
  if (argc < 2 || isHelp(argv[1])) {
    if (argc < 2) {
      std::cerr << "ERROR: Invalid syntax.\nType \"REG /?\" for usage.\n";
      return 1;
    }
    std::cout << kUsageMain;
    return 0;
  }
  // One row per operation: the switches parseOptions may accept, the exact number of positional
  // arguments needed, and the RegTool member that runs it.
  struct Op {
    const char* pName;
    const char* pUsage;
    const char* pSwitches;
    std::size_t nPositional;
    int (win::RegTool::*pRun)(const win::RegOptions&, const std::string&);
  };
  static const Op kOps[] = {
      {"QUERY", kUsageQuery, "v ve s", 1, &win::RegTool::query},
      {"ADD", kUsageAdd, "v ve t d f", 1, &win::RegTool::add},
      {"DELETE", kUsageDelete, "v ve va f", 1, &win::RegTool::remove},
      {"EXPORT", kUsageExport, "y", 2, &win::RegTool::exportKey},
  };
  const Op* pOp = nullptr;
  for (const Op& op : kOps)
    if (win::sameTextNoCase(argv[1], op.pName)) pOp = &op;
  if (pOp == nullptr) {
    std::cerr << "ERROR: Invalid syntax.\nType \"REG /?\" for usage.\n";
    return 1;
  }
  // A help argument anywhere after the operation wins over everything else on the line, including
  // syntax errors.
  for (int i = 2; i < argc; ++i) {
    if (isHelp(argv[i])) {
      std::cout << pOp->pUsage;
      return 0;
    }
  }
  win::RegTool tool(win::machineRegistry(), win::posixFileSystem(), std::cout, std::cerr, std::cin);
  win::RegOptions o;
  // The positional count must match exactly: EXPORT needs a key and a file, the others only the
  // key.
  if (!parseOptions(argc, argv, pOp->pSwitches, o) || o.vPositional.size() != pOp->nPositional)
    return tool.invalidSyntax(pOp->pName);
  // vPositional[0] exists here because every row needs at least one positional argument.
  const std::optional<std::string> sPath = parseKeyName(o.vPositional[0]);
  if (!sPath) {
    std::cerr << "ERROR: Invalid key name.\nType \"REG " << pOp->pName << " /?\" for usage.\n";
    return 1;
  }
  return (tool.*pOp->pRun)(o, *sPath);
}

}  // namespace

int main(int argc, char** argv) {
  // Any std::exception from parsing or from RegTool ends as an ERROR line and exit code 1.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "ERROR: " << e.what() << "\n";
    return 1;
  }
}
