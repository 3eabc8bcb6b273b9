// The settings of the import, read from the settings key when a run starts.
#pragma once

#include <cstdint>
#include <string>

#include "win/Registry.h"

namespace logarchive {

inline constexpr const char* kSettingsKey = "SOFTWARE\\Parlantis\\Server";

// How much a run logs ("LogFileDebugLevel").
enum class DebugLevel { Nothing = 0, Errors = 1, Summary = 2, Details = 3, Debug = 4 };

struct ImportSettings {
  std::string sLogFolder;       // "LogFileFolderPath", ending with "/" (empty: not set)
  std::string sTransferFolder;  // "FileTransferFolderPath", ending with "/" (empty: not set)
  bool bAttachXml = true;              // "LogFileAttachXML" "1"
  bool bAttachTransferredFile = true;  // "FileTransferAttachFile" "1"
  bool bUpdateFullTextIndex = false;   // "LogFileUpdateFTIndex" "1"
  DebugLevel eDebugLevel = DebugLevel::Summary;  // "LogFileDebugLevel" "0".."4"
  bool bSendEmail = false;                       // "LogFileSendEmail" "1"
  std::string sEmailAddress;                     // "LogFileEmailAddress"
  // "LogFileRecoverAfter" (REG_DWORD, minutes): an unfinished file that has
  // not changed for this long is left by a chat whose end never came and is
  // imported as recovered. 0 never recovers.
  std::int64_t nRecoverAfterSeconds = 24 * 60 * 60;

  static ImportSettings read(win::IRegistry& registry);
};

}  // namespace logarchive
