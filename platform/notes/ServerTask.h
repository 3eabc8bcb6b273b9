// Starting a server task of the stand-in Domino server.
#pragma once

#include "notes/NotesTypes.h"

namespace notes {

// The server task start-up: starts the runtime from notes.ini, calls MAIN
// with the module handle and the command line, stops the runtime. A failing
// start prints "\r\n%s\r\n\r\n" with the status text and returns 1;
// otherwise MAIN's status is returned. SIGTERM and SIGINT make
// AddInShouldTerminate true and end a waiting MQWait.
using AddInMainProc = STATUS (*)(HMODULE hModule, int argc, char** argv);
int runServerTask(int argc, char** argv, const char* pTaskName, AddInMainProc pMain);

}  // namespace notes
