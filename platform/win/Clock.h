// The clock: local time in whole seconds. Everything that counts seconds
// (roll-over, rule refresh, import interval) asks an IClock, so tests use a
// settable fake instead of sleeping.
#pragma once

#include <ctime>

namespace win {

class IClock {
 public:
  virtual ~IClock() = default;
  // Seconds since the epoch.
  virtual std::time_t now() = 0;
  // Broken-down local time of T.
  virtual std::tm localTime(std::time_t t) = 0;
};

// The clock of this process: the machine's clock, unless the host process
// has put another in its place (ProcessHooks.h), so that a stand-in server
// playing scripted time moves it for the plug-ins it loaded as well.
IClock& systemClock();

// The machine's own clock, whatever is in place of it.
IClock& machineClock();

}  // namespace win
