#include "LastModified.h"

#include <charconv>

#include "win/Locale.h"
#include "win/Clock.h"

namespace prlconfig {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
long daysFromCivil(long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

}  // namespace

double oleAutomationDate(const std::tm& time) {
  const long nDays = daysFromCivil(time.tm_year + 1900L, static_cast<unsigned>(time.tm_mon + 1),
                                   static_cast<unsigned>(time.tm_mday)) -
                     daysFromCivil(1899, 12, 30);
  const double nFraction = (time.tm_hour * 3600.0 + time.tm_min * 60.0 + time.tm_sec) / 86400.0;
  // Before the epoch day the fraction still counts forward from midnight:
  // -1.25 is 29 December 1899, 06:00.
  return nDays < 0 ? static_cast<double>(nDays) - nFraction : static_cast<double>(nDays) + nFraction;
}

std::string formatRegionalNumber(double nNumber, const std::string& sSeparator) {
  // to_chars ignores the process's C locale, which the window toolkit sets.
  char aBuf[64];
  const auto result = std::to_chars(aBuf, aBuf + sizeof aBuf, nNumber, std::chars_format::general, 15);
  std::string s(aBuf, result.ptr);
  const std::size_t nPoint = s.find('.');
  if (nPoint != std::string::npos) s.replace(nPoint, 1, sSeparator);
  return s;
}

std::string lastModifiedNow(win::IClock& clock, win::ILocale& locale) {
  return formatRegionalNumber(oleAutomationDate(clock.localTime(clock.now())), locale.decimalSeparator());
}

}  // namespace prlconfig
