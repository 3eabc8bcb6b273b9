// prlconfig: the configuration tool. Without arguments it opens the
// settings window; with an argument it runs the command-line mode.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/MessageBox.h"
#include "dialog/ConfigForm.h"
#include "dialog/ConfigWindow.h"
#include "dialog/QtPlatform.h"
#include "win/Folders.h"
#include "win/Locale.h"
#include "win/ServiceManager.h"
#include "win/Clock.h"
#include "win/Registry.h"

namespace {

const char* const kUsage =
    "Usage: prlconfig [OPTION]\n"
    "\n"
    "Without an option, opens the settings window of Velkora Parlantis: the chat\n"
    "and file-transfer logging settings, the import options and the Sametime\n"
    "services (registry key HKLM\\SOFTWARE\\Parlantis\\Server of MACHINE_DIR).\n"
    "\n"
    "  --help   show this text\n"
    "\n"
    "The window needs a display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM).\n"
    "Messages go to standard error when there is none.\n"
    "Exit status: 0 when the window was closed or the option ran, 1 after an\n"
    "error, 2 for an unknown option.\n";

bool hasDisplay() {
  for (const char* pName : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char* p = std::getenv(pName); p != nullptr && *p != '\0') return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // The command line is the whole argument text, as one string.
  std::string sCommandLine;
  for (int i = 1; i < argc; ++i) sCommandLine += (i > 1 ? " " : "") + std::string(argv[i]);
  const std::string sTrimmed = prlconfig::trimBlanks(sCommandLine);
  if (sTrimmed == "--help" || sTrimmed == "-h" || sTrimmed == "/?") {
    std::fputs(kUsage, stdout);
    return 0;
  }

  const bool bDisplay = hasDisplay();
  std::unique_ptr<QApplication> pApp;
  if (bDisplay) pApp = std::make_unique<QApplication>(argc, argv);
  prlconfig::StreamMessageBox stderrBox;
  prlconfig::QtMessageBox qtBox;
  prlconfig::QtFolderPicker picker;
  prlconfig::QtShell shell;
  prlconfig::IMessageBox& messages = bDisplay ? static_cast<prlconfig::IMessageBox&>(qtBox) : stderrBox;

  prlconfig::ConfigForm form(prlconfig::FormPlatform{&win::machineRegistry(), &win::systemClock(), &win::userLocale(),
                                                     &win::posixFolders(), &win::machineServiceManager(), &messages,
                                                     &picker, &shell});
  if (!form.Form_Load(sCommandLine)) return form.exitCode();
  if (!bDisplay) {
    messages.show(prlconfig::kProductTitle,
                  "The settings window needs a display: set DISPLAY (or WAYLAND_DISPLAY) and start again.\r\n",
                  prlconfig::MsgIcon::Critical, prlconfig::MsgButtons::OK);
    return 1;
  }
  prlconfig::ConfigWindow window(form);
  qtBox.setOwner(&window);
  picker.setOwner(&window);
  window.showCentred();
  window.exec();
  return 0;
}
