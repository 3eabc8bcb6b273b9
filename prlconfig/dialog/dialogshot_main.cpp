// dialogshot: renders the settings window offscreen to a PNG, after loading
// the settings of this machine (MACHINE_DIR) and refreshing the service
// rows once, so that the layout can be reviewed without a display.
#include <QApplication>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ConfigForm.h"
#include "ConfigWindow.h"
#include "QtPlatform.h"
#include "win/Folders.h"
#include "win/Locale.h"
#include "win/ServiceManager.h"
#include "win/Clock.h"
#include "win/Registry.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::fputs("Usage: dialogshot FILE.png\n"
               "Renders the prlconfig settings window of this machine (MACHINE_DIR) offscreen\n"
               "into FILE.png and prints the file's path.\n",
               argc == 2 ? stdout : stderr);
    return argc == 2 ? 0 : 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  prlconfig::StreamMessageBox messages;
  prlconfig::QtFolderPicker picker;
  prlconfig::QtShell shell;
  prlconfig::ConfigForm form(prlconfig::FormPlatform{&win::machineRegistry(), &win::systemClock(), &win::userLocale(),
                                                     &win::posixFolders(), &win::machineServiceManager(), &messages,
                                                     &picker, &shell});
  if (!form.Form_Load("")) return 1;
  prlconfig::ConfigWindow window(form);
  form.tmrCheckServices_Timer();
  window.showCentred();
  QApplication::processEvents();
  const QString sPath = QString::fromLocal8Bit(argv[1]);
  if (!window.grab().save(sPath, "PNG")) {
    std::fprintf(stderr, "dialogshot: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s\n", argv[1]);
  return 0;
}
