// Regional settings of the user: how numbers, dates and times are written.
//
// Formats are pictures in the Windows notation that administrators know
// from the regional settings: d dd (day), M MM (month), yy yyyy (year),
// h hh (12-hour), H HH (24-hour), m mm, s ss, t tt (AM/PM designator);
// text in single quotes is copied as it is, any other character too.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace win {

class ILocale {
 public:
  virtual ~ILocale() = default;
  // The decimal separator of numbers, for example "." or ",".
  virtual std::string decimalSeparator() = 0;
  // The short date picture, for example "M/d/yyyy".
  virtual std::string shortDateFormat() = 0;
  // The long time picture, for example "h:mm:ss tt".
  virtual std::string longTimeFormat() = 0;
  // The AM and PM designators.
  virtual std::string amDesignator() = 0;
  virtual std::string pmDesignator() = 0;
};

// The user's locale as the C library sees it (LC_ALL, LC_NUMERIC, LC_TIME,
// LANG), read once; the "C" locale where the named one is not installed.
ILocale& userLocale();

// Writes TIME by PICTURE with LOCALE's AM/PM designators.
std::string formatDateTime(std::string_view sPicture, const std::tm& time, ILocale& locale);

// The picture that corresponds to a C library strftime format, as found in
// the locale's D_FMT and T_FMT ("%m/%d/%y" gives "MM/dd/yy").
std::string pictureFromStrftime(std::string_view sFormat, std::string_view sAmPmFormat = "%I:%M:%S %p");

}  // namespace win
