// Message templates, the Sametime version, LastModified and the
// standard-error message box.
#include "common/Common.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "PlatformFakes.h"
#include "TestSupport.h"
#include "common/LastModified.h"
#include "common/MessageBox.h"
#include "common/ToolError.h"
#include "win/Clock.h"
#include "win/Registry.h"

namespace prlconfig {
namespace {

// One row holds a template, exactly seven arguments (unused ones empty, as sprintf is always
// called with seven) and the expected text. pName becomes the test name.
struct SprintfCase {
  const char* pName;
  const char* pTemplate;
  std::array<const char*, 7> aArgs;
  const char* pExpected;
};

class SprintfTest : public ::testing::TestWithParam<SprintfCase> {};

TEST_P(SprintfTest, FillsNumberedPlaceholders) {
  const auto& a = GetParam().aArgs;
  // All seven arguments are passed every time, so each row also checks how trailing empty ones are
  // treated.
  EXPECT_EQ(sprintf(GetParam().pTemplate, a[0], a[1], a[2], a[3], a[4], a[5], a[6]), GetParam().pExpected);
}

// The rows pin sprintf's rules. %s1 to %s7 match with either case of s. Placeholders past the last
// non-empty argument stay as written, while an empty argument before it is put in as nothing. With
// every argument empty, one blank is put in. A '|' splits an argument and shifts the rest, so
// "a|b","c" fill %s1..%s3 with a, b, c. Text put in for one placeholder is searched again for
// later ones.
INSTANTIATE_TEST_SUITE_P(
    Table, SprintfTest,
    ::testing::Values(
        SprintfCase{"OneArgument", "Log folder '%s1' does not exist.", {"C:\\logs", "", "", "", "", "", ""},
                    "Log folder 'C:\\logs' does not exist."},
        SprintfCase{"LaterPlaceholderKeptAfterTheLastArgument", "[%s1] [%s2]", {"a", "", "", "", "", "", ""}, "[a] [%s2]"},
        SprintfCase{"EmptyArgumentBeforeTheLastIsRemoved", "[%s1] [%s2]", {"", "b", "", "", "", "", ""}, "[] [b]"},
        SprintfCase{"NoArgumentsGiveOneBlank", "(%s1)", {"", "", "", "", "", "", ""}, "( )"},
        SprintfCase{"CapitalSMatches", "%S1 and %s1", {"x", "", "", "", "", "", ""}, "x and x"},
        SprintfCase{"BarSplitsAnArgumentAndShiftsTheRest", "%s1/%s2/%s3", {"a|b", "c", "", "", "", "", ""}, "a/b/c"},
        SprintfCase{"ReplacementWithALaterPlaceholderIsReplacedToo", "%s1", {"<%s2>", "two", "", "", "", "", ""},
                    "<two>"},
        SprintfCase{"SevenArguments", "%s7%s6%s5%s4%s3%s2%s1", {"1", "2", "3", "4", "5", "6", "7"}, "7654321"},
        SprintfCase{"NoPlaceholderNoChange", "plain text %d %s", {"x", "", "", "", "", "", ""}, "plain text %d %s"},
        SprintfCase{"RepeatedPlaceholder", "%s1-%s1-%s1", {"ab", "", "", "", "", "", ""}, "ab-ab-ab"}),
    [](const ::testing::TestParamInfo<SprintfCase>& p) { return std::string(p.param.pName); });

// Holds the stored Version text, its four expected numeric parts (absent ones 0) and whether the
// Places service is expected.
struct VersionCase {
  const char* pName;
  const char* pText;
  std::array<int, 4> aParts;
  bool bPlaces;
};

class VersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionTest, ReadsComponentsAndThePlacesRule) {
  testsupport::MemoryRegistry reg;
  // Each row stores its Version as plain text under kSametimeKey in an in-memory registry before
  // the read.
  win::Registry::WriteStringValue(reg, win::RegRoot::LocalMachine, kSametimeKey, "Version", GetParam().pText);
  const SametimeVersionInfo info = GetSametimeVersion(reg);
  EXPECT_EQ(info.SametimeVersion, GetParam().pText);
  EXPECT_EQ(info.SametimeMajor, GetParam().aParts[0]);
  EXPECT_EQ(info.SametimeMinor, GetParam().aParts[1]);
  EXPECT_EQ(info.SametimeRevision, GetParam().aParts[2]);
  EXPECT_EQ(info.SametimeBuild, GetParam().aParts[3]);
  EXPECT_EQ(info.HasPlacesService, GetParam().bPlaces);
}

INSTANTIATE_TEST_SUITE_P(Table, VersionTest,
                         ::testing::Values(VersionCase{"V851", "8.5.1", {8, 5, 1, 0}, true},
                                           VersionCase{"V8521", "8.5.2.1", {8, 5, 2, 1}, false},
                                           VersionCase{"V852", "8.5.2", {8, 5, 2, 0}, false},
                                           VersionCase{"V90", "9.0", {9, 0, 0, 0}, false},
                                           VersionCase{"V85", "8.5", {8, 5, 0, 0}, true},
                                           VersionCase{"V802", "8.0.2", {8, 0, 2, 0}, true},
                                           VersionCase{"V860IsAfter852", "8.6.0", {8, 6, 0, 0}, false},
                                           VersionCase{"BlanksAroundAreKeptInTheText", " 8.5.1 ", {8, 5, 1, 0}, true},
                                           VersionCase{"FiveComponentsSetNothing", "9.0.1.2.3", {0, 0, 0, 0}, true}),
                         [](const ::testing::TestParamInfo<VersionCase>& p) { return std::string(p.param.pName); });

// A missing or blank value raises vbObjectError + 513 with the registry path in its description. A
// part that is not a number raises a type mismatch, and a part too large raises an overflow. The
// source checked in every case is GetSametimeVersion.
TEST(GetSametimeVersion, MissingOrBlankOrNotANumberRaisesAnErrorWithItsSource) {
  testsupport::MemoryRegistry reg;
  struct Case {
    const char* pText;  // nullptr: no value at all
    std::int32_t nNumber;
  };
  for (const Case& c : {Case{nullptr, vbObjectError + 513}, Case{"   ", vbObjectError + 513},
                        Case{"8.x.1", kErrTypeMismatch}, Case{"8..1", kErrTypeMismatch}, Case{"99999.0", kErrOverflow}}) {
    // nullptr skips the write, so the first case sees no value at all and each later case
    // overwrites the same Version value.
    if (c.pText) win::Registry::WriteStringValue(reg, win::RegRoot::LocalMachine, kSametimeKey, "Version", c.pText);
    try {
      GetSametimeVersion(reg);
      ADD_FAILURE() << (c.pText ? c.pText : "(missing)") << " was accepted";
    } catch (const ToolError& e) {
      EXPECT_EQ(e.number(), c.nNumber) << (c.pText ? c.pText : "(missing)");
      EXPECT_EQ(e.source(), "GetSametimeVersion");
      if (c.nNumber == vbObjectError + 513) {
        EXPECT_EQ(e.description(),
                  "Unable to obtain IBM Sametime version from registry key "
                  "'SOFTWARE\\Lotus\\Sametime\\Community Server\\Version'.");
      }
    }
  }
  EXPECT_EQ(vbObjectError + 513, static_cast<std::int32_t>(0x80040201u));
  // REG_EXPAND_SZ is not text to the tool's reads.
  win::Registry::RemoveValue(reg, win::RegRoot::LocalMachine, kSametimeKey, "Version");
  // The plain-text value was removed first, so the only entry left is this expand-string one,
  // which holds readable text yet is still refused.
  reg.setValue(kSametimeKey, win::RegValue::text("Version", "8.5.1", win::REG_EXPAND_SZ));
  EXPECT_THROW(GetSametimeVersion(reg), ToolError);
}

TEST(ToolError, PassingOnKeepsNumberAndDescription) {
  const ToolError e(13, "inner", "Type mismatch");
  // raisedBy returns an error that differs only in its source; what() still yields the
  // description.
  const ToolError passed = e.raisedBy("outer");
  EXPECT_EQ(passed.number(), 13);
  EXPECT_EQ(passed.source(), "outer");
  EXPECT_STREQ(passed.what(), "Type mismatch");
}

TEST(LastModified, OleAutomationDateInTheRegionalNumberFormat) {
  std::tm tm{};
  tm.tm_year = 2010 - 1900;
  tm.tm_mon = 10;
  tm.tm_mday = 30;
  tm.tm_hour = 13;
  tm.tm_min = 30;
  // tm_mon counts from 0. 13:30 is 13.5/24 = 0.5625 of a day, added to day serial 40512.
  EXPECT_DOUBLE_EQ(oleAutomationDate(tm), 40512.5625);
  // formatRegionalNumber uses the given separator, drops trailing zeros (a whole number loses its
  // separator too) and keeps 15 significant digits: 40512 plus a third gives five digits before
  // the separator and ten after.
  EXPECT_EQ(formatRegionalNumber(40512.5625, "."), "40512.5625");
  EXPECT_EQ(formatRegionalNumber(40512.5625, ","), "40512,5625");
  EXPECT_EQ(formatRegionalNumber(40512.0, "."), "40512") << "no trailing zeros, no separator";
  EXPECT_EQ(formatRegionalNumber(40512.0 + 1.0 / 3.0, "."), "40512.3333333333") << "15 significant digits";
  std::tm epoch{};
  // These fields give day 0 of the serial count, hence 0.0. A day earlier at 06:00 gives -1.25,
  // because the 0.25 day fraction takes the sign of the whole value rather than counting back from
  // -1.
  epoch.tm_year = -1;
  epoch.tm_mon = 11;
  epoch.tm_mday = 30;
  EXPECT_EQ(oleAutomationDate(epoch), 0.0);
  epoch.tm_mday = 29;
  epoch.tm_hour = 6;
  EXPECT_EQ(oleAutomationDate(epoch), -1.25);

  // 1291123800 seconds after the Unix epoch is 14943.5625 days, and 14943.5625 + 25569 =
  // 40512.5625. The extra second adds 1/86400 ≈ 0.0000115741, and the locale's comma becomes the
  // separator.
  win::FakeClock clock(1291123800 + 1);  // one second later
  testsupport::FakeLocale locale;
  locale.m_sDecimal = ",";
  EXPECT_EQ(lastModifiedNow(clock, locale), "40512,5625115741");
}

// Each call writes the caption, a colon, the icon's kind (Exclamation reads as "warning:", None
// adds none), then the text with CRLF turned into LF. A text without a final line break gets one.
TEST(StreamMessageBox, WritesCaptionAndTextLinesToTheStream) {
  testsupport::TempDir dir;
  const std::string sPath = dir / "err.txt";
  std::FILE* pFile = std::fopen(sPath.c_str(), "w");
  ASSERT_NE(pFile, nullptr);
  StreamMessageBox box(pFile);
  EXPECT_EQ(box.show(kProductTitle, "Log folder 'x' does not exist.\r\n", MsgIcon::Exclamation, MsgButtons::OK),
            MsgResult::OK);
  box.show(kProductTitle, "first\r\nsecond\r\n", MsgIcon::None, MsgButtons::OK);
  std::fclose(pFile);
  EXPECT_EQ(testsupport::readFile(sPath),
            "Velkora Parlantis 5.6.5: warning: Log folder 'x' does not exist.\n"
            "Velkora Parlantis 5.6.5: first\nsecond\n");
}

// Critical reads as error, Information as information and Question as question. YesNo is answered
// Yes without any input, so a question asked on standard error goes on as if confirmed.
TEST(StreamMessageBox, NamesTheKindOfEveryIcon) {
  testsupport::TempDir dir;
  const std::string sPath = dir / "err.txt";
  std::FILE* pFile = std::fopen(sPath.c_str(), "w");
  ASSERT_NE(pFile, nullptr);
  StreamMessageBox box(pFile);
  box.show(kProductTitle, "a", MsgIcon::Critical, MsgButtons::OK);
  box.show(kProductTitle, "b", MsgIcon::Information, MsgButtons::OK);
  EXPECT_EQ(box.show(kProductTitle, "c?", MsgIcon::Question, MsgButtons::YesNo), MsgResult::Yes);
  std::fclose(pFile);
  EXPECT_EQ(testsupport::readFile(sPath),
            "Velkora Parlantis 5.6.5: error: a\nVelkora Parlantis 5.6.5: information: b\n"
            "Velkora Parlantis 5.6.5: question: c?\n");
}

}  // namespace
}  // namespace prlconfig
