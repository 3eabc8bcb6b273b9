// The LastModified setting: the local date and time of a save as an OLE
// Automation date (days since 30 December 1899, the fraction being the time
// of day), written in the user's number format.
#pragma once

#include <ctime>
#include <string>

namespace win {
class IClock;
class ILocale;
}  // namespace win

namespace prlconfig {

// Days since 30 December 1899 of the broken-down local TIME.
double oleAutomationDate(const std::tm& time);
// NUMBER with at most 15 significant digits, no trailing zeros, and
// SEPARATOR as the decimal separator.
std::string formatRegionalNumber(double nNumber, const std::string& sSeparator);
// The text LastModified receives now.
std::string lastModifiedNow(win::IClock& clock, win::ILocale& locale);

}  // namespace prlconfig
