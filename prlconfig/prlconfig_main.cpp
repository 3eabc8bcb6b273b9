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
#include "dominoobjects/DominoObjects.h"
#include "installer/Configuration.h"
#include "notes/NotesApi.h"
#include "win/Folders.h"
#include "win/Locale.h"
#include "win/ServiceManager.h"
#include "win/Clock.h"
#include "win/FileSystem.h"
#include "win/Process.h"
#include "win/ProfileFiles.h"
#include "win/ProgramRunner.h"
#include "win/Registry.h"

namespace {

// Printed for --help, -h or /?. The exit statuses it lists come from form.exitCode() and from the
// returns in main, so a change to either must be reflected in this text.
const char* const kUsage =
    "Usage: prlconfig [OPTION]\n"
    "\n"
    "Without an option, opens the settings window of Velkora Parlantis: the chat\n"
    "and file-transfer logging settings, the import options and the Sametime\n"
    "services (registry key HKLM\\SOFTWARE\\Parlantis\\Server of MACHINE_DIR).\n"
    "\n"
    "Options (letters in any case):\n"
    "  /INSTALL                 install on this server: log and file-transfer folders\n"
    "                           beside the tool, every setting, sametime.ini, stconfig.nsf,\n"
    "                           prlconfig.nsf and prlchatlog5.nsf, the server task in\n"
    "                           notes.ini ServerTasks, and restart the task\n"
    "  /UNINSTALL               undo the server configuration (settings, folders and\n"
    "                           databases stay) and stop the ST Chat Logging service\n"
    "  /SETLOGDOMAINREPLICAID   give prlchatlog5.nsf the replica ID derived from the\n"
    "                           Domino Directory's\n"
    "  /TEST                    start and end the connection to Domino\n"
    "  --help                   show this text\n"
    "\n"
    "Every option records its steps in parlantis.log beside the tool (UTF-16).\n"
    "The window needs a display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM).\n"
    "Without one, messages go to standard error and an option runs on as if OK\n"
    "was pressed.\n"
    "\n"
    "Exit status: 0 when the window was closed or every step of the option\n"
    "succeeded; 1 when the run ended early (a step failed, or the Sametime version\n"
    "or a setting could not be read); 2 for an unknown option; 3 when a step\n"
    "reported its own failure and the run went on.\n";

// A variable counts only when it is set and non-empty, so DISPLAY= with no value still means no
// display. QT_QPA_PLATFORM alone is also enough.
bool hasDisplay() {
  for (const char* pName : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    if (const char* p = std::getenv(pName); p != nullptr && *p != '\0') return true;
  return false;
}

// The folder of this program's executable, without a trailing slash.
std::string toolFolder() {
  const std::string sExe = win::currentProcess().executablePath();
  // Cuts at the last slash, so /opt/prl/prlconfig gives /opt/prl. A path with no slash gives the
  // current folder.
  const std::size_t n = sExe.rfind('/');
  return n == std::string::npos ? std::string(".") : sExe.substr(0, n);
}

}  // namespace

int main(int argc, char** argv) {
  // The command line is the whole argument text, as one string.
  std::string sCommandLine;
  // Arguments are joined with single blanks, so argv {/install, now} becomes "/install now". The
  // spacing originally typed between arguments is not kept.
  for (int i = 1; i < argc; ++i) sCommandLine += (i > 1 ? " " : "") + std::string(argv[i]);
  const std::string sTrimmed = prlconfig::trimBlanks(sCommandLine);
  // Only an exact match after trimming prints the help. "--help x" goes on to Form_Load like any
  // other option text.
  if (sTrimmed == "--help" || sTrimmed == "-h" || sTrimmed == "/?") {
    std::fputs(kUsage, stdout);
    return 0;
  }

  const bool bDisplay = hasDisplay();
  std::unique_ptr<QApplication> pApp;
  // QApplication is built only when a display exists, so the option modes can run on a machine
  // without one.
  if (bDisplay) pApp = std::make_unique<QApplication>(argc, argv);
  prlconfig::StreamMessageBox stderrBox;
  prlconfig::QtMessageBox qtBox;
  prlconfig::QtFolderPicker picker;
  prlconfig::QtShell shell;
  // Every message from the form and the installer goes through this one box: the Qt dialog with a
  // display, standard error without one.
  prlconfig::IMessageBox& messages = bDisplay ? static_cast<prlconfig::IMessageBox&>(qtBox) : stderrBox;

  prlconfig::ConfigForm form(prlconfig::FormPlatform{&win::machineRegistry(), &win::systemClock(), &win::userLocale(),
                                                     &win::posixFolders(), &win::machineServiceManager(), &messages,
                                                     &picker, &shell});
  // The installer shares the form's registry, clock, locale, folders, services and message box,
  // and adds file, profile, program, API and session access. toolFolder() is the place beside the
  // tool where the log and the installed folders go.
  prlconfig::InstallerPlatform installer{&win::machineRegistry(),
                                         &win::systemClock(),
                                         &win::userLocale(),
                                         &win::posixFolders(),
                                         &win::machineServiceManager(),
                                         &win::posixFileSystem(),
                                         &win::profileFiles(),
                                         &win::programRunner(),
                                         &notes::notesApi(),
                                         &messages,
                                         [](const std::string& sProgId) { return domino::createSession(sProgId); },
                                         toolFolder()};
  // The callback captures form and installer by reference. Both live until main returns, so the
  // references stay valid whenever Form_Load calls it.
  form.setCommandLineMode(
      [&](std::string_view sArguments) { return prlconfig::RunCommandLine(form, installer, sArguments); });
  // When Form_Load returns false, exitCode() holds the status: for example 1 after a start-up
  // error or 2 for an unknown option.
  if (!form.Form_Load(sCommandLine)) return form.exitCode();
  // Reaching here means loading succeeded with no option run. Without a display the window cannot
  // be shown, so this is reported on standard error with status 1.
  if (!bDisplay) {
    messages.show(prlconfig::kProductTitle,
                  "The settings window needs a display: set DISPLAY (or WAYLAND_DISPLAY) and start again.\r\n",
                  prlconfig::MsgIcon::Critical, prlconfig::MsgButtons::OK);
    return 1;
  }
  prlconfig::ConfigWindow window(form);
  // Dialogs and the folder picker get the window as their owner before it opens.
  qtBox.setOwner(&window);
  picker.setOwner(&window);
  window.showCentred();
  // exec() blocks until the window closes, and the status is 0 whether OK or Cancel closed it.
  window.exec();
  return 0;
}
