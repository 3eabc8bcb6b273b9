// The built filewarden.so, loaded with dlopen in a child process per
// configuration, as the host loads it; the settings come from the
// registry file of the test's own machine folder.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "RowName.h"
#include "TestSupport.h"
#include "XmlDoc.h"
#include "UploadFolder.h"
#include "stdda_ft.h"
#include "win/DebugOutput.h"
#include "win/Registry.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// The key init() opens is kSettingsKey inside the library; values written under any other key
// would leave every reader tracing its open error.
constexpr const char* kKey = "Software\\Parlantis\\Server";

using HostRun = testsupport::ChildRun;  // report: "init-result version scan-result"

// Loads the library in a child process with MACHINE_DIR and DEBUG_OUTPUT set,
// initialises it, scans REQUEST, terminates it, and reports the results.
HostRun scanInChild(const std::string& sMachineDir, const std::string& sDebugFile, const FtScanRequest& request) {
  // Each call runs in its own child process, so every configuration loads the library and its
  // process-wide plug-in afresh and the environment set here stays in that child. The string the
  // lambda returns is the report the tests compare; exit codes 10 and 11 tell a failed load from a
  // missing export.
  return testsupport::runInChild([&]() -> std::string {
    ::setenv("MACHINE_DIR", sMachineDir.c_str(), 1);
    ::setenv("DEBUG_OUTPUT", sDebugFile.c_str(), 1);
    // RTLD_NOW binds every symbol at load time, so an unresolved one fails here with exit 10
    // instead of during a later call; RTLD_LOCAL keeps the library's symbols out of the global
    // scope.
    void* h = ::dlopen(FILEWARDEN_SO, RTLD_NOW | RTLD_LOCAL);
    if (!h) ::_exit(10);
    auto pInit = reinterpret_cast<PFN_stDdaFtInit>(::dlsym(h, "stDdaFtInit"));
    auto pScan = reinterpret_cast<PFN_stDdaFtScanFile>(::dlsym(h, "stDdaFtScanFile"));
    auto pTerm = reinterpret_cast<PFN_stDdaFtTerminate>(::dlsym(h, "stDdaFtTerminate"));
    // _exit leaves the child without running its exit handlers; any non-zero exit fails the
    // ASSERT_EQ on nExit.
    if (!pInit || !pScan || !pTerm) ::_exit(11);
    // Offered as 14 so the reported version can only read 12 if init() wrote it back, while the
    // trace line echoing the offer reads 14.
    std::uint32_t nVersion = 14;
    const std::int32_t nInit = pInit(&nVersion);
    const std::int32_t nScan = pScan(&request);
    pTerm();
    ::dlclose(h);
    // For example "0 12 0" is init() returning 0, the version answered as 12 and a scan that
    // copied; the rows below expect 3 for a disabled scan and 1 for a failed copy.
    return std::to_string(nInit) + " " + std::to_string(nVersion) + " " + std::to_string(nScan);
  });
}

// Each test gets its own temporary folder holding machine/registry.reg, logs and files, plus an
// upload folder for the files the host would scan.
class FilewardenAbiTest : public ::testing::Test {
 public:
  // dir and m_diag are declared before m_registry and are therefore built first; moving m_registry
  // above them would hand it unconstructed members.
  FilewardenAbiTest() : m_registry(dir / "machine/registry.reg", m_diag) {
    // The folders must exist: configureEnabled points the settings at them, and filesIn iterates
    // them, which throws for a missing folder.
    fs::create_directories(dir / "logs");
    fs::create_directories(dir / "files");
  }
  void setDword(const char* p, std::uint32_t n) { m_registry.setValue(kKey, win::RegValue::dword(p, n)); }
  void setText(const char* p, const std::string& s) { m_registry.setValue(kKey, win::RegValue::text(p, s)); }
  void configureEnabled() {
    setText("LogFileFolderPath", dir / "logs");
    setText("FileTransferFolderPath", dir / "files");
    setDword("FileTransferEnabled", 1);
  }
  // Size 11 and session 77 reappear in the log, and the apostrophe in the receiver's name
  // exercises the escaping of XML attributes.
  HostRun scan(const std::string& sPath) {
    FtScanRequest r{};
    std::snprintf(r.path, sizeof r.path, "%s", sPath.c_str());
    std::snprintf(r.sender, sizeof r.sender, "%s", "CN=Alice Meyer/O=Acme");
    std::snprintf(r.receiver, sizeof r.receiver, "%s", "CN=Bob O'Hara/O=Acme");
    r.size = 11;
    r.session = 77;
    // The debug file lies in dir, so debugLines can read what the child traced after it has
    // exited.
    return scanInChild(dir / "machine", dir / "debug.txt", r);
  }
  std::vector<std::string> filesIn(const std::string& sFolder) const {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir / sFolder)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }
  // The debugger output, one string per line, with every GUID as "GUID".
  std::vector<std::string> debugLines() const {
    // Splits on '\n'; any text after the last newline is not returned, so only terminated lines
    // count.
    std::vector<std::string> v;
    std::string sText = testsupport::readFile(dir / "debug.txt");
    std::size_t nFrom = 0;
    for (std::size_t n = sText.find('\n'); n != std::string::npos; n = sText.find('\n', nFrom)) {
      v.push_back(testsupport::maskGuids(sText.substr(nFrom, n - nFrom)));
      nFrom = n + 1;
    }
    return v;
  }

  testsupport::TempDir dir;
  filewarden::test::UploadFolder upload;
  win::CapturingDebugOutput m_diag;
  win::FileRegistry m_registry;
};

TEST_F(FilewardenAbiTest, AnEnabledPluginLogsAndCopiesTheTransfer) {
  configureEnabled();
  const std::string sSource = upload.put("budget 2027.ods", "spreadsheet");
  const HostRun run = scan(sSource);
  ASSERT_EQ(run.nExit, 0);
  EXPECT_EQ(run.sReport, "0 12 0");

  const std::vector<std::string> vLogs = filesIn("logs");
  const std::vector<std::string> vCopies = filesIn("files");
  ASSERT_EQ(vLogs.size(), 1u);
  ASSERT_EQ(vCopies.size(), 1u);
  // Real GUIDs: the log and the copy carry the same one.
  const std::string sGuid = vCopies[0].substr(5, 36);
  // The GUID is taken as the 36 characters after "prl5_" in the copy's name; this check reports a
  // name of any other form, and the log's name must carry the same GUID.
  EXPECT_TRUE(testsupport::hasShape(vCopies[0], "prl5_" + std::string(testsupport::kGuidShape) + ".bin")) << vCopies[0];
  EXPECT_EQ(vLogs[0], "prl5_" + sGuid + "_file.xml");
  EXPECT_EQ(testsupport::readFile(dir / ("files/" + vCopies[0])), "spreadsheet");

  const std::string sLog = testsupport::readFile(dir / ("logs/" + vLogs[0]));
  EXPECT_TRUE(testsupport::isWellFormedXml(sLog)) << sLog;
  EXPECT_NE(sLog.find("<ibm:file guid=\"" + sGuid + "\" session=\"77\" part=\"0\" />\r\n"), std::string::npos);
  // name holds the path after the upload prefix, and file holds the full path of the copy.
  EXPECT_NE(sLog.find("<filetransfer name=\"budget 2027.ods\" file=\"" + (dir / ("files/" + vCopies[0])) +
                      "\" size=\"11\" />\r\n"),
            std::string::npos)
      << sLog;

  const std::string sK = std::string("->") + kKey + "\\";
  // The complete trace in order: init()'s banner and the offered 14, each reader's enter, value
  // and leave lines, the scan with masked GUIDs, then terminate's lines. Any extra or missing line
  // fails the match.
  EXPECT_THAT(debugLines(),
              ElementsAre("------------[Velkora Parlantis 5.6.5 File Logging startup]------------", "+stDdaFtInit()",
                          "->Sametime  SPI prVersion: 14", "->Parlantis SPI prVersion: 12",
                          "..+getLogFileFolderPath()", sK + "LogFileFolderPath = '" + (dir / "logs") + "'",
                          "..-getLogFileFolderPath()", "..+getFileTransferFolderPath()",
                          sK + "FileTransferFolderPath = '" + (dir / "files") + "'", "..-getFileTransferFolderPath()",
                          "..+getFileTransferEnabled()", sK + "FileTransferEnabled = 1", "..-getFileTransferEnabled()",
                          "-stDdaFtInit()", "+stDdaFtScanFile()",
                          "->Successfully wrote log file '" + (dir / "logs/prl5_GUID_file.xml") + "'",
                          "->Successfully copied '" + sSource + "' to '" + (dir / "files/prl5_GUID.bin") + "'",
                          "-stDdaFtScanFile(0)", "..+stDdaFtTerminate()",
                          "------------[Velkora Parlantis File Logging shutdown]------------", "..-stDdaFtTerminate()"));
}

// One row: how to set the registry up, the expected report, and how many files end up in logs and
// in files.
struct ConfigurationCase {
  const char* pName;
  void (*setup)(FilewardenAbiTest&);
  std::string sReport;
  std::size_t nLogs;
  std::size_t nCopies;
};

class Configuration : public FilewardenAbiTest, public ::testing::WithParamInterface<ConfigurationCase> {};

TEST_P(Configuration, LeadsToItsResult) {
  const ConfigurationCase& c = GetParam();
  c.setup(*this);
  const HostRun run = scan(upload.put("notes.txt", "hello world"));
  ASSERT_EQ(run.nExit, 0);
  EXPECT_EQ(run.sReport, c.sReport);
  EXPECT_EQ(filesIn("logs").size(), c.nLogs);
  EXPECT_EQ(filesIn("files").size(), c.nCopies);
}

// "enabled" copies; "flag 0" and a missing key both leave logging off, so scanFile returns 3
// before writing anything. A copy folder that was never created still gets its log, but the copy
// fails with 1.
INSTANTIATE_TEST_SUITE_P(
    Settings, Configuration,
    ::testing::Values(ConfigurationCase{"enabled", [](FilewardenAbiTest& fixture) { fixture.configureEnabled(); }, "0 12 0", 1, 1},
                      ConfigurationCase{"flag 0",
                                        [](FilewardenAbiTest& fixture) {
                                          fixture.configureEnabled();
                                          fixture.setDword("FileTransferEnabled", 0);
                                        },
                                        "0 12 3", 0, 0},
                      ConfigurationCase{"no settings key", [](FilewardenAbiTest&) {}, "0 12 3", 0, 0},
                      ConfigurationCase{"file-transfer folder missing",
                                        [](FilewardenAbiTest& fixture) {
                                          fixture.configureEnabled();
                                          // "nowhere" is never created, so the log folder works
                                          // while the copy has no folder to land in.
                                          fixture.setText("FileTransferFolderPath", fixture.dir / "nowhere");
                                        },
                                        "0 12 1", 1, 0}),
    testsupport::RowName());

// Everything but the three entry points stays inside the library.
TEST(FilewardenExports, OnlyTheThreeEntryPointsAreExported) {
  // exportedSymbols must list exactly these three names in this order, so any other visible symbol
  // fails the test.
  EXPECT_THAT(testsupport::exportedSymbols(FILEWARDEN_SO), ElementsAre("stDdaFtInit", "stDdaFtScanFile", "stDdaFtTerminate"));
}

}  // namespace
