// The platform facilities a deliverable works through, bundled so that a
// component receives them once and tests can swap any of them for a fake.
#pragma once

#include "win/Clock.h"
#include "win/CryptoProvider.h"
#include "win/DebugOutput.h"
#include "win/FileSystem.h"
#include "win/Process.h"
#include "win/Registry.h"
#include "win/Uuid.h"

namespace win {

struct Facilities {
  IRegistry* pRegistry;
  IFileSystem* pFiles;
  IClock* pClock;
  IDebugOutput* pDebug;
  IProcess* pProcess;
  IUuidSource* pUuid;
  ICryptoProvider* pCrypto;

  // The machine's real facilities.
  static Facilities machine() {
    return Facilities{&machineRegistry(), &posixFileSystem(),  &systemClock(),   &debugOutput(),
                      &currentProcess(),  &systemUuidSource(), &cryptoProvider()};
  }
};

}  // namespace win
