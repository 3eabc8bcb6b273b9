// The service control manager stand-in.
//
// A service is a key SYSTEM\CurrentControlSet\Services\<name> of the
// registry stand-in with an ImagePath value: the command line that runs it
// (the first word is the program, found on PATH when it has no slash; double
// quotes group words). Start runs that command as a detached process in a
// session of its own, with standard input from /dev/null and its output
// appended to MACHINE_DIR/services/<name>.log, and records its process id
// in MACHINE_DIR/services/<name>.pid (file names in lower case, as names
// are compared without case). Stop sends SIGTERM to the service's
// process group and does not wait. The state is read from the recorded
// process: alive is running (or stop pending once a stop was sent), gone is
// stopped. The recorded start time of the process guards against a reused
// process id.
//
// State numbers and error codes are the Windows ones, so that callers and
// the sc command report them as an administrator knows them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace win {

class IRegistry;

// Current states of a service.
enum : std::uint32_t {
  SERVICE_STOPPED = 1,
  SERVICE_START_PENDING = 2,
  SERVICE_STOP_PENDING = 3,
  SERVICE_RUNNING = 4,
  SERVICE_CONTINUE_PENDING = 5,
  SERVICE_PAUSE_PENDING = 6,
  SERVICE_PAUSED = 7,
};

// Start types (the Start value of the service's key).
enum : std::uint32_t {
  SERVICE_AUTO_START = 2,
  SERVICE_DEMAND_START = 3,
  SERVICE_DISABLED = 4,
};

// Windows system error codes the stand-in returns.
enum : std::uint32_t {
  ERROR_SUCCESS = 0,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_ACCESS_DENIED = 5,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_INVALID_NAME = 123,
  ERROR_BAD_EXE_FORMAT = 193,
  ERROR_SERVICE_REQUEST_TIMEOUT = 1053,
  ERROR_SERVICE_ALREADY_RUNNING = 1056,
  ERROR_SERVICE_DISABLED = 1058,
  ERROR_SERVICE_DOES_NOT_EXIST = 1060,
  ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061,
  ERROR_SERVICE_NOT_ACTIVE = 1062,
  ERROR_SERVICE_EXISTS = 1073,
};

// The registry key below which services are registered.
inline constexpr std::string_view kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

struct ServiceConfig {
  std::string sName;         // the key name, by which callers address the service
  std::string sDisplayName;  // empty: the key name
  std::string sImagePath;    // the command line
  std::uint32_t nStartType = SERVICE_DEMAND_START;
};

struct ServiceStatus {
  std::uint32_t nState = 0;  // SERVICE_STOPPED .. SERVICE_PAUSED
  std::uint32_t nProcessId = 0;  // 0 unless running or stop pending
};

class IServiceManager {
 public:
  virtual ~IServiceManager() = default;
  // Reads the registration of NAME (names compared without case). 0, or
  // ERROR_SERVICE_DOES_NOT_EXIST, or ERROR_INVALID_NAME for an empty name or
  // one with a backslash.
  virtual std::uint32_t queryConfig(std::string_view sName, ServiceConfig& config) = 0;
  // The current state of NAME. 0, or the error of queryConfig.
  virtual std::uint32_t queryStatus(std::string_view sName, ServiceStatus& status) = 0;
  // Starts NAME with no arguments and returns once the process runs the
  // service's program. 0; ERROR_SERVICE_ALREADY_RUNNING while it runs or
  // stops; ERROR_SERVICE_DISABLED; ERROR_FILE_NOT_FOUND (or another code of
  // the failed program start) when the command cannot be run;
  // ERROR_ACCESS_DENIED when the state folder cannot be written.
  virtual std::uint32_t startService(std::string_view sName) = 0;
  // Sends the stop control and returns at once; STATUS receives the state
  // after sending. 0; ERROR_SERVICE_NOT_ACTIVE when it is not running;
  // ERROR_SERVICE_CANNOT_ACCEPT_CTRL while a stop is pending.
  virtual std::uint32_t controlStop(std::string_view sName, ServiceStatus& status) = 0;
  // Registers a service (demand start unless said otherwise). 0,
  // ERROR_SERVICE_EXISTS, ERROR_INVALID_NAME, 87 (invalid parameter) for an
  // empty command line.
  virtual std::uint32_t createService(const ServiceConfig& config) = 0;
};

// The stand-in over REG (registrations) and STATEDIR (process records),
// which it creates when it first starts a service.
class MachineServiceManager final : public IServiceManager {
 public:
  MachineServiceManager(IRegistry& reg, std::string sStateDir);
  std::uint32_t queryConfig(std::string_view sName, ServiceConfig& config) override;
  std::uint32_t queryStatus(std::string_view sName, ServiceStatus& status) override;
  std::uint32_t startService(std::string_view sName) override;
  std::uint32_t controlStop(std::string_view sName, ServiceStatus& status) override;
  std::uint32_t createService(const ServiceConfig& config) override;

  // The process record of NAME: STATEDIR/<name in lower case>.pid.
  std::string recordPath(std::string_view sName) const;

 private:
  std::string statePath(std::string_view sName, std::string_view sSuffix) const;
  IRegistry& m_rRegistry;
  std::string m_sStateDir;
};

// The machine's service manager (machineRegistry(), MACHINE_DIR/services).
IServiceManager& machineServiceManager();

// The command line split into words: blanks separate words, double quotes
// group them, a backslash before a double quote makes it literal.
std::vector<std::string> splitCommandLine(std::string_view sCommandLine);

}  // namespace win
