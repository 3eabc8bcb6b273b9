// The Sametime server: its version and generation, sametime.ini and the
// documents of stconfig.nsf through which the installation switches chat
// logging on and registers the file-transfer plug-in.
#include "common/Common.h"
#include "dominoobjects/DominoObjects.h"
#include "installer/Configuration.h"
#include "installer/ErrorTrap.h"
#include "win/ProfileFiles.h"
#include "win/Registry.h"

namespace prlconfig {
namespace {

// The Sametime configuration database, and the view in which updateStConfigDocument looks
// documents up by key.
constexpr const char* kStConfig = "stconfig.nsf";
constexpr const char* kStConfigView = "All_byForm_Uncategorized";

// Which configuration path applies, chosen by readSametimeVersion from the major and minor
// numbers.
enum class Generation { V2, UpTo7, V80, V85AndLater };

}  // namespace

// The registry version text, its parsed numbers and the generation they select; a default value
// stands for the newest generation.
struct Configuration::SametimeGeneration {
  std::string sVersion;
  int nMajor = 0;
  int nMinor = 0;
  Generation eGeneration = Generation::V85AndLater;
};

// The major number is the text before the first "."; the minor number the
// one character after it.
Configuration::SametimeGeneration Configuration::readSametimeVersion() {
  // Traced: "8.5.2" gives 8 and 5, V85AndLater; "8.0.1" gives V80; "10.0" gives V85AndLater; "7.5"
  // gives UpTo7. Only one character after the dot is read, so "8.10" reads minor 1 and gives V80.
  SametimeGeneration g;
  g.sVersion = win::Registry::ReadStringValue(*m_platform.pRegistry, win::RegRoot::LocalMachine, kSametimeKey,
                                              "Version", "");
  if (g.sVersion.empty())
    raise("SametimeVersion", "Unable to obtain IBM Sametime version from registry key '" + std::string(kSametimeKey) +
                                 "\\Version'.");
  const std::size_t nDot = g.sVersion.find('.');
  // A version with no dot has no minor number and throws error 5.
  if (nDot == std::string::npos)
    throw ToolError(kErrInvalidCall, "SametimeVersion",
                    "Invalid procedure call or argument: the IBM Sametime version '" + g.sVersion +
                        "' has no major and minor number.");
  std::int64_t nMajor = 0, nMinor = 0;
  const std::string sMinor = g.sVersion.substr(nDot + 1, 1);
  if (!parseDecimal(g.sVersion.substr(0, nDot), nMajor) || !parseDecimal(sMinor, nMinor))
    throw ToolError(kErrTypeMismatch, "SametimeVersion",
                    "Type mismatch: the IBM Sametime version '" + g.sVersion + "' does not start with numbers.");
  // The major number must fit a signed 16-bit value; "40000.1" throws an overflow error.
  if (nMajor < -32768 || nMajor > 32767)
    throw ToolError(kErrOverflow, "SametimeVersion", "Overflow: the IBM Sametime version '" + g.sVersion + "'.");
  g.nMajor = static_cast<int>(nMajor);
  g.nMinor = static_cast<int>(nMinor);
  LogWrite("Sametime version: " + g.sVersion);
  LogWrite("Major: " + std::to_string(g.nMajor));
  LogWrite("Minor: " + std::to_string(g.nMinor));
  // V2 takes major 2 only; a major below 2 falls into UpTo7, which SametimeConfig refuses before
  // use.
  if (g.nMajor == 2) g.eGeneration = Generation::V2;
  else if (g.nMajor <= 7) g.eGeneration = Generation::UpTo7;
  else if (g.nMajor == 8 && g.nMinor < 5) g.eGeneration = Generation::V80;
  else g.eGeneration = Generation::V85AndLater;
  return g;
}

void Configuration::SametimeConfig() {
  try {
    trapped("SametimeConfig", [&] {
      LogEnter("SametimeConfig");
      const SametimeGeneration g = readSametimeVersion();
      // "2.4" stops here and "2.5" passes; SametimeReset applies no such minimum.
      if (g.nMajor < 2 || (g.nMajor == 2 && g.nMinor < 5))
        raise("SametimeConfig", "IBM Sametime Server 2.5 or higher is required. The currently installed version '" +
                                    g.sVersion + "' is not supported.");
      DisableAgent("prlchatlog.nsf", "*");

      // A notes.ini value parlantis_chatlog overrides the chat log database's file name; with
      // none, prlchatlog5.nsf is used.
      std::string sLogDb = session().getEnvironmentString("parlantis_chatlog", true);
      if (!sLogDb.empty()) LogWrite(prlconfig::sprintf("Using notes.ini %s1=%s2", "parlantis_chatlog", sLogDb));
      else sLogDb = "prlchatlog5.nsf";

      // Both templates are signed before the databases are created from them and their designs
      // replaced.
      SignDatabaseDesign("prlconfig.ntf");
      SignDatabaseDesign("prlchatlog5.ntf");
      auto pLogDb = CreateDatabase("prlchatlog5.ntf", sLogDb, "Velkora Parlantis 5 Chat Logs");
      ReplaceDatabaseDesign(*pLogDb, "prlchatlog5.ntf");
      auto pConfigDb = CreateDatabase("prlconfig.ntf", "prlconfig.nsf", "Velkora Parlantis 5 Configuration");
      ReplaceDatabaseDesign(*pConfigDb, "prlconfig.ntf");
      // The replica ID step runs only when a Domino directory is found; without one it is skipped
      // with no message.
      if (auto pDirectory = GetDominoDirectory()) SetDerivedReplicaID(*pDirectory, *pConfigDb, 100);

      // The generation decides where chat logging is switched on: sametime.ini's Chat section for
      // 2.x, the CommunityServices document for later ones, and from 8.5 also the ST_BB_NAMES
      // entry.
      switch (g.eGeneration) {
        case Generation::V2:
          LogWrite("Configuring Sametime version 2.x");
          UpdateSametimeIniChat(Configure, m_sSametimePath);
          break;
        case Generation::UpTo7:
          LogWrite("Configuring Sametime version <= 7");
          UpdateCommunityServices(Configure);
          break;
        case Generation::V80:
          LogWrite("Configuring Sametime version 8.0.x");
          UpdateCommunityServices(Configure);
          break;
        case Generation::V85AndLater:
          LogWrite("Configuring Sametime version >= 8.5.x");
          UpdateCommunityServices(Configure);
          UpdateSametimeIniBBNames(Configure, m_sSametimePath);
          break;
      }
      // Every generation then gets the file-transfer line, the CommunityClient document and the
      // ServerTasks entry, and the task is restarted last so it starts with these settings.
      UpdateSametimeIniFileTransfer(Configure, m_sSametimePath);
      UpdateCommunityClient(Configure);
      UpdateNotesIni(Configure);
      SendConsoleCommand("!restart task parlantis");
      LogLeave("SametimeConfig");
    });
  } catch (const ToolError& e) {
    // A ToolError from any step ends the configuration, is logged and shown, and marks the run as
    // reported, so RunCommandLine still reaches Terminate and returns kExitStepReported.
    const std::string sText = "Unable to configure IBM Sametime:\r\n" + e.description() +
                              "\r\n\r\nThe automatic configuration of the IBM Sametime environment did not "
                              "successfully complete.";
    LogWrite(sText);
    reportStepFailure(sText, MsgIcon::Exclamation);
  }
}

void Configuration::SametimeReset() {
  try {
    trapped("SametimeReset", [&] {
      const SametimeGeneration g = readSametimeVersion();
      // The task leaves ServerTasks first, then each generation's setting is undone in the same
      // places SametimeConfig set it.
      UpdateNotesIni(Reset);
      switch (g.eGeneration) {
        case Generation::V2:
          LogWrite("Resetting Sametime version 2.x");
          UpdateSametimeIniChat(Reset, m_sSametimePath);
          break;
        case Generation::UpTo7:
          LogWrite("Resetting Sametime version <= 7");
          UpdateCommunityServices(Reset);
          break;
        case Generation::V80:
          LogWrite("Resetting Sametime version 8.0.x");
          UpdateCommunityServices(Reset);
          break;
        case Generation::V85AndLater:
          LogWrite("Resetting Sametime version >= 8.5.x");
          UpdateCommunityServices(Reset);
          UpdateSametimeIniBBNames(Reset, m_sSametimePath);
          break;
      }
      UpdateSametimeIniFileTransfer(Reset, m_sSametimePath);
      UpdateCommunityClient(Reset);
      // Only after every setting is reset is the task told to quit and the "ST Chat Logging"
      // service stopped.
      SendConsoleCommand("!tell parlantis quit");
      ServiceStop("ST Chat Logging");
    });
  } catch (const ToolError& e) {
    // Uninstall failures are shown and flagged rather than thrown.
    reportStepFailure("Unable to complete uninstallation:\r\n" + e.description(), MsgIcon::Exclamation);
  }
}

// ------------------------------------------------------------ sametime.ini

void Configuration::updateSametimeIni(const char* pSource, const std::string& sSametimePath,
                                      const std::function<int(const std::string& sFile)>& edit) {
  // The file lies in the Sametime folder, whose path already ends in "/"; a nonzero return from
  // the edit becomes a ToolError under the caller's name.
  const std::string sFile = sSametimePath + "sametime.ini";
  if (edit(sFile) != 0) raise(pSource, "Unable to update '" + sFile + "': 0");
}

void Configuration::UpdateSametimeIniBBNames(ConfigAction eAction, const std::string& sSametimePath) {
  updateSametimeIni("UpdateSametimeIniBBNames", sSametimePath, [&](const std::string& sFile) {
    // Reset writes "N/A" in place of "Parlantis" rather than removing the key.
    return m_platform.pProfiles->writeString(sFile, "ST_BB_NAMES", "ST_CHAT_LOG",
                                             eAction == Configure ? "Parlantis" : "N/A");
  });
}

void Configuration::UpdateSametimeIniFileTransfer(ConfigAction eAction, const std::string& sSametimePath) {
  updateSametimeIni("UpdateSametimeIniFileTransfer", sSametimePath, [&](const std::string& sFile) {
    // Reset deletes the whole FileTransfer section, not just the VIRUS_SCAN_DLL key.
    return eAction == Configure
               ? m_platform.pProfiles->writeString(sFile, "FileTransfer", "VIRUS_SCAN_DLL", "filewarden.so")
               : m_platform.pProfiles->deleteSection(sFile, "FileTransfer");
  });
}

void Configuration::UpdateSametimeIniChat(ConfigAction eAction, const std::string& sSametimePath) {
  updateSametimeIni("UpdateSametimeIniChat", sSametimePath, [&](const std::string& sFile) {
    // Reset likewise deletes the whole Chat section.
    return eAction == Configure ? m_platform.pProfiles->writeString(sFile, "Chat", "CHAT_LOG_SUPPORT", "1")
                                : m_platform.pProfiles->deleteSection(sFile, "Chat");
  });
}

// ------------------------------------------------------------ stconfig.nsf

void Configuration::updateStConfigDocument(const char* pSource, const std::string& sKey,
                                           const std::vector<std::pair<std::string, std::string>>& vItems) {
  // Opens stconfig.nsf, finds the document by exact key, replaces the items in the given order and
  // saves; a missing database, view or document, or a save returning false, raises a ToolError
  // under the caller's name.
  trapped(pSource, [&] {
    auto pDb = session().getDatabase("", kStConfig, false);
    if (!pDb) raise(pSource, "Unable to open Sametime configuration database '" + std::string(kStConfig) + "'.");
    auto pView = pDb->getView(kStConfigView);
    if (!pView)
      raise(pSource, "Unable to open view '" + std::string(kStConfigView) + "' in database '" + kStConfig + "'.");
    auto pDoc = pView->getDocumentByKey(sKey, true);
    if (!pDoc) raise(pSource, "Unable to open document '" + sKey + "' in database '" + kStConfig + "'.");
    for (const auto& [sItem, sValue] : vItems) pDoc->replaceItemValue(sItem, sValue);
    if (!pDoc->save(true, false, false))
      raise(pSource, "Unable to save document '" + sKey + "' in database '" + kStConfig + "'.");
  });
}

void Configuration::UpdateCommunityServices(ConfigAction eAction) {
  // Configure sets ChatLoggingFlag to "2" and CaptureServiceType to "0x1000"; Reset sets "0" and
  // an empty CaptureServiceType.
  updateStConfigDocument("UpdateCommunityServices", "CommunityServices",
                         eAction == Configure
                             ? std::vector<std::pair<std::string, std::string>>{{"ChatLoggingFlag", "2"},
                                                                                {"CaptureServiceType", "0x1000"}}
                             : std::vector<std::pair<std::string, std::string>>{{"ChatLoggingFlag", "0"},
                                                                                {"CaptureServiceType", ""}});
}

void Configuration::UpdateCommunityClient(ConfigAction eAction) {
  // Virus_Scan_Schedule is "0" after configure and "1" after reset.
  updateStConfigDocument("UpdateCommunityClient", "CommunityClient",
                         {{"Virus_Scan_Schedule", eAction == Configure ? "0" : "1"}});
}

}  // namespace prlconfig
