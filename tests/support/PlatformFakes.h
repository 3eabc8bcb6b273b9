// Fakes of the platform facilities the configuration tool works through:
// regional settings and the service manager.
#pragma once

#include <cctype>
#include <map>
#include <string>
#include <string_view>

#include "win/Locale.h"
#include "win/ServiceManager.h"

namespace testsupport {

// Regional settings fixed by the test (United States by default).
class FakeLocale final : public win::ILocale {
 public:
  // Each getter returns the matching public member, so a test changes a regional setting by
  // assigning it before the code under test reads it.
  std::string decimalSeparator() override { return m_sDecimal; }
  std::string shortDateFormat() override { return m_sShortDate; }
  std::string longTimeFormat() override { return m_sLongTime; }
  std::string amDesignator() override { return m_sAm; }
  std::string pmDesignator() override { return m_sPm; }

  std::string m_sDecimal = ".";
  std::string m_sShortDate = "M/d/yyyy";
  std::string m_sLongTime = "h:mm:ss tt";
  std::string m_sAm = "AM";
  std::string m_sPm = "PM";
};

// Services held in memory: a test sets each one's state and the error its
// next start or stop returns, and counts the requests.
class FakeServiceManager final : public win::IServiceManager {
 public:
  // While nStartError or nStopError is non-zero, every such request fails with it and leaves
  // nState unchanged; the counters still count each attempt.
  struct Service {
    std::uint32_t nState = win::SERVICE_STOPPED;
    std::uint32_t nStartError = 0;
    std::uint32_t nStopError = 0;
    int nStarts = 0;
    int nStops = 0;
  };

  // Names are folded to lower case, so "Foo" and "foo" are one service; adding an existing one
  // resets only its state, keeping its errors and counters.
  Service& add(std::string_view sName, std::uint32_t nState = win::SERVICE_STOPPED) {
    Service& s = m_mServices[fold(sName)];
    s.nState = nState;
    return s;
  }
  Service* find(std::string_view sName) {
    auto it = m_mServices.find(fold(sName));
    return it == m_mServices.end() ? nullptr : &it->second;
  }

  std::uint32_t queryConfig(std::string_view sName, win::ServiceConfig& config) override {
    if (find(sName) == nullptr) return win::ERROR_SERVICE_DOES_NOT_EXIST;
    // Only the name is filled, spelled as the caller asked.
    config.sName = std::string(sName);
    return 0;
  }
  std::uint32_t queryStatus(std::string_view sName, win::ServiceStatus& status) override {
    Service* p = find(sName);
    if (p == nullptr) return win::ERROR_SERVICE_DOES_NOT_EXIST;
    status.nState = p->nState;
    return 0;
  }
  std::uint32_t startService(std::string_view sName) override {
    Service* p = find(sName);
    if (p == nullptr) return win::ERROR_SERVICE_DOES_NOT_EXIST;
    // Counted before the error check, so failed starts are counted too.
    ++p->nStarts;
    if (p->nStartError != 0) return p->nStartError;
    p->nState = win::SERVICE_RUNNING;
    return 0;
  }
  std::uint32_t controlStop(std::string_view sName, win::ServiceStatus& status) override {
    Service* p = find(sName);
    if (p == nullptr) return win::ERROR_SERVICE_DOES_NOT_EXIST;
    ++p->nStops;
    if (p->nStopError != 0) return p->nStopError;
    // A stop only ever reaches STOP_PENDING; SERVICE_STOPPED needs a test to set nState through
    // find.
    p->nState = win::SERVICE_STOP_PENDING;
    status.nState = p->nState;
    return 0;
  }
  std::uint32_t createService(const win::ServiceConfig& config) override {
    // The duplicate check ignores case; the new service starts stopped and no other field of
    // CONFIG is kept.
    if (find(config.sName) != nullptr) return win::ERROR_SERVICE_EXISTS;
    add(config.sName);
    return 0;
  }

 private:
  static std::string fold(std::string_view s) {
    std::string sOut(s);
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
    for (char& c : sOut) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return sOut;
  }
  std::map<std::string, Service> m_mServices;
};

}  // namespace testsupport
