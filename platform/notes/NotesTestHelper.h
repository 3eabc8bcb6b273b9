// Process-wide knobs of the Notes runtime that only tests turn. Production
// code never includes this header.
#pragma once

#include "notes/NotesApi.h"

namespace notes {

// Largest entry batch NIFReadEntries returns, in bytes (default 64000).
void setReadEntriesLimit(DWORD nBytes);
// How long an operation waits for another process's lock on a database
// before it gives ERR_LOCKED (default 5000 ms; applies to databases opened
// afterwards).
void setLockTimeout(int nMs);

}  // namespace notes
