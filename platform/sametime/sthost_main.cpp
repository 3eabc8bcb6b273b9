// sthost: the stand-in Sametime server. Loads the chat logging and the
// file-transfer plug-ins as the server would and drives them.
#include <cerrno>
#include <fstream>
#include <iostream>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ChatLoggingLibrary.h"
#include "FileTransferLibrary.h"
#include "LoadGenerator.h"
#include "ScenarioPlayer.h"
#include "win/Registry.h"

namespace {

// The init defaults it states (version 14, flags 0) are the ones commandInit starts from;
// printUsage follows this text with the scenario lines.
constexpr const char* kUsage =
    "Usage: sthost [--plugin PATH] [--ft-plugin PATH] COMMAND [OPTIONS]\n"
    "\n"
    "The stand-in Sametime server: loads the chat logging plug-in and the\n"
    "file-transfer plug-in with dlopen and calls their entry points as the\n"
    "server would.\n"
    "\n"
    "Commands:\n"
    "  init [--spi-version N] [--flags N]\n"
    "        Initialise the plug-in with host interface version N (default 14)\n"
    "        and the given flags (default 0), print the result, the status\n"
    "        indicator and the status message, then terminate it.\n"
    "  play FILE...\n"
    "        Play chat scenarios ('-' reads standard input): every call is\n"
    "        printed with its result, the host's status and the server\n"
    "        messages returned. A 'transfer' line scans a file through the\n"
    "        file-transfer plug-in. The format is in scenarios/README.md.\n"
    "  load [--chats N] [--messages M] [--size BYTES]\n"
    "        Open N chats (default 100) with two users each, send M messages\n"
    "        (default 100) of BYTES bytes (default 64) in each, end them, and\n"
    "        report messages per second and memory per open chat.\n"
    "\n"
    "Options:\n"
    "  --plugin PATH   the chat logging plug-in to load (default:\n"
    "                  ../lib/chatwarden.so beside this program)\n"
    "  --ft-plugin PATH\n"
    "                  the file-transfer plug-in to load (default:\n"
    "                  ../lib/filewarden.so beside this program); needed only\n"
    "                  by scenarios that transfer files\n"
    "  -h, --help      show this help\n"
    "\n"
    "The plug-in reads its settings from the registry of the machine folder\n"
    "named by MACHINE_DIR (see the 'reg' command).\n";

// The usage text and, from the player's own table, the scenario lines.
void printUsage() {
  std::fputs(kUsage, stdout);
  std::fputs("\nScenario lines (see scenarios/README.md):\n", stdout);
  // One entry per scenario command, taken from the player's own table, so a new scenario line
  // shows up here without editing the usage text.
  for (const sametime::ScenarioCommand& c : sametime::scenarioCommands())
    std::printf("  %s\n        %s\n", c.pUsage, c.pDoes);
}

// The plug-in's settings key of the machine (null when there is none).
auto pluginSettings() { return win::machineRegistry().openKey("SOFTWARE\\Parlantis\\Server"); }

// Whether the machine's settings switch the plug-in's diagnostic trace on.
bool traceConfigured() {
  const auto key = pluginSettings();
  std::uint32_t nValue = 0;
  // On only when the key exists, the query succeeds and the stored number is nonzero; any other
  // outcome counts as off.
  return key && win::queryValue(*key, "TraceSametime", &nValue, sizeof nValue) == win::RegStatus::Ok && nValue != 0;
}

// The plug-in's log folder as the machine's settings name it ("" when unset).
std::string configuredLogFolder() {
  const auto key = pluginSettings();
  const win::RegValue* pValue = key ? key->find("LogFileFolderPath") : nullptr;
  if (!pValue) return {};
  // The value's raw bytes become the text; the stored terminator and anything after it are cut off
  // next.
  std::string s(pValue->vData.begin(), pValue->vData.end());
  // Trailing slashes are then dropped, but a lone root slash is kept: "/var/log//" becomes
  // "/var/log", while "/" stays "/".
  s = s.substr(0, s.find('\0'));
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Ends the process with status 2, the code also used for a scenario line that cannot be
// understood; plug-in and load failures end with 1.
[[noreturn]] void usageError(const std::string& sMessage) {
  std::fprintf(stderr, "sthost: %s\nTry 'sthost --help'.\n", sMessage.c_str());
  std::exit(2);
}

// A whole number from the command line (decimal or 0x-hex).
long parseNumber(const std::string& sOption, const char* pText) {
  if (!pText) usageError(sOption + " needs a value");
  char* pEnd = nullptr;
  errno = 0;
  // Base 0 accepts decimal, 0x hex and leading-zero octal: "0x10" gives 16, "010" gives 8, and
  // "08" stops at the 8.
  const long n = std::strtol(pText, &pEnd, 0);
  // Refuses out-of-range values (errno set), text with no digits, and trailing characters such as
  // "12abc" or the 8 of "08".
  if (errno != 0 || pEnd == pText || *pEnd != '\0') usageError(sOption + ": not a number: '" + pText + "'");
  return n;
}

// Names only the three indicator values the interface defines; 0, the value before any init,
// prints as unknown.
const char* statusName(int32_t nStatus) {
  switch (nStatus) {
    case PLUGIN_STATUS_RUNNING: return "running";
    case PLUGIN_STATUS_ERROR: return "error";
    case PLUGIN_STATUS_FATAL: return "fatal";
    default: return "unknown";
  }
}

// The host's state that the plug-in reports into.
struct HostStatus {
  int32_t nIndicator = 0;
  // Zero-filled, so it prints as an empty line if the plug-in never writes it.
  char aMessage[ST_DDA_STATUS_MSG_SIZE] = {};

  void print(const char* pCall, int32_t nResult) const {
    // Decimal and hex, since the error results are defined in hex: ST_DDA_API_CHAT_DENIED prints
    // as "4102 (0x1006)".
    std::printf("%s -> %d (0x%X)\n", pCall, nResult, static_cast<unsigned>(nResult));
    std::printf("  status indicator: %d (%s)\n", nIndicator, statusName(nIndicator));
    std::printf("  status message:   %s\n", aMessage);
  }
};

// Initialises the plug-in once with the offered version and flags, prints everything it returned,
// then terminates it; exits 0 only when init answered ST_DDA_API_OK.
int commandInit(sametime::ChatLoggingLibrary& lib, const std::vector<std::string>& vArgs) {
  long nSpiVersion = ST_DDA_CL_SPI_VERSION;
  long nFlags = 0;
  for (std::size_t i = 0; i < vArgs.size(); ++i) {
    const std::string& sArg = vArgs[i];
    // Null when the option is the last word, which parseNumber turns into a "needs a value" error;
    // the ++i below skips the value word.
    const char* pNext = i + 1 < vArgs.size() ? vArgs[i + 1].c_str() : nullptr;
    if (sArg == "--spi-version") {
      nSpiVersion = parseNumber(sArg, pNext);
      ++i;
    } else if (sArg == "--flags") {
      nFlags = parseNumber(sArg, pNext);
      ++i;
    } else {
      usageError("init: unknown option '" + sArg + "'");
    }
  }

  HostStatus status;
  // In and out: the plug-in overwrites it with the version it answers, so the offered value stays
  // in nSpiVersion for the comparison printed below.
  int32_t nVersion = static_cast<int32_t>(nSpiVersion);
  uint32_t nInitFlags = 0;
  // Zero-filled buffers of the interface's sizes, so they print as empty text if init leaves them
  // unwritten.
  char aDirType[ST_DDA_DIR_TYPE_SIZE] = {};
  char aLibVersion[ST_DDA_LIB_VERSION_SIZE] = {};
  const int32_t nResult = lib.Init(&nVersion, static_cast<uint32_t>(nFlags), &nInitFlags, aDirType, aLibVersion,
                                   &status.nIndicator, status.aMessage);
  status.print("stDdaClInit", nResult);
  std::printf("  interface version: offered %ld, answered %d\n", nSpiVersion, nVersion);
  std::printf("  directory type:   %s\n", aDirType);
  std::printf("  library version:  %s\n", aLibVersion);
  std::printf("  init flags:       0x%X\n", nInitFlags);

  // Terminate runs even after a failed init; the indicator and message are printed a second time
  // as they stand afterwards.
  lib.Terminate();
  std::printf("stDdaClTerminate\n");
  std::printf("  status indicator: %d (%s)\n", status.nIndicator, statusName(status.nIndicator));
  std::printf("  status message:   %s\n", status.aMessage);
  return nResult == ST_DDA_API_OK ? 0 : 1;
}

int commandPlay(sametime::ChatLoggingLibrary& lib, sametime::FileTransferLibrary& ftLib,
                const std::vector<std::string>& vFiles) {
  if (vFiles.empty()) usageError("play: no scenario file given");
  sametime::ScenarioPlayer player(lib, stdout, &ftLib);
  std::string sText;
  for (const auto& sFile : vFiles) {
    std::string s;
    // A dash reads standard input to its end.
    if (sFile == "-") {
      s.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
      std::ifstream in(sFile, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "sthost: cannot read scenario '%s': %s\n", sFile.c_str(), std::strerror(errno));
        return 1;
      }
      s.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // One host run: the scenarios play one after another against one load.
    sText += s;
    // A file without a final newline gets one, so its last line cannot run into the next file's
    // first: texts "a" and "b" join as "a\nb\n".
    if (!sText.empty() && sText.back() != '\n') sText += '\n';
  }
  // Error messages name the file only when there is one; with several, the joined text is called
  // "scenarios".
  const std::string sName = vFiles.size() == 1 ? vFiles[0] : "scenarios";
  if (!player.play(sText, sName)) {
    // Flushed first so the calls printed so far appear before the error when both streams share a
    // terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "sthost: %s\n", player.error().c_str());
    return 2;
  }
  // Calls the plug-in answered with an error are only counted here: the exit status stays 0 for
  // them.
  std::printf("%d call(s) answered with an error\n", player.failedCalls());
  return 0;
}

int commandLoad(sametime::ChatLoggingLibrary& lib, const std::vector<std::string>& vArgs) {
  sametime::LoadOptions o;
  for (std::size_t i = 0; i < vArgs.size(); ++i) {
    const std::string& sArg = vArgs[i];
    const char* pNext = i + 1 < vArgs.size() ? vArgs[i + 1].c_str() : nullptr;
    long n = 0;
    if (sArg == "--chats" || sArg == "--messages" || sArg == "--size") {
      n = parseNumber(sArg, pNext);
      ++i;
      // Negative values are refused for all three options, zero only for --chats, so zero messages
      // or zero-byte messages are accepted.
      if (n < 0 || (sArg == "--chats" && n == 0)) usageError(sArg + " must be positive");
    } else {
      usageError("load: unknown option '" + sArg + "'");
    }
    // Only the field the option names changes; a repeated option keeps its last value.
    if (sArg == "--chats") o.nChats = n;
    if (sArg == "--messages") o.nMessages = n;
    if (sArg == "--size") o.nSize = static_cast<std::size_t>(n);
  }
  std::printf("load: %ld chats, %ld messages each, %zu bytes per message\n", o.nChats, o.nMessages, o.nSize);
  const sametime::LoadReport r = sametime::runLoad(lib, o, configuredLogFolder(), stdout);
  // Both rates guard against division by zero: no elapsed time prints 0 messages/s, no messages
  // prints 0 us per message.
  std::printf("messages logged: %ld in %.3f s = %.0f messages/s (%.1f us per message)\n", r.nMessages,
              r.dMessageSeconds, r.dMessageSeconds > 0 ? r.nMessages / r.dMessageSeconds : 0.0,
              r.nMessages > 0 ? r.dMessageSeconds * 1e6 / static_cast<double>(r.nMessages) : 0.0);
  if (r.bBaseline) {
    std::printf("raw durable appends of the same bytes to as many files (open+write+fdatasync+close): %.1f us per "
                "message\n",
                r.nMessages > 0 ? r.dBaselineSeconds * 1e6 / static_cast<double>(r.nMessages) : 0.0);
    // The median of the per-round ratios of plug-in time to raw-append time, with their range;
    // fewer than 15 rounds adds a hint to raise --messages.
    std::printf("plug-in / raw, per round of messages: %.3fx median [%.3f-%.3f] over %d rounds%s\n", r.dRatioMedian,
                r.dRatioMin, r.dRatioMax, r.nRounds, r.nRounds < 15 ? " (fewer than 15: use --messages 15 or more)" : "");
  } else {
    std::printf("no baseline: %s\n", r.sBaselineNote.c_str());
  }
  // The trace adds durable writes that the raw baseline does not make, so the ratio above also
  // measures the trace while it is on.
  if (traceConfigured())
    std::printf("note: the diagnostic trace is on (TraceSametime): every call also appends its trace lines durably, "
                "which the raw appends do not; set TraceSametime to 0 to measure the record path alone\n");
  std::printf("memory per open chat with two users: %ld bytes\n", r.nOpenBytesPerChat);
  std::printf("calls answered with an error: %ld\n", r.nFailedCalls);
  // Exit 1 when any call failed during the load.
  return r.nFailedCalls == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> vArgs(argv + 1, argv + argc);
  std::string sPlugin, sFtPlugin;
  std::size_t i = 0;
  for (; i < vArgs.size(); ++i) {
    if (vArgs[i] == "-h" || vArgs[i] == "--help") {
      printUsage();
      return 0;
    }
    if (vArgs[i] == "--plugin") {
      if (i + 1 >= vArgs.size()) usageError("--plugin needs a path");
      sPlugin = vArgs[++i];
      continue;
    }
    if (vArgs[i] == "--ft-plugin") {
      if (i + 1 >= vArgs.size()) usageError("--ft-plugin needs a path");
      sFtPlugin = vArgs[++i];
      continue;
    }
    // The first word that is not a global option ends the loop, even one starting with a dash, and
    // is checked as the command below.
    break;
  }
  if (i >= vArgs.size()) usageError("no command given");
  const std::string sCommand = vArgs[i];
  const std::vector<std::string> vRest(vArgs.begin() + static_cast<long>(i) + 1, vArgs.end());
  // Help anywhere after the command also shows the usage, so "sthost play --help" is not taken as
  // a scenario file.
  for (const auto& s : vRest) {
    if (s == "-h" || s == "--help") {
      printUsage();
      return 0;
    }
  }
  // Unknown commands are refused before any plug-in is loaded.
  if (sCommand != "init" && sCommand != "play" && sCommand != "load") usageError("unknown command '" + sCommand + "'");

  // Without --plugin the default path is used; a load failure exits 1 before any command runs.
  if (sPlugin.empty()) sPlugin = sametime::defaultChatLoggingLibraryPath();
  sametime::ChatLoggingLibrary lib;
  if (!lib.load(sPlugin)) {
    std::fprintf(stderr, "sthost: cannot load the chat logging plug-in: %s\n", lib.error().c_str());
    return 1;
  }
  // A missing file-transfer plug-in matters only to a scenario that
  // transfers a file; the player reports the loader's error then.
  if (sFtPlugin.empty()) sFtPlugin = sametime::defaultFileTransferLibraryPath();
  sametime::FileTransferLibrary ftLib;
  ftLib.load(sFtPlugin);
  if (sCommand == "play") return commandPlay(lib, ftLib, vRest);
  if (sCommand == "load") return commandLoad(lib, vRest);
  // Only init is left here, since the command was checked before loading.
  return commandInit(lib, vRest);
}
