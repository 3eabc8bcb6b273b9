// The built chatwarden.so, loaded with dlopen in a child process per
// configuration, as the host loads it.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "NotesStandIn.h"
#include "TestSupport.h"
#include "stdda_cl.h"
#include "win/DebugOutput.h"
#include "win/Registry.h"

namespace {

// Key the tests write settings under; each escaped pair stands for a single backslash in the key
// path.
constexpr const char* kKey = "Software\\Parlantis\\Server";

using InitOutcome = testsupport::ChildRun;  // report: "result indicator version|message|indicator message"

// Loads the library in a child process with MACHINE_DIR and DEBUG_OUTPUT set,
// initialises it with NVERSION, terminates it, and reports what it answered.
InitOutcome loadAndInitInChild(const std::string& sMachineDir, const std::string& sDebugFile, std::int32_t nVersion) {
  // runInChild runs the lambda in a separate process and returns its exit code and report; exit
  // code 10 marks a failed dlopen and 11 a missing export.
  return testsupport::runInChild([&]() -> std::string {
    ::setenv("MACHINE_DIR", sMachineDir.c_str(), 1);
    ::setenv("DEBUG_OUTPUT", sDebugFile.c_str(), 1);
    // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here with exit 10
    // rather than at the first call.
    void* h = ::dlopen(CHATWARDEN_SO, RTLD_NOW | RTLD_LOCAL);
    if (!h) ::_exit(10);
    auto pInit = reinterpret_cast<PFN_stDdaClInit>(::dlsym(h, "stDdaClInit"));
    auto pTerm = reinterpret_cast<PFN_stDdaClTerminate>(::dlsym(h, "stDdaClTerminate"));
    if (!pInit || !pTerm) ::_exit(11);
    std::int32_t nVer = nVersion, nIndicator = 0;
    std::uint32_t nInitFlags = 0;
    char aDir[ST_DDA_DIR_TYPE_SIZE] = {}, aLib[ST_DDA_LIB_VERSION_SIZE] = {}, aMsg[ST_DDA_STATUS_MSG_SIZE] = {};
    // The report starts with result, indicator and version as written back, then the init message
    // between bars.
    const std::int32_t nResult = pInit(&nVer, 0, &nInitFlags, aDir, aLib, &nIndicator, aMsg);
    std::string sReport = std::to_string(nResult) + " " + std::to_string(nIndicator) + " " + std::to_string(nVer) +
                          "|" + aMsg + "|";
    // term takes no arguments, yet the report reads nIndicator and aMsg again after it: the
    // plug-in updates them through the pointers init was given.
    pTerm();
    // An active load reports, for example, "0 1 14|...loaded and initialized.|1 ...) unloaded."
    sReport += std::to_string(nIndicator) + " " + aMsg;
    ::dlclose(h);
    return sReport;
  });
}

class AbiTest : public ::testing::Test {
 public:
  // The registry file sits in the machine folder that run passes as MACHINE_DIR; dir and m_diag
  // are declared before m_registry, so both exist when it is constructed.
  AbiTest() : m_registry(dir / "machine/registry.reg", m_diag) {}
  void setDword(const char* p, std::uint32_t n) { m_registry.setValue(kKey, win::RegValue::dword(p, n)); }
  void setText(const char* p, const std::string& s) { m_registry.setValue(kKey, win::RegValue::text(p, s)); }
  // Each call loads the library afresh in a new child, so settings written with setDword or
  // setText count from the next run on.
  InitOutcome run(std::int32_t nVersion = ST_DDA_CL_SPI_VERSION) { return loadAndInitInChild(dir / "machine", dir / "debug.txt", nVersion); }

  testsupport::TempDir dir;
  testsupport::NotesStandIn notes;
  win::CapturingDebugOutput m_diag;
  win::FileRegistry m_registry;
};

TEST_F(AbiTest, ConfigurationsLeadToTheirStates) {
  struct Case {
    const char* pName;
    void (*setup)(AbiTest&);
    std::int32_t nVersion;
    std::string sStart;   // result, indicator, answered version
    std::string sEnding;  // end of the init message
  };
  // kOld is one below the lowest SPI version the plug-in accepts, so init has to refuse it.
  constexpr std::int32_t kOurs = ST_DDA_CL_SPI_VERSION, kOld = ST_DDA_CL_MIN_SPI_VERSION - 1;
  // sStart reads result, indicator, version: "3 4 14|" is the missing log folder failing with
  // indicator 4, "1 4 13|" leaves the old host's version 13 in place, and the case offering kOurs
  // + 1 gets 14 written back.
  const Case aCases[] = {
      {"active", [](AbiTest& t) { t.setDword("LogFileEnabled", 1); t.setText("LogFileFolderPath", t.dir / "logs"); },
       kOurs, "0 1 14|", "loaded and initialized.|1 "},
      {"enabled 2 is inactive", [](AbiTest& t) { t.setDword("LogFileEnabled", 2); }, kOurs + 1, "0 1 14|",
       "loaded but inactive.|1 "},
      {"no settings key", [](AbiTest&) {}, kOurs, "0 1 14|", "loaded but inactive.|1 "},
      {"no log folder", [](AbiTest& t) { t.setDword("LogFileEnabled", 1); }, kOurs, "3 4 14|",
       "Unable to get log folder path, terminating.|1 "},
      {"host too old", [](AbiTest& t) { t.setDword("LogFileEnabled", 1); }, kOld, "1 4 13|",
       "requires SPI version 14 or higher, terminating.|1 "},
  };
  for (const auto& c : aCases) {
    SCOPED_TRACE(c.pName);
    // Deleting the key first keeps one case's settings out of the next; the "no settings key" case
    // depends on it.
    m_registry.deleteKey(kKey);
    c.setup(*this);
    const InitOutcome out = run(c.nVersion);
    // Exit 0 means the child loaded, bound both exports and returned a report.
    ASSERT_EQ(out.nExit, 0);
    EXPECT_TRUE(out.sReport.starts_with(c.sStart)) << out.sReport;
    EXPECT_NE(out.sReport.find(c.sEnding), std::string::npos) << out.sReport;
    // Every configuration, whether init succeeded or not, must end with the unload message written
    // by terminate.
    EXPECT_TRUE(out.sReport.ends_with(") unloaded.")) << out.sReport;
  }
}

TEST_F(AbiTest, LoadingWritesTheBannerWithTheHostsExecutable) {
  const InitOutcome out = run();
  ASSERT_EQ(out.nExit, 0);
  // The banner reaches debug.txt because run passes that file as DEBUG_OUTPUT.
  const std::string sDebug = testsupport::readFile(dir / "debug.txt");
  const std::string sRule(70, '=');
  // The banner names the executable that loaded the library; the expected text assumes the child
  // runs the same executable as this test process.
  const std::string sExe = std::filesystem::read_symlink("/proc/self/exe").string();
  // Exactly three LF-terminated lines: a rule of 70 '=' characters, the load line with the
  // executable path, and the rule again.
  EXPECT_EQ(sDebug, sRule + "\nVelkora Parlantis 5.6.5 loaded from " + sExe + "\n" + sRule + "\n");
}

// Everything but the sixteen entry points stays inside the library.
TEST(ChatwardenExports, OnlyTheSixteenEntryPointsAreExported) {
  // ElementsAre compares in order, so exportedSymbols has to yield the names sorted; any extra or
  // missing export fails.
  EXPECT_THAT(testsupport::exportedSymbols(CHATWARDEN_SO),
              ::testing::ElementsAre("stDdaClCleanSrvMsgs", "stDdaClInit", "stDdaClJoiningSession",
                                     "stDdaClJoiningSessionWithSrvMsg", "stDdaClLeavingSession",
                                     "stDdaClLeavingSessionWithSrvMsg", "stDdaClSessionDataMsg",
                                     "stDdaClSessionDataMsgWithSrvMsg", "stDdaClSessionEnded", "stDdaClSessionMsg",
                                     "stDdaClSessionMsgWithSrvMsg", "stDdaClSessionPolicycheckFunc",
                                     "stDdaClSessionStarted", "stDdaClSessionStartedByOrgName", "stDdaClTerminate",
                                     "stDdaClTimerEvent"));
}

}  // namespace
