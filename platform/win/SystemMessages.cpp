/*
 * Maps a Windows error code to its system message text through a small fixed table. A code in the
 * table gets its text with CR LF appended, matching how the system's texts end; any other code
 * gets an empty string.
 */
#include "SystemMessages.h"

#include <utility>

namespace win {

std::string systemMessageText(std::uint32_t nCode) {
  static const std::pair<std::uint32_t, const char*> s_aTexts[] = {
      {0, "The operation completed successfully."},
      {1, "Incorrect function."},
      {2, "The system cannot find the file specified."},
      {3, "The system cannot find the path specified."},
      {5, "Access is denied."},
      {8, "Not enough memory resources are available to process this command."},
      {87, "The parameter is incorrect."},
      {123, "The filename, directory name, or volume label syntax is incorrect."},
      {193, "%1 is not a valid Win32 application."},
      {1053, "The service did not respond to the start or control request in a timely fashion."},
      {1056, "An instance of the service is already running."},
      {1058,
       "The service cannot be started, either because it is disabled or because it has no enabled devices "
       "associated with it."},
      {1060, "The specified service does not exist as an installed service."},
      {1061, "The service cannot accept control messages at this time."},
      {1062, "The service has not been started."},
      {1073, "The specified service already exists."},
  };
  // Linear scan: each code appears once in the table, so the first match is the only one.
  for (const auto& [nKnown, pText] : s_aTexts)
    if (nKnown == nCode) return std::string(pText) + "\r\n";
  // For an unknown code the result is empty, with no CR LF, so sc's failed() prints a blank
  // message line.
  return {};
}

}  // namespace win
