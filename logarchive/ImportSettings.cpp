/*
 * Builds ImportSettings from string and DWORD values under the settings key in the local-machine
 * hive. Folder paths are normalized, only "1" counts as true, the debug level is limited to 0..4,
 * and the recovery time is turned from minutes into seconds.
 */
#include "ImportSettings.h"

namespace logarchive {

namespace {

std::string folder(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\\')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  if (s.empty()) return s;
  if (s.back() != '/') s += '/';
  return s;
}

// Only the exact text "1" is true; "yes", "true" or " 1" all read as false.
bool flag(win::IRegistry& reg, const char* pName, const char* pDefault) {
  return win::Registry::ReadStringValue(reg, win::RegRoot::LocalMachine, kSettingsKey, pName, pDefault) == "1";
}

}  // namespace

ImportSettings ImportSettings::read(win::IRegistry& reg) {
  using win::RegRoot;
  ImportSettings s;
  s.sLogFolder = folder(win::Registry::ReadStringValue(reg, RegRoot::LocalMachine, kSettingsKey, "LogFileFolderPath", ""));
  s.sTransferFolder =
      folder(win::Registry::ReadStringValue(reg, RegRoot::LocalMachine, kSettingsKey, "FileTransferFolderPath", ""));
  s.bAttachXml = flag(reg, "LogFileAttachXML", "1");
  s.bAttachTransferredFile = flag(reg, "FileTransferAttachFile", "1");
  s.bUpdateFullTextIndex = flag(reg, "LogFileUpdateFTIndex", "0");
  const std::string sLevel = win::Registry::ReadStringValue(reg, RegRoot::LocalMachine, kSettingsKey, "LogFileDebugLevel", "2");
  // Any value that is not a single digit 0 to 4, such as "5" or "10", falls back to Summary (2).
  const int nLevel = sLevel.size() == 1 && sLevel[0] >= '0' && sLevel[0] <= '4' ? sLevel[0] - '0' : 2;
  s.eDebugLevel = static_cast<DebugLevel>(nLevel);
  s.bSendEmail = flag(reg, "LogFileSendEmail", "0");
  s.sEmailAddress = win::Registry::ReadStringValue(reg, RegRoot::LocalMachine, kSettingsKey, "LogFileEmailAddress", "");
  const std::int32_t nMinutes =
      win::Registry::ReadDWordValue(reg, RegRoot::LocalMachine, kSettingsKey, "LogFileRecoverAfter", 24 * 60);
  // A negative value gives 0, which turns recovery off. Widening to 64 bits before multiplying
  // keeps the product from overflowing; the default 1440 minutes gives 86400 seconds.
  s.nRecoverAfterSeconds = nMinutes < 0 ? 0 : static_cast<std::int64_t>(nMinutes) * 60;
  return s;
}

}  // namespace logarchive
