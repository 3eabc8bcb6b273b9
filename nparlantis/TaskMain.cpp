/*
 * Holds the program's entry. programMain prints the usage for --help or -h. Otherwise it registers
 * the import agent and passes the command line to runServerTask, which calls taskMain. taskMain
 * builds a ParlantisTask on the process's Notes runtime and the system clock and runs it until it
 * ends.
 */
#include "TaskMain.h"

#include <cstdio>
#include <cstring>

#include "ImportAgent.h"
#include "ParlantisTask.h"
#include "notes/ServerTask.h"

namespace nparlantis {

namespace {
// Printed to standard output before any runtime start-up, so it needs no notes.ini.
constexpr const char* kUsage =
    "Usage: nparlantis [=NOTES.INI]\n"
    "\n"
    "The Domino server task \"parlantis\" of Velkora Parlantis: runs the import agent\n"
    "agXMLImporter of the log database at an interval, answers console commands and\n"
    "publishes the statistics Velkora.Parlantis.*. The server starts it (ServerTasks) in its\n"
    "program folder; it ends on SIGTERM, the server's shutdown or \"tell parlantis quit\".\n"
    "\n"
    "notes.ini is found through =PATH, NOTES_INI or the working directory. It reads:\n"
    "  parlantis_import_interval  seconds between imports (60 when unset, 0 or negative)\n"
    "  parlantis_chatlog          the log database (default prlchatlog5.nsf in the data folder)\n"
    "\n"
    "Console commands (dominosrv console \"tell parlantis COMMAND\"):\n"
    "  version, interval, interval N, pause, resume, import, reset, help, quit\n";
}  // namespace

// The start-up's arguments are not used; the task reads its settings from notes.ini itself.
notes::STATUS taskMain(notes::HMODULE, int, char**) {
  ParlantisTask task(notes::notesApi(), win::systemClock());
  return task.run();
}

int programMain(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // The flag is found in any position, and the program then exits with 0 without starting the
    // task.
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  // The log database's import agent runs in this process.
  logarchive::registerImportAgent();
  // The exit status comes from the server-task start-up, which runs taskMain.
  return notes::runServerTask(argc, argv, kTaskName, taskMain);
}

}  // namespace nparlantis
