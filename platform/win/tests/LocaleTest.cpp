// Regional settings: pictures from the C library's formats, and dates and
// times written by pictures.
#include "win/Locale.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "PlatformFakes.h"
#include "TestSupport.h"

namespace win {
namespace {

TEST(Locale, PicturesFromStrftimeFormats) {
  EXPECT_EQ(pictureFromStrftime("%m/%d/%y"), "MM/dd/yy");
  EXPECT_EQ(pictureFromStrftime("%d.%m.%Y"), "dd.MM.yyyy");
  EXPECT_EQ(pictureFromStrftime("%H:%M:%S"), "HH:mm:ss");
  EXPECT_EQ(pictureFromStrftime("%r", "%I:%M:%S %p"), "hh:mm:ss tt");
  EXPECT_EQ(pictureFromStrftime("%T"), "HH:mm:ss");
  EXPECT_EQ(pictureFromStrftime("%Y-%m-%d"), "yyyy-MM-dd");
  EXPECT_EQ(pictureFromStrftime("%e %Hh"), "d HH'h'") << "letters that are codes stay text";
}

TEST(Locale, FormatsDatesAndTimesByPicture) {
  testsupport::FakeLocale locale;
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so this is 9 December 2010 at 15:40:02.
  tm.tm_year = 110;
  tm.tm_mon = 11;
  tm.tm_mday = 9;
  tm.tm_hour = 15;
  tm.tm_min = 40;
  tm.tm_sec = 2;
  EXPECT_EQ(formatDateTime("M/d/yyyy", tm, locale) + " " + formatDateTime("h:mm:ss tt", tm, locale),
            "12/9/2010 3:40:02 PM");
  EXPECT_EQ(formatDateTime("dd.MM.yy HH:mm", tm, locale), "09.12.10 15:40");
  // Quoted runs are copied as text. The doubled quote only ends one run and opens the next, so the
  // expected text has no apostrophe.
  EXPECT_EQ(formatDateTime("'at' H 'o''clock'", tm, locale), "at 15 oclock");
  tm.tm_hour = 0;
  // At hour 0, h gives 12, tt gives the full AM mark and t gives its first letter.
  EXPECT_EQ(formatDateTime("h tt / t", tm, locale), "12 AM / A");
}

TEST(Locale, TheUserLocaleFollowsTheEnvironment) {
  // The machine's locale is read once per process: ask a fresh child.
  const auto run = testsupport::runInChild([] {
    ::setenv("LC_ALL", "C", 1);
    ILocale& locale = userLocale();
    return locale.decimalSeparator() + "|" + locale.shortDateFormat() + "|" + locale.longTimeFormat();
  });
  EXPECT_EQ(run.nExit, 0);
  // The C locale's decimal point is '.', and its date and time formats come back as pictures
  // through the same mapping as in the first test.
  EXPECT_EQ(run.sReport, ".|MM/dd/yy|HH:mm:ss");
}

}  // namespace
}  // namespace win
