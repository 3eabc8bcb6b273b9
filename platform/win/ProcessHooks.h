// Hooks for the process that hosts the plug-ins: a stand-in server or a
// test. Plug-ins and deliverables never include this header.
#pragma once

#include "win/Clock.h"

namespace win {

// Puts CLOCK in place of the machine's clock for everything in this process
// that asks systemClock(), plug-ins included; nullptr restores the machine's
// clock. The caller keeps CLOCK alive while it is in place.
void setProcessClock(IClock* pClock);

}  // namespace win
