// The service-manager stand-in with real service processes, and the sc
// command end to end.
#include "win/ServiceManager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "TestSupport.h"
#include "win/SystemMessages.h"
#include "win/DebugOutput.h"
#include "win/Registry.h"

namespace win {
namespace {

// Each test gets a fresh temporary directory holding a file-backed registry and a service manager
// whose per-service files live under its services subdirectory. The members are declared in
// dependency order, so the directory exists before the registry and manager are built from paths
// inside it.
class ServiceManagerTest : public ::testing::Test {
 protected:
  // Only names that add registered successfully are in m_vStarted. A service without a readable
  // record, or with a pid of zero, is skipped.
  void TearDown() override {
    // Every service process a test left running goes down with it.
    for (const std::string& sName : m_vStarted) {
      std::ifstream in(m_manager.recordPath(sName));
      long nPid = 0;
      // A negative pid makes kill signal the whole process group, so helpers the service spawned
      // die with it as well.
      if (in >> nPid && nPid > 0) ::kill(static_cast<pid_t>(-nPid), SIGKILL);
    }
  }
  // A failed ASSERT returns from this helper only, before push_back, so a name is tracked for
  // TearDown only when its creation succeeded.
  void add(const std::string& sName, const std::string& sCommand, std::uint32_t nStart = SERVICE_DEMAND_START) {
    ServiceConfig config;
    config.sName = sName;
    config.sImagePath = sCommand;
    config.nStartType = nStart;
    ASSERT_EQ(m_manager.createService(config), 0u);
    m_vStarted.push_back(sName);
  }
  // Any failed query yields 0, which is not one of the states the tests compare against, so a
  // missing service never matches a wanted state.
  std::uint32_t state(const std::string& sName) {
    ServiceStatus status;
    return m_manager.queryStatus(sName, status) == 0 ? status.nState : 0;
  }
  // Polls every 20 ms against a steady_clock deadline five seconds out, so wall-clock changes do
  // not shorten or stretch the wait, and a state that never comes fails the test instead of
  // hanging it.
  bool waitFor(const std::string& sName, std::uint32_t nState) {
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < tEnd) {
      if (state(sName) == nState) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  testsupport::TempDir m_dir;
  CapturingDebugOutput m_diag;
  FileRegistry m_registry{m_dir / "registry.reg", m_diag};
  // The manager keeps registrations in the registry and each service's pid record and output log
  // as files under services.
  MachineServiceManager m_manager{m_registry, m_dir / "services"};
  std::vector<std::string> m_vStarted;
};

TEST_F(ServiceManagerTest, StartRunStopWithTheWindowsCodes) {
  add("ST Chat Logging", "/bin/sleep 60");
  // Lookup by a differently cased name must find the just-created record.
  EXPECT_EQ(state("st chat logging"), SERVICE_STOPPED) << "names compared without case";
  ASSERT_EQ(m_manager.startService("ST Chat Logging"), 0u);
  ServiceStatus status;
  ASSERT_EQ(m_manager.queryStatus("ST Chat Logging", status), 0u);
  EXPECT_EQ(status.nState, SERVICE_RUNNING);
  ASSERT_GT(status.nProcessId, 0u);
  // getpgid equal to the pid means the service leads its own group, which is what lets a stop and
  // TearDown signal -pid.
  EXPECT_EQ(::getpgid(static_cast<pid_t>(status.nProcessId)), static_cast<pid_t>(status.nProcessId))
      << "the service leads a process group of its own";
  EXPECT_EQ(m_manager.startService("ST Chat Logging"), ERROR_SERVICE_ALREADY_RUNNING);
  EXPECT_EQ(m_manager.startService("st chat LOGGING"), ERROR_SERVICE_ALREADY_RUNNING) << "one record, any case";

  ServiceStatus stopped;
  ASSERT_EQ(m_manager.controlStop("ST Chat Logging", stopped), 0u);
  // controlStop returns before the process has exited, so the status it fills still reads pending.
  // The final state has to be polled.
  EXPECT_EQ(stopped.nState, SERVICE_STOP_PENDING);
  ASSERT_TRUE(waitFor("ST Chat Logging", SERVICE_STOPPED));
  EXPECT_EQ(m_manager.controlStop("ST Chat Logging", stopped), ERROR_SERVICE_NOT_ACTIVE);
  // And it starts again.
  ASSERT_EQ(m_manager.startService("ST Chat Logging"), 0u);
  EXPECT_EQ(state("ST Chat Logging"), SERVICE_RUNNING);
}

TEST_F(ServiceManagerTest, RegistrationLivesInTheRegistry) {
  // The program path is quoted because it contains a space, and -service is a separate argument.
  add("ST File Transfer", "\"/opt/st/bin/st ft\" -service");
  const std::optional<RegKey> key = m_registry.openKey("SYSTEM\\CurrentControlSet\\Services\\ST File Transfer");
  ASSERT_TRUE(key);
  ASSERT_NE(key->find("ImagePath"), nullptr);
  EXPECT_EQ(key->find("ImagePath")->nType, REG_EXPAND_SZ);
  ServiceConfig config;
  // Queried under a different case, the config still reports the name as it was registered.
  ASSERT_EQ(m_manager.queryConfig("st file transfer", config), 0u);
  EXPECT_EQ(config.sName, "ST File Transfer");
  EXPECT_EQ(config.sImagePath, "\"/opt/st/bin/st ft\" -service");
  EXPECT_EQ(splitCommandLine(config.sImagePath), (std::vector<std::string>{"/opt/st/bin/st ft", "-service"}));
  ServiceConfig again = config;
  EXPECT_EQ(m_manager.createService(again), ERROR_SERVICE_EXISTS);
  // A key without ImagePath is no service.
  m_registry.setValue("SYSTEM\\CurrentControlSet\\Services\\Half", RegValue::dword("Start", 3));
  EXPECT_EQ(m_manager.queryConfig("Half", config), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceManagerTest, ErrorsOfTheManager) {
  ServiceStatus status;
  ServiceConfig config;
  EXPECT_EQ(m_manager.queryStatus("missing", status), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(m_manager.startService("missing"), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(m_manager.controlStop("missing", status), ERROR_SERVICE_DOES_NOT_EXIST);
  // Rejected names are the empty name, one containing a backslash (a registry key separator), and
  // ones with a parent-directory step.
  for (const char* pBad : {"", "a\\b", "../x", ".."}) EXPECT_EQ(m_manager.queryConfig(pBad, config), ERROR_INVALID_NAME) << pBad;
  config.sName = "empty";
  config.sImagePath = "  ";
  // 87 is the Windows invalid-parameter code, which a blank image path produces.
  EXPECT_EQ(m_manager.createService(config), 87u);

  add("disabled", "/bin/sleep 60", SERVICE_DISABLED);
  EXPECT_EQ(m_manager.startService("disabled"), ERROR_SERVICE_DISABLED);
  add("nofile", "/nonexistent/program --x");
  EXPECT_EQ(m_manager.startService("nofile"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(state("nofile"), SERVICE_STOPPED);
  // Registration does not look at the file; it is written afterwards without execute permission,
  // so only the start fails, with access denied.
  add("notexec", m_dir / "plain.txt");
  testsupport::writeFile(m_dir / "plain.txt", "no program\n");
  EXPECT_EQ(m_manager.startService("notexec"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(systemMessageText(ERROR_SERVICE_DISABLED).substr(0, 30), "The service cannot be started,");
}

TEST_F(ServiceManagerTest, AServiceThatEndsByItselfIsStoppedAndAReusedPidIsNotTaken) {
  add("brief", "/bin/true");
  ASSERT_EQ(m_manager.startService("brief"), 0u);
  ASSERT_TRUE(waitFor("brief", SERVICE_STOPPED)) << "a process that ended (even unreaped) is stopped";

  // A record naming a live process that is not the service (this test's
  // own pid, with another start time) reads as stopped.
  add("stale", "/bin/sleep 60");
  { std::ofstream(m_manager.recordPath("stale")) << ::getpid() << " 1 0\n"; }
  // The pid is alive but the recorded start time of 1 does not match it, so the record is ignored.
  EXPECT_EQ(state("stale"), SERVICE_STOPPED);
  ASSERT_EQ(m_manager.startService("stale"), 0u) << "a stale record does not block a start";
  EXPECT_EQ(state("stale"), SERVICE_RUNNING);
}

TEST_F(ServiceManagerTest, StopSignalsTheWholeProcessGroupAndLogsTheOutput) {
  const std::string sChildPid = m_dir / "child.pid";
  // The shell prints one line, puts sleep in the background in the same process group, writes its
  // pid to the file and waits on it.
  add("tree", "/bin/sh -c \"echo started; sleep 60 & echo $! > '" + sChildPid + "'; wait\"");
  ASSERT_EQ(m_manager.startService("tree"), 0u);
  // Waits up to 250 × 20 ms, five seconds, for the helper's pid file to be written.
  for (int i = 0; i < 250 && testsupport::readFile(sChildPid).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const pid_t pidChild = std::stoi(testsupport::readFile(sChildPid));
  ServiceStatus status;
  ASSERT_EQ(m_manager.controlStop("tree", status), 0u);
  ASSERT_TRUE(waitFor("tree", SERVICE_STOPPED));
  bool bChildGone = false;
  for (int i = 0; i < 250 && !bChildGone; ++i) {
    std::string sStat = testsupport::readFile("/proc/" + std::to_string(pidChild) + "/stat");
    // An empty /proc stat means the process is gone. The state letter after the closing
    // parenthesis being Z means it has exited but is not yet reaped, and both count as ended.
    bChildGone = sStat.empty() || sStat.find(") Z") != std::string::npos;
    if (!bChildGone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(bChildGone) << "the service's helper process stops with it";
  // The service's standard output lands in services/<name>.log.
  EXPECT_EQ(testsupport::readFile(m_dir / "services/tree.log"), "started\n");
}

// Runs sc with MACHINE_DIR set; returns its exit status and output.
std::pair<int, std::string> sc(const std::string& sMachine, const std::string& sArgs) {
  // MACHINE_DIR points sc at the test's machine directory. SC_EXE is spliced in as a string
  // literal. 2>&1 folds error text into the captured output.
  const testsupport::CommandRun r =
      testsupport::runCommand("MACHINE_DIR='" + sMachine + "' '" SC_EXE "' " + sArgs + " 2>&1");
  return {r.nExit, r.sOut};
}

TEST(ScCommand, CreateQueryStartStopLikeTheWindowsOne) {
  testsupport::TempDir machine;
  // sc syntax keeps the equals sign on the option word and the value as the next argument.
  auto [nCreate, sCreate] = sc(machine.path(), "create \"ST Chat Logging\" binPath= \"/bin/sleep 60\" DisplayName= \"Chat\"");
  EXPECT_EQ(nCreate, 0);
  EXPECT_EQ(sCreate, "[SC] CreateService SUCCESS\n");
  auto [nQuery, sQuery] = sc(machine.path(), "query \"ST Chat Logging\"");
  EXPECT_EQ(nQuery, 0);
  EXPECT_NE(sQuery.find("SERVICE_NAME: ST Chat Logging\n"), std::string::npos) << sQuery;
  EXPECT_NE(sQuery.find("STATE              : 1  STOPPED"), std::string::npos) << sQuery;
  // The service outlives the sc process that started it.
  auto [nStart, sStart] = sc(machine.path(), "start \"ST Chat Logging\"");
  EXPECT_EQ(nStart, 0);
  EXPECT_NE(sStart.find("STATE              : 4  RUNNING"), std::string::npos) << sStart;
  EXPECT_NE(sStart.find("PID                : "), std::string::npos);
  // A new sc process sees the running service through the files left by the previous one.
  EXPECT_NE(sc(machine.path(), "query \"ST Chat Logging\"").second.find("4  RUNNING"), std::string::npos);
  auto [nAgain, sAgain] = sc(machine.path(), "start \"ST Chat Logging\"");
  // A refused operation exits 1 and prints the code with its system message.
  EXPECT_EQ(nAgain, 1);
  EXPECT_EQ(sAgain, "[SC] StartService FAILED 1056:\n\nAn instance of the service is already running.\n\n");
  auto [nStop, sStop] = sc(machine.path(), "stop \"ST Chat Logging\"");
  EXPECT_EQ(nStop, 0);
  EXPECT_NE(sStop.find("3  STOP_PENDING"), std::string::npos) << sStop;
  auto [nMissing, sMissing] = sc(machine.path(), "query nothing");
  EXPECT_EQ(nMissing, 1);
  EXPECT_NE(sMissing.find("FAILED 1060:\n\nThe specified service does not exist as an installed service."),
            std::string::npos);
  EXPECT_EQ(sc(machine.path(), "--help").first, 0);
  // Usage errors, such as a missing binPath= or an unknown verb, exit 2 instead of 1.
  EXPECT_EQ(sc(machine.path(), "create x").first, 2) << "binPath= is required";
  EXPECT_EQ(sc(machine.path(), "bogus x").first, 2);
  // Leave nothing running.
  std::ifstream in(machine / "services/st chat logging.pid");
  long nPid = 0;
  // The pid record is named after the lowercased service name. Killing -pid takes down the
  // service's group.
  if (in >> nPid && nPid > 0) ::kill(static_cast<pid_t>(-nPid), SIGKILL);
}

}  // namespace
}  // namespace win
