// Drives a chat logging plug-in with many concurrent chats and measures
// how fast it logs messages.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "ChatLoggingLibrary.h"

namespace sametime {

struct LoadOptions {
  long nChats = 100;         // chats open at once
  long nMessages = 100;      // messages per chat
  std::size_t nSize = 64;    // bytes per message text
};

struct LoadReport {
  long nFailedCalls = 0;
  double dMessageSeconds = 0;      // wall time of the message phase
  long nMessages = 0;
  long nOpenBytesPerChat = 0;      // resident memory growth per open chat
  // The raw durable append (open, write, fdatasync, close) of the same
  // bytes to as many files in the same folder, measured round by round
  // beside the plug-in: the median and range of the per-round ratios.
  bool bBaseline = false;
  double dBaselineSeconds = 0;
  double dRatioMedian = 0, dRatioMin = 0, dRatioMax = 0;
  int nRounds = 0;
  std::string sBaselineNote;  // why there is no baseline, when there is none
};

// Initialises the plug-in, opens every chat with two users, sends the
// messages round-robin over the chats (one round: a message in every chat),
// ends every chat and terminates. After each round of messages the same
// number of raw durable appends of the same record bytes goes to files of
// its own in the plug-in's log folder (LOGFOLDER; none when empty), the two
// taking turns at going first.
LoadReport runLoad(ChatLoggingLibrary& lib, const LoadOptions& options, const std::string& sLogFolder,
                   std::FILE* pProgress);

}  // namespace sametime
