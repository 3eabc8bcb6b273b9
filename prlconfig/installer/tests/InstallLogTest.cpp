/*
 * Checks the install log: each line gets a time stamp in the locale's short-date and long-time
 * patterns, then a colon and blank, the indent in blanks and the text, all in UTF-16 little endian
 * and ending in CRLF. A new file starts with one byte-order mark, and reopening appends without
 * another. The utf16le helper's handling of valid and invalid UTF-8 is pinned down, and failing
 * file calls must surface as ToolError carrying the system's error text.
 */
#include "installer/InstallLog.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "PlatformFakes.h"
#include "TestSupport.h"
#include "common/ToolError.h"

namespace prlconfig {
namespace {

TEST(InstallLog, LinesCarryTheRegionalTimeStampAndTheIndentInUtf16WithOneByteOrderMark) {
  testsupport::TempDir dir;
  win::FakeClock clock(1291123800);  // 2010-11-30 13:30:00, local time is UTC
  testsupport::FakeLocale locale;
  const std::string sPath = dir / "parlantis.log";
  {
    InstallLog log(win::posixFileSystem(), clock, locale);
    log.open(sPath);
    log.writeLine("->[InitCOM]", 0);
    // An empty line with indent 2 still gets its stamp, then two blanks.
    log.writeLine("", 2);
  }
  {
    // Patterns changed before this second log is built; its line uses them while the earlier lines
    // keep the default form.
    locale.m_sShortDate = "dd.MM.yyyy";
    locale.m_sLongTime = "HH:mm:ss";
    InstallLog log(win::posixFileSystem(), clock, locale);
    log.open(sPath);  // appending: no second mark
    log.writeLine("Müller", 0);
  }
  EXPECT_EQ(testsupport::readFile(sPath), "\xFF\xFE" + utf16le("11/30/2010 1:30:00 PM: ->[InitCOM]\r\n") +
                                              utf16le("11/30/2010 1:30:00 PM:   \r\n") +
                                              utf16le("30.11.2010 13:30:00: Müller\r\n"));
}

TEST(InstallLog, TextIsEncodedAsUtf16LittleEndianWithSurrogatesAndReplacements) {
  EXPECT_EQ(utf16le("A\xC3\xBC"), std::string("A\0\xFC\0", 4));                    // ü
  EXPECT_EQ(utf16le("\xE2\x82\xAC"), std::string("\xAC\x20", 2));                  // €
  EXPECT_EQ(utf16le("\xF0\x9F\x98\x80"), std::string("\x3D\xD8\x00\xDE", 4));      // U+1F600
  // Each byte that cannot start or finish a valid sequence becomes U+FFFD, whose little-endian
  // bytes are FD FF.
  EXPECT_EQ(utf16le("\xFF" "a"), std::string("\xFD\xFF" "a\0", 4));                // stray byte
  EXPECT_EQ(utf16le("\xC0\x80"), std::string("\xFD\xFF\xFD\xFF", 4));              // overlong NUL
  EXPECT_EQ(utf16le("\xE2\x82"), std::string("\xFD\xFF\xFD\xFF", 4));              // cut short
}

TEST(InstallLog, FailingFileCallsBecomeErrorsWithTheSystemsText) {
  testsupport::TempDir dir;
  win::FakeClock clock;
  testsupport::FakeLocale locale;
  win::FaultInjectingFileSystem files(win::posixFileSystem());
  InstallLog log(files, clock, locale);
  files.failCall(win::FileOp::Open, 1, EACCES);
  try {
    log.open(dir / "parlantis.log");
    FAIL() << "no error";
  } catch (const ToolError& e) {
    EXPECT_EQ(e.description(), "Permission denied");
  }
  // A failed open leaves the log closed, and the next open succeeds because only the first call
  // was set to fail.
  EXPECT_FALSE(log.isOpen());
  log.open(dir / "parlantis.log");
  files.failCall(win::FileOp::Write, 2, ENOSPC);  // the second line
  EXPECT_NO_THROW(log.writeLine("first", 0));
  try {
    log.writeLine("second", 0);
    FAIL() << "no error";
  } catch (const ToolError& e) {
    EXPECT_EQ(e.description(), "No space left on device");
  }
}

}  // namespace
}  // namespace prlconfig
