/*
 * Gives the fake clock UTC as its local time, through gmtime_r.
 */
#include "FakeClock.h"

namespace win {

std::tm FakeClock::localTime(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return tm;
}

}  // namespace win
