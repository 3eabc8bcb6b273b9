// The command-line installer: one Configuration object carries the state of
// one run (the Domino session, the install log, the Sametime folder) and
// offers every installer procedure. The command line selects a fixed
// sequence of them (RunCommandLine).
//
// Errors travel as ToolError objects. A procedure that fails ends at once
// (its exit trace line is not written, so the install log stays indented
// two blanks deeper) and passes the error on unchanged, so the description
// the administrator finally reads is the innermost message. A few steps
// report their own failure in a message box and let the run go on; they
// are named below.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/MessageBox.h"
#include "installer/InstallLog.h"
#include "notes/NotesTypes.h"

namespace win {
class IClock;
class IFileSystem;
class IFolders;
class ILocale;
class IProfileFiles;
class IProgramRunner;
class IRegistry;
class IServiceManager;
}  // namespace win
namespace notes {
class INotesApi;
}
namespace domino {
class IDatabase;
class ISession;
}  // namespace domino

namespace prlconfig {

class ConfigForm;

// Whether a paired procedure configures (installation) or undoes
// (uninstallation).
enum ConfigAction : int { Configure = 1, Reset = 2 };

// Process exit codes of a command-line run.
inline constexpr int kExitSucceeded = 0;      // every step succeeded
inline constexpr int kExitEndedEarly = 1;     // a step failed and ended the run (or the start-up did)
inline constexpr int kExitUnknownOption = 2;  // the command line named no option; nothing was done
inline constexpr int kExitStepReported = 3;   // a step reported its own failure; the run went on

// What the installer works through.
struct InstallerPlatform {
  win::IRegistry* pRegistry;
  win::IClock* pClock;
  win::ILocale* pLocale;
  win::IFolders* pFolders;
  win::IServiceManager* pServices;
  win::IFileSystem* pFiles;        // the install log
  win::IProfileFiles* pProfiles;   // sametime.ini
  win::IProgramRunner* pPrograms;  // the registration command
  notes::INotesApi* pNotes;        // the Notes C API
  IMessageBox* pMessages;
  // Creates the Domino objects session of a ProgID (throws DominoError).
  std::function<std::unique_ptr<domino::ISession>(const std::string& sProgId)> createSession;
  // The folder of the tool's executable, without a trailing slash.
  std::string sToolFolder;
  // The registration command counts as failed when it runs longer.
  std::chrono::milliseconds registrationTimeLimit{std::chrono::minutes(2)};
};

class Configuration {
 public:
  // FORM is the hidden settings form whose load and save the installation
  // runs; COMMANDLINE the arguments exactly as the process received them.
  Configuration(const InstallerPlatform& platform, ConfigForm& form, std::string sCommandLine);
  // Writes the install log's last line and closes it (errors ignored).
  ~Configuration();
  Configuration(const Configuration&) = delete;
  Configuration& operator=(const Configuration&) = delete;

  // --- the run's steps on this machine ---
  // Opens the install log, reads the Sametime folder, registers the Domino
  // objects provider, starts the session and the Notes runtime.
  void InitEnvironment();
  // Path of SOFTWARE\Parlantis: the tool's folder.
  void SetInstallPath();
  // Create (or find) the folder, fall back to the tool's "logs" or "files",
  // switch the logging on. Report their own failure.
  void CreateLogFolder();
  void CreateFileTransferFolder();
  void RemoveObsoleteRegistryValues();
  // Loads every setting into the hidden form and saves them all back.
  void LoadAndSaveSettings();

  // --- the Sametime server ---
  // Report their own failure.
  void SametimeConfig();
  void SametimeReset();
  void UpdateSametimeIniBBNames(ConfigAction eAction, const std::string& sSametimePath);
  void UpdateSametimeIniFileTransfer(ConfigAction eAction, const std::string& sSametimePath);
  void UpdateSametimeIniChat(ConfigAction eAction, const std::string& sSametimePath);
  void UpdateCommunityServices(ConfigAction eAction);
  void UpdateCommunityClient(ConfigAction eAction);

  // --- the Notes databases ---
  // Switches off the scheduled agents of DBPATH (AGENT "*": every agent);
  // a missing database or agent is only logged.
  void DisableAgent(const std::string& sDbPath, const std::string& sAgent);
  void SignDatabaseDesign(const std::string& sName);
  // The database at DBPATH, created from TEMPLATE when missing; either way
  // it gets TITLE.
  std::shared_ptr<domino::IDatabase> CreateDatabase(const std::string& sTemplate, const std::string& sDbPath,
                                                    const std::string& sTitle);
  void ReplaceDatabaseDesign(domino::IDatabase& db, const std::string& sTemplate);
  // The Domino Directory, or nullptr.
  std::shared_ptr<domino::IDatabase> GetDominoDirectory();
  // TARGET's replica ID becomes SOURCE's, its first word moved by
  // ReplicaIDBaseOffset + DBOFFSET (signed 32-bit; an overflow fails).
  void SetDerivedReplicaID(domino::IDatabase& source, domino::IDatabase& target, std::int32_t nDbOffset);
  // Reports its own failure.
  void SetLogDomainReplicaID();

  // --- the Domino server ---
  void InitCOM();
  void InitCAPI();
  void Terminate();
  std::string GetNotesErrorText(notes::STATUS status);
  void ChangeDirectory(const std::string& sPath);
  // Runs the command (argument vector, no shell) and waits for it, at most
  // the platform's time limit. True when it ended with exit code 0.
  bool RegisterCOMServer(const std::vector<std::string>& vCommand);
  void UpdateNotesIni(ConfigAction eAction);
  void SendConsoleCommand(const std::string& sCommand);
  // The service's state, 0 when it is missing or cannot be read.
  std::uint32_t ServiceGetState(const std::string& sName);
  void ServiceStop(const std::string& sName);

  // --- the install log ---
  void OpenInstallLog();
  void LogWrite(std::string_view sText);
  void LogEnter(std::string_view sProcedure);
  void LogLeave(std::string_view sProcedure);

  // --- state ---
  std::int16_t TraceIndent() const { return m_nTraceIndent; }
  const std::string& ServerName() const { return m_sServerName; }
  const std::string& SametimePath() const { return m_sSametimePath; }
  const std::string& SavedDirectory() const { return m_sSavedDirectory; }
  bool NotesReady() const { return m_bNotesReady; }
  // True once a step has shown its own failure and let the run go on.
  bool StepReportedFailure() const { return m_bStepReported; }
  const std::string& installLogPath() const { return m_sLogPath; }

 private:
  domino::ISession& session();
  void reportStepFailure(std::string_view sText, MsgIcon eIcon);
  void createFolderStep(bool bLogFolder);
  void updateSametimeIni(const char* pSource, const std::string& sSametimePath,
                         const std::function<int(const std::string& sFile)>& edit);
  void updateStConfigDocument(const char* pSource, const std::string& sKey,
                              const std::vector<std::pair<std::string, std::string>>& vItems);
  struct SametimeGeneration;
  SametimeGeneration readSametimeVersion();

  InstallerPlatform m_platform;
  ConfigForm& m_rForm;
  std::string m_sCommandLine;
  std::string m_sLogPath;
  InstallLog m_log;
  std::unique_ptr<domino::ISession> m_pSession;
  std::int16_t m_nTraceIndent = 0;
  std::string m_sServerName;
  std::string m_sSametimePath;
  std::string m_sSavedDirectory;
  bool m_bNotesReady = false;
  bool m_bStepReported = false;
};

// The command-line mode: selects the option of COMMANDLINE (the whole
// argument text; blanks around it ignored, letters in any case) and runs its
// steps. An error that ends the run is shown in a message box; the settings
// window is never opened afterwards. Returns the process exit code.
int RunCommandLine(ConfigForm& form, const InstallerPlatform& platform, std::string_view sCommandLine);

}  // namespace prlconfig
