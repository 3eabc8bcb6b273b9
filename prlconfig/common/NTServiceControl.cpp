/*
 * Thin wrappers over the service manager interface that return raw system error codes. They also
 * provide the system text for such a code, which ConfigForm shows when a start or stop fails.
 */
#include "NTServiceControl.h"

#include "win/ServiceManager.h"
#include "win/SystemMessages.h"

namespace prlconfig {

std::uint32_t CheckNTServiceInstalled(win::IServiceManager& sm, std::string_view sName) {
  win::ServiceConfig config;
  // Only the returned code matters; the configuration that is read is thrown away.
  return sm.queryConfig(sName, config);
}

std::uint32_t QueryNTServiceState(win::IServiceManager& sm, std::string_view sName) {
  win::ServiceStatus status;
  // A failed status query gives 0, which matches no service state, so callers treat it as neither
  // running nor stopped.
  return sm.queryStatus(sName, status) == 0 ? status.nState : 0;
}

std::uint32_t StartNTService(win::IServiceManager& sm, std::string_view sName) { return sm.startService(sName); }

std::uint32_t StopNTService(win::IServiceManager& sm, std::string_view sName) {
  win::ServiceStatus status;
  return sm.controlStop(sName, status);
}

std::string GetSystemErrorText(std::uint32_t nCode) {
  // Read into a buffer of 256 characters, as the tool always has.
  std::string sText = win::systemMessageText(nCode);
  // Text longer than 255 characters loses its end, including the trailing line break.
  if (sText.size() > 255) sText.resize(255);
  return sText;
}

}  // namespace prlconfig
