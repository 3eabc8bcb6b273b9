/*
 * Checks that FileProfiles, run over the real file system, edits a profile text of sections and
 * KEY=value lines while keeping every untouched byte, reads trimmed values with defaults, and
 * refuses input that would break the file. Each test works in its own TempDir. The edit cases
 * compare the whole file with expected bytes, so CR LF and LF-only breaks, comments and blank
 * lines are checked too. The last test wraps the real file system in FaultInjectingFileSystem to
 * show that a failed rewrite leaves the old file whole and adds no file.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "TestSupport.h"
#include "win/ProfileFiles.h"

namespace win {
namespace {

using testsupport::readFile;
using testsupport::writeFile;

// A file as Sametime ships it: CR LF lines, a comment, a blank line
// between sections, one LF-only line and a last line without a break.
const std::string kIni =
    "; Sametime server settings\r\n"
    "[Config]\r\n"
    "VPS_PORT=1533\r\n"
    "\r\n"
    "[ST_BB_NAMES]\r\n"
    "ST_CHAT_LOG=N/A\r\n"
    "ST_OTHER = keep\n"
    "\r\n"
    "[FileTransfer]\r\n"
    "MAX_SIZE=100";

// One edit: pName names the generated test, edit returns 0 or an errno, and sExpected is the
// complete file afterwards.
struct EditCase {
  const char* pName;
  std::function<int(IProfileFiles&, const std::string&)> edit;
  std::string sExpected;
};

class ProfileEdit : public ::testing::TestWithParam<EditCase> {};

// Each case starts from a fresh copy of kIni, so no case sees another's edit.
TEST_P(ProfileEdit, ChangesOnlyWhatItMustAndKeepsEveryOtherLineAsItWas) {
  testsupport::TempDir dir;
  const std::string sFile = dir / "sametime.ini";
  writeFile(sFile, kIni);
  FileProfiles profiles(posixFileSystem());
  EXPECT_EQ(GetParam().edit(profiles, sFile), 0);
  EXPECT_EQ(readFile(sFile), GetParam().sExpected);
}

// Section and key names match in any case and with blanks trimmed. A replaced line takes the
// caller's spelling of the key and keeps its CR LF. A new key goes after the section's last key,
// before the blank line. A new section is appended after a CR LF that ends the last line, with no
// blank line before it. Deleting a section also removes the blank line that follows it, while
// deleting a key removes only its own line, here the LF-only one.
INSTANTIATE_TEST_SUITE_P(
    Windows, ProfileEdit,
    ::testing::Values(
        EditCase{"ReplaceKeyInAnyCase",
                 [](IProfileFiles& p, const std::string& f) { return p.writeString(f, "st_bb_names", "st_chat_log", "Parlantis"); },
                 "; Sametime server settings\r\n[Config]\r\nVPS_PORT=1533\r\n\r\n[ST_BB_NAMES]\r\nst_chat_log=Parlantis\r\n"
                 "ST_OTHER = keep\n\r\n[FileTransfer]\r\nMAX_SIZE=100"},
        EditCase{"AddKeyAfterTheSectionsLastLine",
                 [](IProfileFiles& p, const std::string& f) { return p.writeString(f, "Config", "NEW", "1"); },
                 "; Sametime server settings\r\n[Config]\r\nVPS_PORT=1533\r\nNEW=1\r\n\r\n[ST_BB_NAMES]\r\nST_CHAT_LOG=N/A\r\n"
                 "ST_OTHER = keep\n\r\n[FileTransfer]\r\nMAX_SIZE=100"},
        EditCase{"AddKeyToTheLastSectionWithoutFinalBreak",
                 [](IProfileFiles& p, const std::string& f) {
                   // MAX_SIZE=100 has no break, so a CR LF is added after it, and the new line
                   // also ends with CR LF.
                   return p.writeString(f, "FileTransfer", "VIRUS_SCAN_DLL", "filewarden.so");
                 },
                 "; Sametime server settings\r\n[Config]\r\nVPS_PORT=1533\r\n\r\n[ST_BB_NAMES]\r\nST_CHAT_LOG=N/A\r\n"
                 "ST_OTHER = keep\n\r\n[FileTransfer]\r\nMAX_SIZE=100\r\nVIRUS_SCAN_DLL=filewarden.so\r\n"},
        EditCase{"AddSectionAtTheEnd",
                 [](IProfileFiles& p, const std::string& f) { return p.writeString(f, "Chat", "CHAT_LOG_SUPPORT", "1"); },
                 kIni + "\r\n[Chat]\r\nCHAT_LOG_SUPPORT=1\r\n"},
        EditCase{"DeleteSectionWithAllItsLines",
                 [](IProfileFiles& p, const std::string& f) { return p.deleteSection(f, " st_bb_names "); },
                 "; Sametime server settings\r\n[Config]\r\nVPS_PORT=1533\r\n\r\n[FileTransfer]\r\nMAX_SIZE=100"},
        EditCase{"DeleteLastSection",
                 [](IProfileFiles& p, const std::string& f) { return p.deleteSection(f, "FileTransfer"); },
                 "; Sametime server settings\r\n[Config]\r\nVPS_PORT=1533\r\n\r\n[ST_BB_NAMES]\r\nST_CHAT_LOG=N/A\r\n"
                 "ST_OTHER = keep\n\r\n"},
        EditCase{"DeleteKeyWithBlanksAroundIt",
                 [](IProfileFiles& p, const std::string& f) { return p.deleteKey(f, "ST_BB_NAMES", "st_other"); },
                 "; Sametime server settings\r\n[Config]\r\nVPS_PORT=1533\r\n\r\n[ST_BB_NAMES]\r\nST_CHAT_LOG=N/A\r\n"
                 "\r\n[FileTransfer]\r\nMAX_SIZE=100"},
        EditCase{"NothingToDeleteLeavesTheFile",
                 [](IProfileFiles& p, const std::string& f) {
                   // Every call must return 0, so a sum of 0 checks all three at once. None of
                   // them may change a byte of the file.
                   return p.deleteSection(f, "Chat") + p.deleteKey(f, "Config", "MISSING") + p.deleteKey(f, "Nope", "X");
                 },
                 kIni},
        EditCase{"SameValueAgainLeavesTheFile",
                 [](IProfileFiles& p, const std::string& f) { return p.writeString(f, "Config", "VPS_PORT", "1533"); },
                 kIni}),
    [](const ::testing::TestParamInfo<EditCase>& p) { return std::string(p.param.pName); });

TEST(ProfileFiles, ReadsValuesTrimmedAndDefaultsForMissingOnes) {
  testsupport::TempDir dir;
  const std::string sFile = dir / "sametime.ini";
  writeFile(sFile, kIni);
  FileProfiles profiles(posixFileSystem());
  EXPECT_EQ(profiles.readString(sFile, "st_bb_names", "ST_OTHER", "-"), "keep");
  EXPECT_EQ(profiles.readString(sFile, "FileTransfer", "MAX_SIZE", "-"), "100");
  // ST_CHAT_LOG exists only under ST_BB_NAMES, so the lookup in Config falls back to the default.
  EXPECT_EQ(profiles.readString(sFile, "Config", "ST_CHAT_LOG", "-"), "-") << "keys belong to their section";
  EXPECT_EQ(profiles.readString(dir / "missing.ini", "Config", "VPS_PORT", "none"), "none");
}

TEST(ProfileFiles, WritingToAMissingFileCreatesItAndDeletingCreatesNothing) {
  testsupport::TempDir dir;
  FileProfiles profiles(posixFileSystem());
  // Deleting from a missing file succeeds with nothing to do and must not create the file.
  EXPECT_EQ(profiles.deleteSection(dir / "a.ini", "Chat"), 0);
  EXPECT_FALSE(testsupport::fileExists(dir / "a.ini"));
  EXPECT_EQ(profiles.writeString(dir / "a.ini", "Chat", "CHAT_LOG_SUPPORT", "1"), 0);
  // A created file holds only the section header and the key, each ending in CR LF.
  EXPECT_EQ(readFile(dir / "a.ini"), "[Chat]\r\nCHAT_LOG_SUPPORT=1\r\n");
}

TEST(ProfileFiles, RefusesNamesThatWouldBreakTheFile) {
  testsupport::TempDir dir;
  FileProfiles profiles(posixFileSystem());
  // Refused inputs are an empty section, '=' in a key, ']' in a section name and a line break in a
  // value; each could forge another line or section. Every one fails with EINVAL before any file
  // exists.
  EXPECT_EQ(profiles.writeString(dir / "a.ini", "", "K", "v"), EINVAL);
  EXPECT_EQ(profiles.writeString(dir / "a.ini", "S", "K=1", "v"), EINVAL);
  EXPECT_EQ(profiles.writeString(dir / "a.ini", "S]x", "K", "v"), EINVAL);
  EXPECT_EQ(profiles.writeString(dir / "a.ini", "S", "K", "v\r\n[Evil]"), EINVAL);
  EXPECT_FALSE(testsupport::fileExists(dir / "a.ini"));
}

TEST(ProfileFiles, AFailingWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
  testsupport::TempDir dir;
  const std::string sFile = dir / "sametime.ini";
  writeFile(sFile, kIni);
  for (FileOp op : {FileOp::Open, FileOp::Write, FileOp::Close, FileOp::Rename}) {
    FaultInjectingFileSystem files(posixFileSystem());
    // A fresh wrapper in each round fails the first call of one kind, so open, write, close and
    // rename are each tried on their own.
    files.failCall(op, 1, ENOSPC);
    FileProfiles profiles(files);
    EXPECT_EQ(profiles.writeString(sFile, "Chat", "CHAT_LOG_SUPPORT", "1"), ENOSPC);
    EXPECT_EQ(readFile(sFile), kIni);
    int nEntries = 0;
    // Only the profile file may remain; a second entry is left over from the failed rewrite.
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++nEntries;
    EXPECT_EQ(nEntries, 1) << "a temporary file was left behind";
  }
}

}  // namespace
}  // namespace win
