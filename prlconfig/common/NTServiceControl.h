// Service control for the tool: five operations on the machine's service
// manager by service name (the registered key name). Each returns at once;
// a start or stop does not wait for the service to reach its new state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace win {
class IServiceManager;
}

namespace prlconfig {

// 0 when the service is registered; otherwise the system error code
// (ERROR_SERVICE_DOES_NOT_EXIST for an unknown name).
std::uint32_t CheckNTServiceInstalled(win::IServiceManager& sm, std::string_view sName);
// The current state, 1 (stopped) to 7 (paused); 0 when it cannot be read.
std::uint32_t QueryNTServiceState(win::IServiceManager& sm, std::string_view sName);
// 0 when the start request was accepted; otherwise the system error code.
std::uint32_t StartNTService(win::IServiceManager& sm, std::string_view sName);
// 0 when the stop control was accepted; otherwise the system error code.
std::uint32_t StopNTService(win::IServiceManager& sm, std::string_view sName);
// The system's message text for CODE, with its trailing line break; empty
// when the system has none.
std::string GetSystemErrorText(std::uint32_t nCode);

}  // namespace prlconfig
