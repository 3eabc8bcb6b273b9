/*
 * Machine time plus a scenario-moved offset, installed once as the process clock.
 */
#include "ScriptedClock.h"

#include "win/ProcessHooks.h"

namespace sametime {

// Asks the machine clock directly: the process clock would lead back to this one.
std::time_t ScriptedClock::now() { return win::machineClock().now() + m_nOffset.load(); }

std::tm ScriptedClock::localTime(std::time_t t) { return win::machineClock().localTime(t); }

ScriptedClock& scriptedClock() {
  static ScriptedClock* const s_pClock = [] {
    auto* p = new ScriptedClock;
    win::setProcessClock(p);
    return p;
  }();
  return *s_pClock;
}

}  // namespace sametime
