/*
 * Reads the user's regional settings from the C library's locale data, turns them into
 * Windows-style pictures, and writes dates and times from such pictures. UserLocale queries each
 * item once, in its constructor, through a temporary locale_t, so the process locale stays
 * untouched. pictureFromStrftime maps strftime conversions to picture codes and quotes letters
 * that would otherwise read as codes. formatDateTime walks a picture and treats each run of one
 * letter as a single code.
 */
#include "Locale.h"

#include <langinfo.h>
#include <locale.h>

#include <string_view>

namespace win {
namespace {

class UserLocale final : public ILocale {
 public:
  UserLocale() {
    // Each category as the environment names it, without touching the
    // process's own locale (a library must not).
    m_sDecimal = fromCategory(LC_NUMERIC_MASK, RADIXCHAR, ".");
    // Kept to expand a %r found inside D_FMT or T_FMT.
    const std::string sAmPm = fromCategory(LC_TIME_MASK, T_FMT_AMPM, "%I:%M:%S %p");
    m_sDate = pictureFromStrftime(fromCategory(LC_TIME_MASK, D_FMT, "%m/%d/%y"), sAmPm);
    m_sTime = pictureFromStrftime(fromCategory(LC_TIME_MASK, T_FMT, "%H:%M:%S"), sAmPm);
    m_sAm = fromCategory(LC_TIME_MASK, AM_STR, "AM");
    m_sPm = fromCategory(LC_TIME_MASK, PM_STR, "PM");
    if (m_sDecimal.empty()) m_sDecimal.assign(1, '.');
  }
  std::string decimalSeparator() override { return m_sDecimal; }
  std::string shortDateFormat() override { return m_sDate; }
  std::string longTimeFormat() override { return m_sTime; }
  std::string amDesignator() override { return m_sAm; }
  std::string pmDesignator() override { return m_sPm; }

 private:
  static std::string fromCategory(int nMask, nl_item item, const char* pDefault) {
    // The empty name takes the category from the environment; when that locale is not installed
    // newlocale fails and the C locale is tried.
    locale_t loc = ::newlocale(nMask, "", nullptr);
    if (loc == nullptr) loc = ::newlocale(nMask, "C", nullptr);
    if (loc == nullptr) return pDefault;
    const char* p = ::nl_langinfo_l(item, loc);
    // Copied before freelocale, which invalidates the string nl_langinfo_l returned.
    std::string s = p != nullptr ? p : pDefault;
    ::freelocale(loc);
    return s;
  }

  std::string m_sDecimal, m_sDate, m_sTime, m_sAm, m_sPm;
};

std::string twoDigits(int n) {
  std::string s;
  // Pads only 0 to 9: 7 gives "07", 12 stays "12", a negative number gets no pad.
  if (n >= 0 && n < 10) s += '0';
  s += std::to_string(n);
  return s;
}

}  // namespace

ILocale& userLocale() {
  static UserLocale* const s_pLocale = new UserLocale;  // never destroyed, like the other facilities
  return *s_pLocale;
}

std::string pictureFromStrftime(std::string_view sFormat, std::string_view sAmPmFormat) {
  std::string sOut;
  for (std::size_t i = 0; i < sFormat.size(); ++i) {
    const char c = sFormat[i];
    // A lone '%' at the very end of the format is copied as text.
    if (c != '%' || i + 1 == sFormat.size()) {
      // Letters that are picture codes are quoted so they stay text.
      if (std::string_view("dMyhHmstg").find(c) != std::string_view::npos)
      {
        sOut += '\'';
        sOut += c;
        sOut += '\'';
      }
      else
        sOut += c;
      continue;
    }
    char f = sFormat[++i];
    while ((f == 'E' || f == 'O' || f == '-' || f == '_' || f == '0') && i + 1 < sFormat.size()) f = sFormat[++i];
    switch (f) {
      case 'd': sOut += "dd"; break;
      case 'e': sOut += "d"; break;
      case 'm': sOut += "MM"; break;
      case 'y': sOut += "yy"; break;
      case 'Y': sOut += "yyyy"; break;
      case 'H': sOut += "HH"; break;
      case 'k': sOut += "H"; break;
      case 'I': sOut += "hh"; break;
      case 'l': sOut += "h"; break;
      case 'M': sOut += "mm"; break;
      case 'S': sOut += "ss"; break;
      case 'p':
      case 'P': sOut += "tt"; break;
      case 'D': sOut += "MM/dd/yy"; break;
      case 'F': sOut += "yyyy-MM-dd"; break;
      case 'T': sOut += "HH:mm:ss"; break;
      case 'R': sOut += "HH:mm"; break;
      // With T_FMT_AMPM "%I:%M:%S %p", %r gives "hh:mm:ss tt"; a %r inside that format recurses
      // once more on the fixed default, which holds no %r, so recursion stops.
      case 'r': sOut += pictureFromStrftime(sAmPmFormat, "%I:%M:%S %p"); break;
      case '%': sOut += '%'; break;
      default: break;  // names of days and months have no short-date picture here
    }
  }
  return sOut;
}

std::string formatDateTime(std::string_view sPicture, const std::tm& time, ILocale& locale) {
  std::string sOut;
  std::size_t i = 0;
  while (i < sPicture.size()) {
    const char c = sPicture[i];
    if (c == '\'') {
      // An unterminated quote copies the rest of the picture as text; "''" adds nothing.
      const std::size_t nEnd = sPicture.find('\'', i + 1);
      sOut += sPicture.substr(i + 1, (nEnd == std::string_view::npos ? sPicture.size() : nEnd) - i - 1);
      i = nEnd == std::string_view::npos ? sPicture.size() : nEnd + 1;
      continue;
    }
    std::size_t n = 1;
    while (i + n < sPicture.size() && sPicture[i + n] == c) ++n;
    // Hours 0 and 12 both print as 12; hour 13 prints as 1.
    const int nHour12 = time.tm_hour % 12 == 0 ? 12 : time.tm_hour % 12;
    switch (c) {
      case 'd': sOut += n == 1 ? std::to_string(time.tm_mday) : twoDigits(time.tm_mday); break;
      case 'M': sOut += n == 1 ? std::to_string(time.tm_mon + 1) : twoDigits(time.tm_mon + 1); break;
      case 'y':
        sOut += n <= 2 ? twoDigits((time.tm_year + 1900) % 100) : std::to_string(time.tm_year + 1900);
        break;
      case 'h': sOut += n == 1 ? std::to_string(nHour12) : twoDigits(nHour12); break;
      case 'H': sOut += n == 1 ? std::to_string(time.tm_hour) : twoDigits(time.tm_hour); break;
      case 'm': sOut += n == 1 ? std::to_string(time.tm_min) : twoDigits(time.tm_min); break;
      case 's': sOut += n == 1 ? std::to_string(time.tm_sec) : twoDigits(time.tm_sec); break;
      case 't': {
        const std::string s = time.tm_hour < 12 ? locale.amDesignator() : locale.pmDesignator();
        // A single t takes only the first character of the designator, "A" of "AM".
        sOut += n == 1 ? s.substr(0, 1) : s;
        break;
      }
      // Separators and letters that are not codes are copied as often as they occur.
      default: sOut.append(n, c); break;
    }
    i += n;
  }
  return sOut;
}

}  // namespace win
