// The reg command's operations on an in-memory registry and a file layer
// that can fail, without a process in between (RegistryTest runs the
// command itself).
#include "win/RegTool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>

#include "FaultInjectingFileSystem.h"
#include "RowName.h"
#include "TestSupport.h"

namespace win {
namespace {

class RegToolTest : public ::testing::Test {
 protected:
  // Every test starts with the same two values under Software\Test. The query test expects them
  // back in this insertion order.
  RegToolTest() {
    m_registry.setValue("Software\\Test", RegValue::text("Name", "text"));
    m_registry.setValue("Software\\Test", RegValue::dword("Count", 42));
  }
  // Each call refills stdin with the given answers and builds a tool over the fixture's shared
  // registry, file layer and streams. Output from earlier calls stays in m_out unless a test
  // clears it.
  RegTool tool(const std::string& sAnswers = "") {
    m_in.str(sAnswers);
    return RegTool(m_registry, m_files, m_out, m_err, m_in);
  }
  static RegOptions options(std::vector<std::string> vPositional) {
    RegOptions o;
    o.vPositional = std::move(vPositional);
    return o;
  }

  testsupport::MemoryRegistry m_registry;
  FaultInjectingFileSystem m_files{posixFileSystem()};
  std::ostringstream m_out, m_err;
  std::istringstream m_in;
  testsupport::TempDir m_dir;
};

TEST_F(RegToolTest, QueryPrintsTheKeyAndItsValuesInTheWindowsLayout) {
  // 42 is printed as 0x2a. Each value line is indented four spaces, with four spaces between the
  // name, the type and the data.
  EXPECT_EQ(tool().query(options({"HKLM\\Software\\Test"}), "Software\\Test"), 0);
  EXPECT_EQ(m_out.str(),
            "\nHKEY_LOCAL_MACHINE\\Software\\Test\n"
            "    Name    REG_SZ    text\n"
            "    Count    REG_DWORD    0x2a\n\n");
  EXPECT_EQ(m_err.str(), "");
}

TEST_F(RegToolTest, ADeleteAnsweredNoKeepsTheValueAndYesRemovesIt) {
  RegOptions o = options({"HKLM\\Software\\Test"});
  o.sValue = "Count";
  // Any answer but yes cancels: the command returns 1, prints the cancel message after the
  // question, and the value survives.
  EXPECT_EQ(tool("no\n").remove(o, "Software\\Test"), 1);
  EXPECT_EQ(m_out.str(), "Delete the registry value Count (Yes/No)? The operation was cancelled by the user.\n");
  EXPECT_NE(m_registry.openKey("Software\\Test")->find("Count"), nullptr);
  m_out.str("");
  EXPECT_EQ(tool("yes\n").remove(o, "Software\\Test"), 0);
  EXPECT_EQ(m_registry.openKey("Software\\Test")->find("Count"), nullptr);
}

// An export that fails at any step says why on standard error and leaves
// no file under the name: complete or not at all.
class FailedExport : public RegToolTest, public ::testing::WithParamInterface<FileOp> {};

TEST_P(FailedExport, ReportsTheSystemErrorAndLeavesNoFile) {
  const std::string sFile = m_dir / "out.reg";
  // Makes the chosen step of the export fail with ENOSPC. bForce skips the overwrite question, so
  // nothing is expected on standard output.
  m_files.failCall(GetParam(), 1, ENOSPC);
  RegOptions o = options({"HKLM\\Software\\Test", sFile});
  o.bForce = true;
  EXPECT_EQ(tool().exportKey(o, "Software\\Test"), 1);
  EXPECT_EQ(m_err.str(), "ERROR: No space left on device: " + sFile + "\n");
  EXPECT_EQ(m_out.str(), "");
  EXPECT_FALSE(std::filesystem::exists(sFile));

  // With the faults cleared, the same options succeed, so the failed attempt left nothing behind
  // that blocks a later export. The value 42 appears as dword:0000002a.
  m_files.clearFaults();
  m_err.str("");
  EXPECT_EQ(tool().exportKey(o, "Software\\Test"), 0) << m_err.str();
  EXPECT_NE(testsupport::readFile(sFile).find("\"Count\"=dword:0000002a"), std::string::npos);
}

// Runs the test once for each file step, with each instance named after its step.
INSTANTIATE_TEST_SUITE_P(EveryStep, FailedExport,
                         ::testing::Values(FileOp::Open, FileOp::Write, FileOp::Sync, FileOp::Close),
                         testsupport::FileOpName());

}  // namespace
}  // namespace win
