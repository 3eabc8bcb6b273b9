#include "Clock.h"

#include <atomic>

#include "ProcessHooks.h"

namespace win {
namespace {

class MachineClock final : public IClock {
 public:
  std::time_t now() override { return std::time(nullptr); }
  std::tm localTime(std::time_t t) override {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return tm;
  }
};

MachineClock g_machineClock;
std::atomic<IClock*> g_pProcessClock{nullptr};

IClock& current() {
  IClock* p = g_pProcessClock.load(std::memory_order_acquire);
  return p ? *p : g_machineClock;
}

// What systemClock() hands out: it asks whichever clock is in place at the
// time of each call, so components that kept the reference follow a swap.
class ProcessClock final : public IClock {
 public:
  std::time_t now() override { return current().now(); }
  std::tm localTime(std::time_t t) override { return current().localTime(t); }
};

}  // namespace

IClock& systemClock() {
  static ProcessClock* const s_pClock = new ProcessClock;  // never destroyed: used until the last exit handler
  return *s_pClock;
}

IClock& machineClock() { return g_machineClock; }

void setProcessClock(IClock* pClock) { g_pProcessClock.store(pClock, std::memory_order_release); }

}  // namespace win
