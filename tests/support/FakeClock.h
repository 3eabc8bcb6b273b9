// A settable clock for tests.
#pragma once

#include <atomic>

#include "win/Clock.h"

namespace win {

// A clock that stands still until told to move; local time is UTC, so test
// expectations do not depend on the machine's time zone.
class FakeClock final : public IClock {
 public:
  explicit FakeClock(std::time_t tStart = 1765450800 /* 2025-12-11 11:00:00 UTC */) : m_tNow(tStart) {}
  std::time_t now() override { return m_tNow; }
  std::tm localTime(std::time_t t) override;
  void set(std::time_t t) { m_tNow = t; }
  void advance(long nSeconds) { m_tNow += static_cast<std::time_t>(nSeconds); }

 private:
  std::atomic<std::time_t> m_tNow;  // moved by one thread while others read it
};

}  // namespace win
