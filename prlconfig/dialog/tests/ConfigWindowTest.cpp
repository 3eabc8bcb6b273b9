// The settings window, offscreen: clicks and typing through its widgets by
// object name, the restart notice in a real message box, the rendered
// layout; and the prlconfig program without a display.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdio>

#include "../../tests/FormRig.h"
#include "ConfigWindow.h"
#include "QtPlatform.h"

// The leak checker of the sanitizer build asks for this: fontconfig keeps a
// few blocks of its configuration for the life of the process.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace prlconfig {
namespace {

using testing::FormRig;

// The application is created once per process and never deleted, so every test shares it; the
// argument count and vector are static because QApplication keeps referring to them for as long as
// it lives.
QApplication& app() {
  static int s_nArgc = 1;
  static char s_aName[] = "prlconfig_window_tests";
  static char* s_aArgv[] = {s_aName, nullptr};
  static QApplication* s_pApp = new QApplication(s_nArgc, s_aArgv);
  return *s_pApp;
}

// Each test gets its own rig, form and window. The form sees the rig's platform except for
// messages, which go to a real QtMessageBox so that notices appear as modal boxes.
class ConfigWindowTest : public ::testing::Test {
 protected:
  // Widgets can only be built once a QApplication exists, so it is made before any test body runs.
  void SetUp() override { app(); }
  // Opens the window on the rig, with real Qt message boxes.
  void open(const std::function<void(FormRig&)>& prepare = {}) {
    // PREPARE runs before Form_Load, so values it writes to the rig are what the form reads at
    // load time.
    if (prepare) prepare(m_rig);
    FormPlatform platform = m_rig.platform();
    platform.pMessages = &m_messages;
    m_pForm = std::make_unique<ConfigForm>(platform);
    ASSERT_TRUE(m_pForm->Form_Load(""));
    m_pWindow = std::make_unique<ConfigWindow>(*m_pForm);
    // The box owner is set only after the window exists, so message boxes are modal to this
    // window.
    m_messages.setOwner(m_pWindow.get());
    m_pWindow->showCentred();
    // Clicks and key presses sent by QTest need a window that is already shown and exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pWindow.get()));
  }
  template <class T>
  T* find(const char* pName) {
    // The lookup is by object name anywhere below the window; a missing name records a failure
    // that names it and still returns the pointer.
    T* p = m_pWindow->findChild<T*>(pName);
    EXPECT_NE(p, nullptr) << pName;
    return p;
  }
  // Answers the next message box with OK; its caption and text arrive in
  // the returned string.
  std::shared_ptr<QString> answerNextMessageBox() {
    // A modal box blocks the click that opens it until it closes, so the answer has to come from a
    // timer. Arm it before the click; the result is filled in later, which is why the string is
    // shared.
    auto pText = std::make_shared<QString>();
    // The timer polls every 20 ms inside the box's own event loop and is parented to the window,
    // so it is released with the window if no box ever appears.
    auto* pTimer = new QTimer(m_pWindow.get());
    pTimer->setInterval(20);
    QObject::connect(pTimer, &QTimer::timeout, pTimer, [pText, pTimer] {
      // While no modal widget is active, or the active one is not a QMessageBox, this tick does
      // nothing and the timer tries again.
      if (auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        *pText = pBox->windowTitle() + "|" + pBox->text();
        // The timer is stopped and scheduled for deletion before OK is clicked, so one call
        // answers exactly one box.
        pTimer->stop();
        pTimer->deleteLater();
        pBox->button(QMessageBox::Ok)->click();
      }
    });
    pTimer->start();
    return pText;
  }

  FormRig m_rig;
  QtMessageBox m_messages;
  std::unique_ptr<ConfigForm> m_pForm;
  std::unique_ptr<ConfigWindow> m_pWindow;
};

TEST_F(ConfigWindowTest, ChatLoggingNeedsAFolderThenApplyWritesAndNamesTheServices) {
  open();
  EXPECT_EQ(m_pWindow->windowTitle(), "Velkora Parlantis 5.6.5");
  auto* pOk = find<QPushButton>("cmdOK");
  auto* pApply = find<QPushButton>("cmdApply");
  auto* pFolder = find<QLineEdit>("txtLogFolderPath");
  EXPECT_TRUE(pOk->isEnabled());
  EXPECT_FALSE(pApply->isEnabled());
  EXPECT_FALSE(pFolder->isEnabled());

  auto* pLogging = find<QCheckBox>("ChkLogFileEnabled");
  // Switching logging on with an empty folder disables both OK and Apply until a folder is typed.
  QTest::mouseClick(pLogging, Qt::LeftButton);
  EXPECT_TRUE(pLogging->isChecked());
  EXPECT_FALSE(pOk->isEnabled());
  EXPECT_FALSE(pApply->isEnabled());
  EXPECT_TRUE(pFolder->isEnabled());
  EXPECT_TRUE(find<QToolButton>("btnBrowseFolders")->isEnabled());
  EXPECT_TRUE(find<QCheckBox>("chkLogFileEncrypt")->isEnabled());

  const std::string sLogs = m_rig.dir / "logs";
  win::posixFolders().createFolder(sLogs);
  QTest::keyClicks(pFolder, QString::fromStdString(sLogs));
  EXPECT_TRUE(pOk->isEnabled());
  EXPECT_TRUE(pApply->isEnabled());

  // The answer is armed before the Apply click because that click only returns after the box is
  // closed.
  const auto pNotice = answerNextMessageBox();
  QTest::mouseClick(pApply, Qt::LeftButton);
  EXPECT_EQ(pNotice->toStdString(),
            "Velkora Parlantis 5.6.5|Some configuration changes will not take effect until the 'ST Chat Logging', "
            "'ST File Transfer' and 'ST Places' services have been restarted.");
  EXPECT_EQ(m_rig.dword("LogFileEnabled"), 1);
  EXPECT_EQ(m_rig.text("LogFileFolderPath"), sLogs);
  // After a successful Apply nothing is pending, so Apply turns off again while the window stays
  // open.
  EXPECT_FALSE(pApply->isEnabled());
  EXPECT_TRUE(m_pWindow->isVisible());
}

TEST_F(ConfigWindowTest, MissingFolderWarnsAndFocusesTheFolder) {
  open();
  QTest::mouseClick(find<QCheckBox>("ChkFTEnabled"), Qt::LeftButton);
  auto* pFolder = find<QLineEdit>("txtFTFolderPath");
  QTest::keyClicks(pFolder, "/no/such/folder");
  const auto pWarning = answerNextMessageBox();
  QTest::mouseClick(find<QPushButton>("cmdOK"), Qt::LeftButton);
  EXPECT_EQ(pWarning->toStdString(), "Velkora Parlantis 5.6.5|File transfer folder '/no/such/folder' does not exist.");
  EXPECT_TRUE(m_pWindow->isVisible());
  EXPECT_EQ(m_pWindow->focusWidget(), pFolder);
  // Validation fails before anything is saved, so the rig's registry stays empty.
  EXPECT_EQ(m_rig.snapshot(), "");
}

TEST_F(ConfigWindowTest, EscapeCancelsWithoutSavingAndListsAndCaptionsFollowTheForm) {
  // A stored interval of 10 must show as the list entry "4560", and after restoring defaults as
  // "0". The displayed text is not the stored number.
  open([](FormRig& r) { r.setDWord("LogFileInterval", 10); });
  const std::string sBefore = m_rig.snapshot();
  auto* pInterval = find<QComboBox>("cmbLogFileCommitValue");
  EXPECT_EQ(pInterval->count(), 12);
  EXPECT_EQ(pInterval->currentText(), "4560");
  EXPECT_EQ(find<QComboBox>("CmbLogDebugLevel")->currentText(), "Summary");
  EXPECT_EQ(find<QGroupBox>("FrServiceProxy")->title(), "IBM Sametime Community Server 8.5.1 Services");
  EXPECT_EQ(find<QToolButton>("btnBrowseFTFolders")->toolTip(), "Browse folders");
  // Restoring defaults changes only the widgets; Escape then closes without a save, so the
  // snapshot still matches and LastModified stays absent.
  QTest::mouseClick(find<QPushButton>("cmdRestoreDedaults"), Qt::LeftButton);
  EXPECT_TRUE(find<QCheckBox>("ChkFTEnabled")->isChecked());
  EXPECT_EQ(pInterval->currentText(), "0");
  QTest::keyClick(m_pWindow.get(), Qt::Key_Escape);
  EXPECT_FALSE(m_pWindow->isVisible());
  EXPECT_EQ(m_rig.snapshot(), sBefore) << "nothing was written";
  EXPECT_EQ(m_rig.text("LastModified"), "<missing>");
}

TEST_F(ConfigWindowTest, TimerRefreshesTheServiceRows) {
  // The service is added before the window opens, so the first timer tick already finds it
  // running.
  m_rig.services.add("ST Chat Logging", win::SERVICE_RUNNING);
  open();
  auto* pButton = find<QPushButton>("cmdSTLogging");
  EXPECT_EQ(m_pWindow->serviceTimer()->interval(), 500);
  EXPECT_TRUE(m_pWindow->serviceTimer()->isActive());
  // Polls for up to 2000 ms while the 500 ms timer refreshes the button caption.
  QTRY_COMPARE_WITH_TIMEOUT(pButton->text(), QString("Stop Service"), 2000);
  EXPECT_TRUE(pButton->isEnabled());
  // No "ST File Transfer" service was added to the rig, so its button stays disabled.
  EXPECT_FALSE(find<QPushButton>("cmdSTFileTransfer")->isEnabled()) << "not installed";
  QTest::mouseClick(pButton, Qt::LeftButton);
  EXPECT_EQ(m_rig.services.find("ST Chat Logging")->nStops, 1);
}

// The rendered window: every group in order, nothing clipped, a PNG that
// can be looked at (PRLCONFIG_PNG names where to keep it).
TEST_F(ConfigWindowTest, RendersEveryGroupInOrderWithoutClippedCaptions) {
  open([](FormRig& r) {
    r.setDWord("LogFileEnabled", 1);
    r.setText("LogFileFolderPath", "/var/log/parlantis");
    r.setDWord("FileTransferEnabled", 1);
    r.setText("FileTransferFolderPath", "/var/lib/parlantis/files");
  });
  // Starting at -1 lets a first group at y 0 still count as lower than the group before it.
  int nLastTop = -1;
  for (const char* pName : {"frChatLogging", "frFT", "frChatAnalyzer", "FrServiceProxy"}) {
    auto* pGroup = find<QGroupBox>(pName);
    ASSERT_NE(pGroup, nullptr);
    // Positions are mapped to window coordinates because the groups may sit inside different
    // parents.
    const int nTop = pGroup->mapTo(m_pWindow.get(), QPoint(0, 0)).y();
    EXPECT_GT(nTop, nLastTop) << pName << " is below the group before it";
    nLastTop = nTop;
    EXPECT_TRUE(pGroup->isVisible());
  }
  for (QWidget* pWidget : m_pWindow->findChildren<QWidget*>()) {
    if (!pWidget->isVisible()) continue;
    // Only visible labels, check boxes and push buttons are checked. Each must be at least as
    // large as its size hint and lie wholly inside the window.
    if (qobject_cast<QLabel*>(pWidget) || qobject_cast<QCheckBox*>(pWidget) || qobject_cast<QPushButton*>(pWidget)) {
      EXPECT_GE(pWidget->width(), pWidget->sizeHint().width()) << pWidget->objectName().toStdString() << " is clipped";
      EXPECT_GE(pWidget->height(), pWidget->sizeHint().height()) << pWidget->objectName().toStdString();
      const QRect rcInWindow(pWidget->mapTo(m_pWindow.get(), QPoint(0, 0)), pWidget->size());
      EXPECT_TRUE(m_pWindow->rect().contains(rcInWindow)) << pWidget->objectName().toStdString() << " leaves the window";
    }
  }
  // The header check boxes sit on their frames' top edges.
  auto* pHeader = find<QCheckBox>("ChkLogFileEnabled");
  EXPECT_EQ(pHeader->parentWidget(), find<QGroupBox>("frChatLogging"));
  EXPECT_LT(pHeader->y(), find<QLabel>("LblLogFolder")->y());

  const char* pKeep = std::getenv("PRLCONFIG_PNG");
  // PRLCONFIG_PNG keeps the image outside the rig's temporary folder so it can be opened after the
  // run.
  const std::string sPng = pKeep ? pKeep : m_rig.dir / "window.png";
  const QPixmap pixmap = m_pWindow->grab();
  ASSERT_TRUE(pixmap.save(QString::fromStdString(sPng), "PNG"));
  QImage image;
  // Loading the file back shows it is a readable PNG with exactly the window's size.
  ASSERT_TRUE(image.load(QString::fromStdString(sPng)));
  EXPECT_EQ(image.size(), m_pWindow->size());
  EXPECT_GT(image.width(), 400);
  EXPECT_GT(image.height(), 500);
}

// The program itself, without a display: messages go to standard error.
std::pair<int, std::string> runPrlconfig(const std::string& sMachine, const std::string& sArgs) {
  // The three display variables are removed and standard error is merged into the captured output.
  // ARGS is not quoted, so the shell splits it into separate arguments.
  const testsupport::CommandRun r =
      testsupport::runCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM MACHINE_DIR='" + sMachine + "' '" +
                              PRLCONFIG_EXE "' " + sArgs + " 2>&1");
  return {r.nExit, r.sOut};
}

TEST(PrlconfigProgram, WithoutADisplayMessagesGoToStandardError) {
  testsupport::TempDir machine;
  // With an empty machine folder there is no Sametime version, so start-up fails with exit code 1.
  auto [nNoVersion, sNoVersion] = runPrlconfig(machine.path(), "");
  EXPECT_EQ(nNoVersion, 1);
  EXPECT_EQ(sNoVersion,
            "Velkora Parlantis 5.6.5: Unable to obtain IBM Sametime version from registry key "
            "'SOFTWARE\\Lotus\\Sametime\\Community Server\\Version'.\n");

  // This registry file supplies the Sametime version, so the runs below get past start-up.
  testsupport::writeFile(machine / "registry.reg",
                         "Windows Registry Editor Version 5.00\r\n\r\n"
                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Lotus\\Sametime\\Community Server]\r\n"
                         "\"Version\"=\"8.5.1\"\r\n\r\n");
  // The shell passes "/install" and "now" as two arguments, and the message shows them joined by a
  // single blank. No option matches, so the exit code is kExitUnknownOption.
  auto [nOption, sOption] = runPrlconfig(machine.path(), " /install  now");
  EXPECT_EQ(nOption, 2);
  EXPECT_EQ(sOption,
            "Velkora Parlantis 5.6.5: warning: Unknown command line option: /install now\n\nAvailable options are:\n"
            "/Install\n/Uninstall\n/SetLogDomainReplicaID\n");
  // With a valid version and no option the program wants the window, and without a display it
  // exits with 1.
  auto [nWindow, sWindow] = runPrlconfig(machine.path(), "");
  EXPECT_EQ(nWindow, 1);
  EXPECT_NE(sWindow.find("The settings window needs a display"), std::string::npos) << sWindow;
  auto [nHelp, sHelp] = runPrlconfig(machine.path(), "--help");
  EXPECT_EQ(nHelp, 0);
  EXPECT_EQ(sHelp.rfind("Usage: prlconfig", 0), 0u);
  // No "Parlantis" text appears in the registry file, so none of the four runs stored a setting.
  EXPECT_EQ(testsupport::readFile(machine / "registry.reg").find("Parlantis"), std::string::npos)
      << "no run wrote a setting";
}

}  // namespace
}  // namespace prlconfig
