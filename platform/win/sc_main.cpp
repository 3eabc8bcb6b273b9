// sc: the administrator's command for the service-manager stand-in, used
// like the Windows one: query, start and stop a service, register one.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ServiceManager.h"
#include "SystemMessages.h"

namespace {

using namespace win;

// Maps an sc command line onto the machine's IServiceManager. create turns "name= value" options
// into a ServiceConfig and registers it; query, start and stop take exactly one service name and
// print a status block laid out like the Windows tool's. A nonzero code from the manager is
// printed by failed() with its system message and gives exit 1. Wrong usage goes to stderr with
// exit 2, and help prints the usage on stdout with exit 0.
const char* const kUsage =
    "DESCRIPTION:\n"
    "        SC is a command line program used for communicating with the\n"
    "        service manager of this machine (MACHINE_DIR) and with services.\n"
    "USAGE:\n"
    "        sc <command> [service name] <option1> <option2>...\n"
    "\n"
    "        The option has the form \"optionName= optionValue\": the equal sign\n"
    "        belongs to the name and a blank separates it from the value.\n"
    "\n"
    "        Commands:\n"
    "          query-----------Shows the status of a service.\n"
    "          start-----------Starts a service.\n"
    "          stop------------Sends a STOP request to a service.\n"
    "          create----------Creates a service (registers it under\n"
    "                          HKLM\\SYSTEM\\CurrentControlSet\\Services).\n"
    "\n"
    "        sc create [service name] binPath= <command line>\n"
    "                  [start= <demand|auto|disabled>] [DisplayName= <name>]\n"
    "\n"
    "        A service runs its command line as a detached process; its output\n"
    "        goes to MACHINE_DIR/services/<service name, lower case>.log. Stop sends SIGTERM.\n"
    "\n"
    "Exit status: 0 when the request succeeded, 1 when it failed, 2 for wrong usage.\n";

// State codes not listed here print as UNKNOWN.
const char* stateName(std::uint32_t nState) {
  switch (nState) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_CONTINUE_PENDING: return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING: return "PAUSE_PENDING";
    case SERVICE_PAUSED: return "PAUSED";
    default: return "UNKNOWN";
  }
}

// Trailing CR and LF are removed from the system text so the format string alone decides the
// spacing. For example, start on a missing service (1060) prints "[SC] OpenService FAILED 1060:",
// a blank line, then the text. Always returns 1, the exit status for a failed request.
int failed(const char* pCall, std::uint32_t nError) {
  std::string sText = systemMessageText(nError);
  while (!sText.empty() && (sText.back() == '\n' || sText.back() == '\r')) sText.pop_back();
  std::printf("[SC] %s FAILED %u:\n\n%s\n\n", pCall, nError, sText.c_str());
  return 1;
}

// Only STATE and PID come from the status; type, exit codes, checkpoint and wait hint are fixed
// text, and STOPPABLE shows only while RUNNING.
void printStatus(const std::string& sName, const ServiceStatus& status, bool bWithPid) {
  std::printf("\nSERVICE_NAME: %s\n", sName.c_str());
  std::printf("        TYPE               : 10  WIN32_OWN_PROCESS\n");
  std::printf("        STATE              : %u  %s\n", status.nState, stateName(status.nState));
  std::printf("                                (%s, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)\n",
              status.nState == SERVICE_RUNNING ? "STOPPABLE" : "NOT_STOPPABLE");
  std::printf("        WIN32_EXIT_CODE    : 0  (0x0)\n");
  std::printf("        SERVICE_EXIT_CODE  : 0  (0x0)\n");
  std::printf("        CHECKPOINT         : 0x0\n");
  std::printf("        WAIT_HINT          : 0x0\n");
  if (bWithPid) {
    std::printf("        PID                : %u\n", status.nProcessId);
    std::printf("        FLAGS              :\n");
  }
}

// Lengths must match before strncasecmp runs, so "start" never equals "starts" and both texts are
// compared whole, ignoring case.
bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

int create(IServiceManager& sm, const std::string& sName, const std::vector<std::string>& vOptions) {
  ServiceConfig config;
  config.sName = sName;
  // Each option is a name ending in '=' with its value either glued on ("start=auto") or in the
  // next argument ("start= auto"), which is then consumed. With {"binPath=", "/opt/x", "start=",
  // "auto"}, i visits only 0 and 2.
  for (std::size_t i = 0; i < vOptions.size(); ++i) {
    std::string sOption = vOptions[i];
    std::string sValue;
    const std::size_t nEq = sOption.find('=');
    if (nEq == std::string::npos) {
      std::fprintf(stderr, "sc: unexpected argument '%s' (options are written \"name= value\")\n", sOption.c_str());
      return 2;
    }
    if (nEq + 1 < sOption.size()) {
      sValue = sOption.substr(nEq + 1);
    } else if (i + 1 < vOptions.size()) {
      sValue = vOptions[++i];
    } else {
      std::fprintf(stderr, "sc: option '%s' has no value\n", sOption.c_str());
      return 2;
    }
    // Cuts off the '=' and any glued value, leaving the bare name; a repeated option simply
    // overwrites the earlier value.
    sOption.resize(nEq);
    if (sameText(sOption, "binPath")) {
      config.sImagePath = sValue;
    } else if (sameText(sOption, "DisplayName")) {
      config.sDisplayName = sValue;
    } else if (sameText(sOption, "start")) {
      if (sameText(sValue, "demand")) config.nStartType = SERVICE_DEMAND_START;
      else if (sameText(sValue, "auto")) config.nStartType = SERVICE_AUTO_START;
      else if (sameText(sValue, "disabled")) config.nStartType = SERVICE_DISABLED;
      else {
        std::fprintf(stderr, "sc: start= takes demand, auto or disabled, not '%s'\n", sValue.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "sc: unknown option '%s='\n", sOption.c_str());
      return 2;
    }
  }
  // binPath is the only required option; without start= or DisplayName= the config keeps its
  // initial values.
  if (config.sImagePath.empty()) {
    std::fprintf(stderr, "sc: create needs binPath= <command line>\n");
    return 2;
  }
  if (const std::uint32_t nError = sm.createService(config)) return failed("CreateService", nError);
  std::printf("[SC] CreateService SUCCESS\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> vArgs(argv + 1, argv + argc);
  // Help counts as the first argument, or as "--help" or "/?" in second place, so "sc query /?"
  // shows usage. With no arguments at all the usage goes to stderr and the exit code is 2.
  if (vArgs.empty() || vArgs[0] == "--help" || vArgs[0] == "-h" || vArgs[0] == "/?" ||
      (vArgs.size() > 1 && (vArgs[1] == "--help" || vArgs[1] == "/?"))) {
    std::fputs(kUsage, vArgs.empty() ? stderr : stdout);
    return vArgs.empty() ? 2 : 0;
  }
  const std::string& sCommand = vArgs[0];
  if (vArgs.size() < 2) {
    std::fprintf(stderr, "sc: %s needs a service name\n\n%s", sCommand.c_str(), kUsage);
    return 2;
  }
  const std::string& sName = vArgs[1];
  IServiceManager& sm = machineServiceManager();
  // create is handled before the extra-argument check because it is the only command that takes
  // options.
  if (sameText(sCommand, "create")) return create(sm, sName, std::vector<std::string>(vArgs.begin() + 2, vArgs.end()));
  if (vArgs.size() > 2) {
    std::fprintf(stderr, "sc: %s takes only a service name\n", sCommand.c_str());
    return 2;
  }
  ServiceConfig config;
  ServiceStatus status;
  // The status call decides success; queryConfig only supplies the name that is printed.
  if (sameText(sCommand, "query")) {
    if (const std::uint32_t nError = sm.queryStatus(sName, status)) return failed("EnumQueryServicesStatus:OpenService", nError);
    sm.queryConfig(sName, config);
    printStatus(config.sName, status, false);
    return 0;
  }
  if (sameText(sCommand, "start")) {
    // start looks up the configuration first, so an unknown service fails as OpenService before
    // any start is attempted.
    if (const std::uint32_t nError = sm.queryConfig(sName, config)) return failed("OpenService", nError);
    if (const std::uint32_t nError = sm.startService(sName)) return failed("StartService", nError);
    // The status is read after starting, so the block shows the new state and the PID.
    sm.queryStatus(sName, status);
    printStatus(config.sName, status, true);
    return 0;
  }
  if (sameText(sCommand, "stop")) {
    if (const std::uint32_t nError = sm.queryConfig(sName, config)) return failed("OpenService", nError);
    // controlStop fills status itself, so no separate query follows.
    if (const std::uint32_t nError = sm.controlStop(sName, status)) return failed("ControlService", nError);
    printStatus(config.sName, status, false);
    return 0;
  }
  std::fprintf(stderr, "sc: unknown command '%s'\n\n%s", sCommand.c_str(), kUsage);
  return 2;
}
