/*
 * Checks the program runner against shell scripts written into temporary folders. Arguments must
 * arrive as separate, unaltered entries, and a time limit must end a hung program. Bare names must
 * resolve through the system folder and PATH but not the current folder. Programs that cannot
 * start must come back as NotStarted with an errno. The fixture points MACHINE_DIR at a fresh
 * temporary machine for each test and puts the old value back afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "TestSupport.h"
#include "win/ProgramRunner.h"

namespace win {
namespace {

using namespace std::chrono_literals;

// Adds a shebang line so the file can be run directly, then makes it executable for everyone with
// mode 0755.
void writeScript(const std::string& sPath, const std::string& sBody) {
  testsupport::writeFile(sPath, "#!/bin/sh\n" + sBody);
  ::chmod(sPath.c_str(), 0755);
}

// MACHINE_DIR set to a temporary machine for one test, restored after it.
class ProgramRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* p = std::getenv("MACHINE_DIR");
    // Recording whether the variable existed at all lets TearDown tell an unset variable apart
    // from one set to the empty string.
    m_sOld = p ? p : "";
    m_bHadOld = p != nullptr;
    ::setenv("MACHINE_DIR", m_machine.path().c_str(), 1);
  }
  void TearDown() override {
    if (m_bHadOld) ::setenv("MACHINE_DIR", m_sOld.c_str(), 1);
    else ::unsetenv("MACHINE_DIR");
  }
  testsupport::TempDir m_machine;
  std::string m_sOld;
  bool m_bHadOld = false;
};

TEST_F(ProgramRunnerTest, ArgumentsReachTheProgramWholeWithoutAShell) {
  testsupport::TempDir dir;
  const std::string sOut = dir / "args.txt";
  // The script wraps each argument it receives in angle brackets, so a split or merged argument
  // shows in the file. It exits with 7 to check that the exit code is passed back.
  writeScript(dir / "show", "for a in \"$@\"; do printf '<%s>' \"$a\"; done > \"$OUT\"\nexit 7\n");
  ::setenv("OUT", sOut.c_str(), 1);
  // The path holds quotes, a semicolon and a command substitution that a shell would act on. It
  // must arrive as one argument, and the marker file must never appear.
  const std::string sTricky = dir / "Lotus Domino/\"; touch pwned; \"$(id).so";
  ProgramRun r = programRunner().runAndWait({dir / "show", "/s", sTricky}, 10s);
  ::unsetenv("OUT");
  EXPECT_EQ(r.eOutcome, ProgramRun::Outcome::Exited);
  EXPECT_EQ(r.nExitCode, 7);
  EXPECT_EQ(testsupport::readFile(sOut), "</s><" + sTricky + ">");
  EXPECT_FALSE(testsupport::fileExists(dir / "pwned"));
}

TEST_F(ProgramRunnerTest, AProgramPastItsTimeLimitIsKilledAndCountsAsTimedOut) {
  testsupport::TempDir dir;
  // The shell waits on a background 30-second sleep. Returning in under five seconds shows the run
  // was ended at the 300 ms limit rather than waited out.
  writeScript(dir / "hang", "sleep 30 &\nwait\n");
  const auto t0 = std::chrono::steady_clock::now();
  ProgramRun r = programRunner().runAndWait({dir / "hang"}, 300ms);
  EXPECT_EQ(r.eOutcome, ProgramRun::Outcome::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST_F(ProgramRunnerTest, BareNamesAreFoundInTheSystemFolderButNeverInTheCurrentFolder) {
  testsupport::TempDir dir;
  ::mkdir(systemFolder().c_str(), 0755);
  writeScript(systemFolder() + "/regsvr32-test", "exit 0\n");
  EXPECT_EQ(findProgram("regsvr32-test"), systemFolder() + "/regsvr32-test");
  EXPECT_EQ(programRunner().runAndWait({"regsvr32-test"}, 10s).nExitCode, 0);

  writeScript(dir / "planted-tool", "exit 0\n");
  const std::string sOldCwd = std::filesystem::current_path();
  // The working folder is restored straight after the run, before any check, so later tests start
  // from the usual folder.
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(findProgram("planted-tool"), "");
  ProgramRun r = programRunner().runAndWait({"planted-tool"}, 10s);
  std::filesystem::current_path(sOldCwd);
  EXPECT_EQ(r.eOutcome, ProgramRun::Outcome::NotStarted);
  EXPECT_EQ(r.nErrno, ENOENT);
  EXPECT_EQ(findProgram("sh").empty(), false) << "PATH is searched";
}

TEST_F(ProgramRunnerTest, AProgramThatCannotStartIsReportedAsNotStarted) {
  testsupport::TempDir dir;
  // Executable but plain text with no shebang line, so it cannot be executed and the run reports a
  // nonzero errno.
  testsupport::writeFile(dir / "not-a-program", "plain text");
  ::chmod((dir / "not-a-program").c_str(), 0755);
  ProgramRun r = programRunner().runAndWait({dir / "not-a-program"}, 10s);
  EXPECT_EQ(r.eOutcome, ProgramRun::Outcome::NotStarted);
  EXPECT_NE(r.nErrno, 0);
  EXPECT_EQ(programRunner().runAndWait({dir / "missing"}, 10s).eOutcome, ProgramRun::Outcome::NotStarted);
}

}  // namespace
}  // namespace win
