// The command line, the run's state, the install log and the steps on this
// machine: the folders of the plug-ins and the settings.
#include <algorithm>
#include <cctype>

#include "common/Common.h"
#include "common/LastModified.h"
#include "dialog/ConfigForm.h"
#include "installer/Configuration.h"
#include "installer/ErrorTrap.h"
#include "win/FileSystem.h"
#include "win/Folders.h"
#include "win/Registry.h"

namespace prlconfig {
namespace {

using win::RegRoot;
namespace Registry = win::Registry;

// Key under HKEY_LOCAL_MACHINE in which SetInstallPath records the tool folder.
constexpr std::string_view kInstallKey = "SOFTWARE\\Parlantis";

// Settings values deleted from the settings key during an install; the static_assert fixes the
// list at 37 names, so adding or dropping one also means changing the count.
constexpr const char* kObsoleteValues[] = {
    "ServerPort", "ServerInternalAddress", "ServerExternalAddress", "ServerInternalWANAddress", "AOLPort",
    "AOLAddress", "ProxyEnabled", "ProxyAddress", "ProxyPort", "ProxyProtocol", "ProxyUserName", "ProxyPassword",
    "DebugFileEnabled", "AccessClients", "DirectoryEnabled", "DirectoryAddress", "DirectoryPort",
    "DirectoryUserName", "DirectoryPassword", "DirectoryAttributeSN", "DirectorySearchBase", "DirectoryPrefixSN",
    "DirectorySearchScope", "DirectoryAuthenticationMode", "DirectoryAccessMode", "DisclaimerInSessionEnabled",
    "DisclaimerInSessionText", "DisclaimerInSessionMode", "DisclaimerInMessageEnabled", "DisclaimerInMessageText",
    "DisclaimerInMessageMode", "DisclaimerOutSessionEnabled", "DisclaimerOutSessionText",
    "DisclaimerOutSessionMode", "DisclaimerOutMessageEnabled", "DisclaimerOutMessageText",
    "DisclaimerOutMessageMode"};
static_assert(std::size(kObsoleteValues) == 37);

constexpr const char* kNotCompleted =
    "The automatic configuration of the IBM Sametime environment did not successfully complete.";

// Uppercases byte by byte through unsigned char so RunCommandLine can match options in any case.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// The log file is named here but opened only by InitEnvironment through OpenInstallLog.
Configuration::Configuration(const InstallerPlatform& platform, ConfigForm& form, std::string sCommandLine)
    : m_platform(platform),
      m_rForm(form),
      m_sCommandLine(std::move(sCommandLine)),
      m_sLogPath(platform.sToolFolder + "/parlantis.log"),
      m_log(*platform.pFiles, *platform.pClock, *platform.pLocale) {}

// A Configuration whose log never opened writes nothing; otherwise the closing line is attempted
// at the current indent and any exception from it is swallowed, since a destructor must not throw.
Configuration::~Configuration() {
  if (!m_log.isOpen()) return;
  try {
    m_log.writeLine("--------- Log end -----------", m_nTraceIndent);
  } catch (...) {  // the last line is written if it can be; nothing reports it
  }
  m_log.close();
}

// Every Domino call of the steps goes through here, so a step run before InitCOM fails with a
// ToolError instead of using a null session.
domino::ISession& Configuration::session() {
  if (!m_pSession) raise("Configuration", "The Domino session has not been started.");
  return *m_pSession;
}

// Marks that a step failed and the user has already seen why; the run goes on, and RunCommandLine
// then returns kExitStepReported.
void Configuration::reportStepFailure(std::string_view sText, MsgIcon eIcon) {
  m_bStepReported = true;
  m_platform.pMessages->show(kProductTitle, sText, eIcon, MsgButtons::OK);
}

// ------------------------------------------------------------ install log

void Configuration::OpenInstallLog() {
  // open throws when the file cannot be opened, and LogWrite throws while the log is closed, so
  // this must precede any other logging.
  m_log.open(m_sLogPath);
  LogWrite("--------- Log start ---------");
  LogWrite(kProductTitle);
  LogWrite("App path: " + m_platform.sToolFolder);
  LogWrite("Cmd line: " + m_sCommandLine);
}

void Configuration::LogWrite(std::string_view sText) { m_log.writeLine(sText, m_nTraceIndent); }

// Entering writes a blank line and the procedure's name, then indents later lines by two: lines
// inside one procedure start at 2 blanks, inside a nested one at 4.
void Configuration::LogEnter(std::string_view sProcedure) {
  LogWrite("");
  LogWrite("->[" + std::string(sProcedure) + "]");
  m_nTraceIndent = static_cast<std::int16_t>(m_nTraceIndent + 2);
}

void Configuration::LogLeave(std::string_view sProcedure) {
  // The indent drops before the exit line is written, so it aligns with the matching entry line.
  m_nTraceIndent = static_cast<std::int16_t>(m_nTraceIndent - 2);
  LogWrite("<-[" + std::string(sProcedure) + "]");
}

// ------------------------------------------------------------ the steps

void Configuration::InitEnvironment() {
  trapped("InitEnvironment", [&] {
    // The log opens first because every step below writes to it.
    OpenInstallLog();
    std::string sPath =
        trimBlanks(Registry::ReadStringValue(*m_platform.pRegistry, RegRoot::LocalMachine, kSametimeKey, "Path", ""));
    if (sPath.empty())
      raise("InitEnvironment", "Unable to obtain IBM Sametime path from registry key '" + std::string(kSametimeKey) +
                                   "\\Path'.");
    // A trailing slash lets file names be appended directly: "/opt/st" becomes "/opt/st/".
    if (sPath.back() != '/') sPath += '/';
    m_sSametimePath = sPath;
    LogWrite("Sametime path: " + m_sSametimePath);

    const std::string sLibrary = m_sSametimePath + "nlsxbe.so";
    // sCommand only feeds the message telling the administrator what to run by hand; the
    // registration itself gets the arguments one by one.
    const std::string sCommand = "regsvr32 /s \"" + sLibrary + "\"";
    if (!RegisterCOMServer({"regsvr32", "/s", sLibrary}))
      raise("InitEnvironment", "Unable to register " + sLibrary + "\r\nRun " + sCommand +
                                   " manually, then re-run this installer again.");
    LogWrite("COM provider: " + sLibrary);
    // Both Notes interfaces start only after the provider is registered, and InitCAPI needs
    // m_sSametimePath set above.
    InitCOM();
    InitCAPI();
  });
}

void Configuration::SetInstallPath() {
  // The tool folder is stored with a trailing slash.
  Registry::WriteStringValue(*m_platform.pRegistry, RegRoot::LocalMachine, kInstallKey, "Path",
                             m_platform.sToolFolder + "/");
}

void Configuration::CreateLogFolder() { createFolderStep(true); }
void Configuration::CreateFileTransferFolder() { createFolderStep(false); }

// Shared body of the two folder steps; bLogFolder selects the registry value, the default
// subfolder and the extra log settings written on success.
void Configuration::createFolderStep(bool bLogFolder) {
  const char* pValue = bLogFolder ? "LogFileFolderPath" : "FileTransferFolderPath";
  const std::string sDefault = m_platform.sToolFolder + (bLogFolder ? "/logs" : "/files");
  win::IRegistry& reg = *m_platform.pRegistry;
  win::IFolders& folders = *m_platform.pFolders;
  // Blanks around a stored path are never part of it (the settings window
  // saves it trimmed), and a folder of blanks is no folder.
  std::string sFolder = trimBlanks(Registry::ReadStringValue(reg, RegRoot::LocalMachine, kSettingsKey, pValue, ""));
  // An empty or blank stored path means the default, such as the tool folder plus "/logs".
  if (sFolder.empty()) sFolder = sDefault;
  try {
    // An existing folder is used as is; one that cannot be created is replaced by the default
    // under the tool folder, and only a failure to create the default raises an error. So an
    // uncreatable stored "/x/logs" ends up as the tool folder plus "/logs".
    if (!folders.folderExists(sFolder) && folders.createFolder(sFolder) != 0) {
      sFolder = sDefault;  // the first attempt's error does not matter
      if (!folders.folderExists(sFolder))
        if (int nErr = folders.createFolder(sFolder))
          throw ToolError(kErrInstaller, bLogFolder ? "CreateLogFolder" : "CreateFileTransferFolder",
                          win::systemErrorText(nErr));
    }
    if (bLogFolder) {
      Registry::WriteDWordValue(reg, RegRoot::LocalMachine, kSettingsKey, "LogFileEnabled", 1);
      Registry::WriteStringValue(reg, RegRoot::LocalMachine, kSettingsKey, "LogFileFolderPath", sFolder);
      Registry::WriteDWordValue(reg, RegRoot::LocalMachine, kSettingsKey, "LogFileFormat", 2);
    } else {
      Registry::WriteDWordValue(reg, RegRoot::LocalMachine, kSettingsKey, "FileTransferEnabled", 1);
      Registry::WriteStringValue(reg, RegRoot::LocalMachine, kSettingsKey, "FileTransferFolderPath", sFolder);
    }
    // LastModified is rewritten after each folder step that got this far.
    Registry::WriteStringValue(reg, RegRoot::LocalMachine, kSettingsKey, "LastModified",
                               lastModifiedNow(*m_platform.pClock, *m_platform.pLocale));
  } catch (const std::exception& e) {
    const std::string sDescription = dynamic_cast<const ToolError*>(&e) ? static_cast<const ToolError&>(e).description()
                                                                          : std::string(e.what());
    reportStepFailure(std::string(bLogFolder ? "Unable to create log folder '" : "Unable to create file transfer folder '") +
                          sFolder + "':\r\n" + sDescription + "\r\n\r\n" + kNotCompleted +
                          "\r\nPlease refer to the documentation for suggestions on how to fix this problem.",
                      MsgIcon::Exclamation);
  }
}

void Configuration::RemoveObsoleteRegistryValues() {
  trapped("RemoveObsoleteRegistryValues", [&] {
    LogEnter("RemoveObsoleteRegistryValues");
    // Each listed name is removed in turn from the settings key.
    for (const char* pName : kObsoleteValues)
      Registry::RemoveValue(*m_platform.pRegistry, RegRoot::LocalMachine, kSettingsKey, pName);
    LogLeave("RemoveObsoleteRegistryValues");
  });
}

void Configuration::LoadAndSaveSettings() {
  // Every error here carries the source "RegistrySave"; the form loads the settings and saves them
  // straight back, and a false return from the save becomes a ToolError.
  trapped("RegistrySave", [&] {
    m_rForm.RegistryLoad();
    if (!m_rForm.RegistrySave())
      raise("RegistrySave", "The settings could not be saved in the registry key 'HKEY_LOCAL_MACHINE\\" +
                                std::string(kSettingsKey) + "'.");
  });
}

// ------------------------------------------------------------ the command line

int RunCommandLine(ConfigForm& form, const InstallerPlatform& platform, std::string_view sCommandLine) {
  // Nothing is logged before InitEnvironment opens the log.
  Configuration config(platform, form, std::string(sCommandLine));
  const std::string sTrimmed = trimBlanks(sCommandLine);
  const std::string sOption = upper(sTrimmed);
  enum class Option { Test, Install, Uninstall, SetLogDomainReplicaID, Unknown };
  Option eOption = Option::Unknown;
  // An option matches only as the whole trimmed command line, in any case: " /install " selects
  // Install, while "/install now" is unknown and shows the options.
  if (sOption == "/TEST") eOption = Option::Test;
  else if (sOption == "/INSTALL") eOption = Option::Install;
  else if (sOption == "/UNINSTALL") eOption = Option::Uninstall;
  else if (sOption == "/SETLOGDOMAINREPLICAID") eOption = Option::SetLogDomainReplicaID;
  if (eOption == Option::Unknown) return ShowCommandLineOptions(sTrimmed, *platform.pMessages);
  try {
    // Every known option runs InitEnvironment, so /TEST opens the log, registers the provider,
    // starts both Notes interfaces and ends them again.
    config.InitEnvironment();
    switch (eOption) {
      case Option::Install:
        config.SetInstallPath();
        config.CreateLogFolder();
        config.CreateFileTransferFolder();
        config.RemoveObsoleteRegistryValues();
        config.LoadAndSaveSettings();
        config.SametimeConfig();
        break;
      case Option::Uninstall: config.SametimeReset(); break;
      case Option::SetLogDomainReplicaID: config.SetLogDomainReplicaID(); break;
      default: break;
    }
    // Reached only when no step threw; steps that report their own failure let the run get here.
    config.Terminate();
  } catch (const ToolError& e) {
    // A ToolError shows its description, other exceptions their what() text; either way the run
    // ends with kExitEndedEarly and Terminate is not reached.
    platform.pMessages->show(kProductTitle, e.description(), MsgIcon::None, MsgButtons::OK);
    return kExitEndedEarly;
  } catch (const std::exception& e) {
    platform.pMessages->show(kProductTitle, e.what(), MsgIcon::None, MsgButtons::OK);
    return kExitEndedEarly;
  }
  return config.StepReportedFailure() ? kExitStepReported : kExitSucceeded;
}

}  // namespace prlconfig
