// The task's main procedure and the program's entry, shared by nparlantis
// and by test builds that register extra agent implementations first.
#pragma once

#include "notes/NotesTypes.h"

namespace nparlantis {

// The main procedure the server-task start-up calls: runs the task on the
// process's Notes runtime and the machine's clock. Returns 0.
notes::STATUS taskMain(notes::HMODULE hModule, int argc, char** argv);

// The program: "--help" prints the usage; anything else starts the task
// through the server-task start-up (the command line is passed on to it,
// e.g. "=/path/notes.ini" from the server, and not used otherwise).
int programMain(int argc, char** argv);

}  // namespace nparlantis
