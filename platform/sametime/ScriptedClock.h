// The stand-in server's clock: the machine's time plus an offset that a
// scenario moves forward ("advance"). It is put in place of the machine's
// clock for the whole process, so the plug-ins the server loaded see the
// same time as the server.
#pragma once

#include <atomic>

#include "win/Clock.h"

namespace sametime {

class ScriptedClock final : public win::IClock {
 public:
  std::time_t now() override;
  std::tm localTime(std::time_t t) override;
  // Moves the time by N seconds (negative moves it back).
  void advance(long nSeconds) { m_nOffset += nSeconds; }

 private:
  std::atomic<long> m_nOffset{0};
};

// The process's scripted clock, put in place on first use and never
// destroyed (plug-ins may ask the time from their unload hooks).
ScriptedClock& scriptedClock();

}  // namespace sametime
