// The services group over the service-manager stand-in, with real service
// processes: the buttons follow the services' states on each timer tick,
// and clicks start and stop them.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "FormRig.h"
#include "common/NTServiceControl.h"
#include "dialog/ConfigForm.h"
#include "win/ServiceManager.h"

namespace prlconfig {
namespace {

using testing::FormRig;

// A form whose services run for real under a service manager of the test's
// own; every service process still alive at the end is killed.
class ServiceRowsTest : public ::testing::Test {
 protected:
  // Each call builds a new rig, manager and form. The manager keeps its files below the rig's own
  // folder, and Form_Load must succeed before a test ticks or clicks.
  void open(std::string_view sVersion = "8.5.1") {
    m_pRig = std::make_unique<FormRig>(sVersion);
    m_pManager = std::make_unique<win::MachineServiceManager>(m_pRig->registry, m_pRig->dir / "services");
    m_pForm = std::make_unique<ConfigForm>(m_pRig->platform(m_pManager.get()));
    ASSERT_TRUE(m_pForm->Form_Load(""));
  }
  // Fixtures that never called open have no manager and nothing to kill.
  void TearDown() override {
    if (!m_pManager) return;
    for (std::string_view sName : ConfigForm::kServiceNames) {
      std::ifstream in(m_pManager->recordPath(sName));
      long nPid = 0;
      // The negated pid signals the whole process group, so children such as the loop under sh die
      // too; SIGKILL cannot be trapped, so it also ends services that ignore TERM. A missing file
      // or a value that is not a positive number is skipped.
      if (in >> nPid && nPid > 0) ::kill(static_cast<pid_t>(-nPid), SIGKILL);
    }
  }
  // sImagePath is the command line the manager runs as the service process; createService must
  // return 0.
  void registerService(std::string_view sName, const std::string& sCommand) {
    win::ServiceConfig config;
    config.sName = std::string(sName);
    config.sImagePath = sCommand;
    ASSERT_EQ(m_pManager->createService(config), 0u);
  }
  // Waits up to five seconds for the service to reach STATE.
  bool waitForState(std::string_view sName, std::uint32_t nState) {
    // Polls the manager, not the form, every 20 ms; returns false on timeout so callers can ASSERT
    // on it.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < tEnd) {
      if (QueryNTServiceState(*m_pManager, sName) == nState) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  const Control& c(Ctl ctl) { return m_pForm->control(ctl); }

  // Members are destroyed in reverse order: the form first, then the manager, then the rig whose
  // registry and folder both use.
  std::unique_ptr<FormRig> m_pRig;
  std::unique_ptr<win::MachineServiceManager> m_pManager;
  std::unique_ptr<ConfigForm> m_pForm;
};

TEST_F(ServiceRowsTest, StartSeenRunningStopSeenStopped) {
  open();
  registerService("ST Chat Logging", "/bin/sleep 60");
  // Before the first tick the buttons show what the window was created with.
  EXPECT_EQ(c(Ctl::cmdSTLogging).sCaption, "Start Service");
  // The first tick reads the registered but stopped service: enabled, caption unchanged.
  m_pForm->tmrCheckServices_Timer();
  EXPECT_TRUE(c(Ctl::cmdSTLogging).bEnabled);
  EXPECT_EQ(c(Ctl::cmdSTLogging).sCaption, "Start Service");

  m_pForm->click(Ctl::cmdSTLogging);
  // The service runs, but the caption still reflects the last tick until the next one.
  ASSERT_TRUE(waitForState("ST Chat Logging", win::SERVICE_RUNNING));
  EXPECT_EQ(c(Ctl::cmdSTLogging).sCaption, "Start Service") << "the click itself changes no caption";
  m_pForm->tmrCheckServices_Timer();
  EXPECT_EQ(c(Ctl::cmdSTLogging).sCaption, "Stop Service");

  m_pForm->click(Ctl::cmdSTLogging);
  ASSERT_TRUE(waitForState("ST Chat Logging", win::SERVICE_STOPPED));
  m_pForm->tmrCheckServices_Timer();
  EXPECT_EQ(c(Ctl::cmdSTLogging).sCaption, "Start Service");
  EXPECT_TRUE(m_pRig->messages.m_vShown.empty());
}

// Only the file transfer service exists; logging and places are not registered at all.
TEST_F(ServiceRowsTest, MissingServiceDisablesItsButtonAndKeepsTheCaption) {
  open();
  registerService("ST File Transfer", "/bin/sleep 60");
  m_pForm->tmrCheckServices_Timer();
  EXPECT_FALSE(c(Ctl::cmdSTLogging).bEnabled);
  EXPECT_EQ(c(Ctl::cmdSTLogging).sCaption, "Start Service");
  EXPECT_TRUE(c(Ctl::cmdSTFileTransfer).bEnabled);
  EXPECT_FALSE(c(Ctl::cmdSTPlaces).bEnabled);
  // For an unregistered row UpdateServiceButton returns 0 here.
  EXPECT_EQ(m_pForm->UpdateServiceButton(ConfigForm::RowChatLogging), 0u);
  // Clicking the disabled button of a missing service shows no message.
  m_pForm->click(Ctl::cmdSTLogging);
  EXPECT_TRUE(m_pRig->messages.m_vShown.empty());
}

TEST_F(ServiceRowsTest, ClickWhileStopPendingDoesNothing) {
  open();
  // A service that ignores the stop signal stays stop pending. It says when
  // it ignores it, so that the stop cannot come first.
  const std::string sReady = m_pRig->dir / "ready";
  // The shell ignores TERM, then creates the ready file and loops forever.
  registerService("ST Chat Logging", "/bin/sh -c \"trap '' TERM; : > '" + sReady + "'; while :; do sleep 1; done\"");
  m_pForm->click(Ctl::cmdSTLogging);
  ASSERT_TRUE(waitForState("ST Chat Logging", win::SERVICE_RUNNING));
  // Up to 250 polls of 20 ms, five seconds, the same limit as waitForState.
  for (int i = 0; i < 250 && !testsupport::fileExists(sReady); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(testsupport::fileExists(sReady));
  // This tick turns the caption to Stop Service, so the next click asks for a stop.
  m_pForm->tmrCheckServices_Timer();
  m_pForm->click(Ctl::cmdSTLogging);
  ASSERT_TRUE(waitForState("ST Chat Logging", win::SERVICE_STOP_PENDING));
  // Status is taken before the second click so the process id can be compared afterwards.
  win::ServiceStatus before;
  ASSERT_EQ(m_pManager->queryStatus("ST Chat Logging", before), 0u);

  m_pForm->tmrCheckServices_Timer();
  EXPECT_EQ(c(Ctl::cmdSTLogging).sCaption, "Stop Service") << "pending states leave the caption";
  EXPECT_TRUE(c(Ctl::cmdSTLogging).bEnabled);
  // A click while stop is pending must send nothing: no message, no second stop, no restart.
  m_pForm->click(Ctl::cmdSTLogging);
  EXPECT_TRUE(m_pRig->messages.m_vShown.empty());
  win::ServiceStatus after;
  ASSERT_EQ(m_pManager->queryStatus("ST Chat Logging", after), 0u);
  EXPECT_EQ(after.nState, win::SERVICE_STOP_PENDING);
  EXPECT_EQ(after.nProcessId, before.nProcessId) << "neither stopped again nor restarted";
}

TEST_F(ServiceRowsTest, PlacesButtonStaysDisabledWithoutPlacesEvenWhileItRuns) {
  // With this version the places row stays disabled, so the service is started directly rather
  // than by a click.
  open("8.5.2");
  registerService("ST Places", "/bin/sleep 60");
  ASSERT_EQ(StartNTService(*m_pManager, "ST Places"), 0u);
  ASSERT_TRUE(waitForState("ST Places", win::SERVICE_RUNNING));
  m_pForm->tmrCheckServices_Timer();
  EXPECT_EQ(c(Ctl::cmdSTPlaces).sCaption, "Stop Service");
  EXPECT_FALSE(c(Ctl::cmdSTPlaces).bEnabled);
  EXPECT_FALSE(c(Ctl::lblPlaces).bEnabled);
  // Clicking the disabled button leaves the service running.
  m_pForm->click(Ctl::cmdSTPlaces);
  EXPECT_EQ(QueryNTServiceState(*m_pManager, "ST Places"), win::SERVICE_RUNNING);
}

TEST_F(ServiceRowsTest, PlacesButtonFollowsTheServiceWhenTheReleaseHasIt) {
  open("8.5.1");
  m_pForm->tmrCheckServices_Timer();
  EXPECT_FALSE(c(Ctl::cmdSTPlaces).bEnabled) << "not installed";
  registerService("ST Places", "/bin/sleep 60");
  // Registering between ticks is enough; the next tick enables the row without reopening the form.
  m_pForm->tmrCheckServices_Timer();
  EXPECT_TRUE(c(Ctl::cmdSTPlaces).bEnabled);
  EXPECT_TRUE(c(Ctl::lblPlaces).bEnabled);
}

TEST_F(ServiceRowsTest, RefusedStartShowsTheSystemText) {
  open();
  // The image path does not exist, so the start fails and its system text is shown.
  registerService("ST File Transfer", "/nonexistent/stfiletransfer");
  // The tick comes first so the button is enabled and the click reaches the manager.
  m_pForm->tmrCheckServices_Timer();
  m_pForm->click(Ctl::cmdSTFileTransfer);
  ASSERT_EQ(m_pRig->messages.m_vShown.size(), 1u);
  EXPECT_EQ(m_pRig->messages.m_vShown[0].sText, "The system cannot find the file specified.\r\n");
  EXPECT_EQ(m_pRig->messages.m_vShown[0].eIcon, MsgIcon::Exclamation);
  EXPECT_EQ(QueryNTServiceState(*m_pManager, "ST File Transfer"), win::SERVICE_STOPPED);
}

TEST(NTServiceControl, OperationsReportTheManagersCodes) {
  // Runs on the fake manager, with no processes.
  testsupport::FakeServiceManager sm;
  EXPECT_EQ(CheckNTServiceInstalled(sm, "ST Chat Logging"), win::ERROR_SERVICE_DOES_NOT_EXIST);
  // A missing service reports state 0, not an error code.
  EXPECT_EQ(QueryNTServiceState(sm, "ST Chat Logging"), 0u);
  EXPECT_EQ(StartNTService(sm, "ST Chat Logging"), win::ERROR_SERVICE_DOES_NOT_EXIST);
  // add returns the fake entry; its nStopError is the code StopNTService then returns.
  sm.add("ST Chat Logging").nStopError = win::ERROR_SERVICE_NOT_ACTIVE;
  // The lowercase name is still found.
  EXPECT_EQ(CheckNTServiceInstalled(sm, "st chat logging"), 0u);
  EXPECT_EQ(QueryNTServiceState(sm, "ST Chat Logging"), win::SERVICE_STOPPED);
  EXPECT_EQ(StopNTService(sm, "ST Chat Logging"), win::ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(GetSystemErrorText(win::ERROR_ACCESS_DENIED), "Access is denied.\r\n");
  EXPECT_EQ(GetSystemErrorText(1061), "The service cannot accept control messages at this time.\r\n");
  // An unknown code gives an empty string.
  EXPECT_EQ(GetSystemErrorText(4242), "") << "no system message";
}

}  // namespace
}  // namespace prlconfig
