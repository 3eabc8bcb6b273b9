/*
 * ConfigForm is the settings dialog's model, kept apart from any view. It owns one Control record
 * per Ctl: its name, kind, caption, value, text, list, enabled state and colour. Form_Load reads
 * the Sametime version and the registry settings into those records. Every edit then flows through
 * setValue, setListIndex or changeText into onChanged, which keeps the derived fields
 * m_nLogFileFormat, m_nLogFileInterval and m_nLogFileDebugLevel in step and calls ValidateUI.
 * ApplySettings checks the folders, writes the key and reads it back. The service buttons poll and
 * start or stop the Sametime services. View entry points ignore disabled controls and end by
 * notifying the view.
 */
#include "ConfigForm.h"

#include <optional>

#include "common/LastModified.h"
#include "common/NTServiceControl.h"
#include "common/ToolError.h"
#include "win/Folders.h"
#include "win/ServiceManager.h"
#include "win/Registry.h"

namespace prlconfig {
namespace {

using win::RegRoot;
namespace Registry = win::Registry;

// One row of the static table that gives each control its name, kind and initial caption.
struct ControlDef {
  Ctl eCtl;
  const char* pName;
  CtlKind eKind;
  const char* pCaption;
};

// The constructor places each row by its eCtl, so row order is free. The assertion below checks
// only that the row count equals the control count, so each Ctl must appear exactly once.
constexpr ControlDef kControls[] = {
    {Ctl::frChatLogging, "frChatLogging", CtlKind::Frame, ""},
    {Ctl::ChkLogFileEnabled, "ChkLogFileEnabled", CtlKind::CheckBox, "&Log all instant messages:"},
    {Ctl::LblLogFolder, "LblLogFolder", CtlKind::Label, "&Save chat transcript logs in this folder:"},
    {Ctl::txtLogFolderPath, "txtLogFolderPath", CtlKind::TextBox, ""},
    {Ctl::btnBrowseFolders, "btnBrowseFolders", CtlKind::PictureButton, ""},
    {Ctl::LblLogFileFormat, "LblLogFileFormat", CtlKind::Label, "File format:"},
    {Ctl::ChkLogFileFormat1, "ChkLogFileFormat(1)", CtlKind::CheckBox, "&XML (required for IBM Lotus Notes NSF storage)"},
    {Ctl::chkLogFileEncrypt, "chkLogFileEncrypt", CtlKind::CheckBox, "&Encrypt XML content"},
    {Ctl::ChkLogFileFormat0, "ChkLogFileFormat(0)", CtlKind::CheckBox, "&Plain Text"},
    {Ctl::LblLogFileInterval, "LblLogFileInterval", CtlKind::Label, "&Commit long-running chat logs to disk every"},
    {Ctl::cmbLogFileCommitValue, "cmbLogFileCommitValue", CtlKind::ComboBox, ""},
    {Ctl::LblLogFileIntervalMins, "LblLogFileIntervalMins", CtlKind::Label, "minutes (0 = never)"},
    {Ctl::chkTraceSametime, "chkTraceSametime", CtlKind::CheckBox,
     "&Enable Parlantis diagnostic output to \"<domino>\\trace\\parlantis.txt\""},
    {Ctl::frFT, "frFT", CtlKind::Frame, ""},
    {Ctl::ChkFTEnabled, "ChkFTEnabled", CtlKind::CheckBox, "&Log all file transfers:"},
    {Ctl::LblFTFolder, "LblFTFolder", CtlKind::Label, "&Save file transfers in this folder:"},
    {Ctl::txtFTFolderPath, "txtFTFolderPath", CtlKind::TextBox, ""},
    {Ctl::btnBrowseFTFolders, "btnBrowseFTFolders", CtlKind::PictureButton, ""},
    {Ctl::frChatAnalyzer, "frChatAnalyzer", CtlKind::Frame, "IBM Lotus Notes NSF storage options: "},
    {Ctl::chkAttachXMLFiles, "chkAttachXMLFiles", CtlKind::CheckBox, "&Store XML files as attachments in log documents"},
    {Ctl::chkAttachTransferedFiles, "chkAttachTransferedFiles", CtlKind::CheckBox,
     "&Store transferred files as attachments in log documents"},
    {Ctl::chkUpdateFTIndex, "chkUpdateFTIndex", CtlKind::CheckBox, "&Update full text index of database after each import"},
    {Ctl::LblLogDebugLevel, "LblLogDebugLevel", CtlKind::Label, "&When importing XML files, log:"},
    {Ctl::CmbLogDebugLevel, "CmbLogDebugLevel", CtlKind::ComboBox, ""},
    {Ctl::ChkLogSendEmail, "ChkLogSendEmail", CtlKind::CheckBox, "&If import errors occur, send mail to:"},
    {Ctl::TxtLogEmailAddress, "TxtLogEmailAddress", CtlKind::TextBox, ""},
    {Ctl::FrServiceProxy, "FrServiceProxy", CtlKind::Frame, "IBM Sametime Windows Services"},
    {Ctl::lblChatLogging, "lblChatLogging", CtlKind::Label, "ST Chat Logging Service:"},
    {Ctl::cmdSTLogging, "cmdSTLogging", CtlKind::Button, "Start Service"},
    {Ctl::lblFileTransferLogging, "lblFileTransferLogging", CtlKind::Label, "ST File Transfer Service:"},
    {Ctl::cmdSTFileTransfer, "cmdSTFileTransfer", CtlKind::Button, "Start Service"},
    {Ctl::lblPlaces, "lblPlaces", CtlKind::Label, "ST Places Service (pre 8.5.2 only)"},
    {Ctl::cmdSTPlaces, "cmdSTPlaces", CtlKind::Button, "Start Service"},
    {Ctl::cmdRestoreDedaults, "cmdRestoreDedaults", CtlKind::Button, "&Restore Defaults"},
    {Ctl::cmdOK, "cmdOK", CtlKind::Button, "OK"},
    {Ctl::cmdCancel, "cmdCancel", CtlKind::Button, "Cancel"},
    {Ctl::cmdApply, "cmdApply", CtlKind::Button, "&Apply"},
    {Ctl::mHelp, "mHelp", CtlKind::Menu, "&Help"},
    {Ctl::mHelpWebSite, "mHelpWebSite", CtlKind::MenuItem, "Velkora Parlantis Website"},
    {Ctl::mHelpVelkoraWebSite, "mHelpVelkoraWebSite", CtlKind::MenuItem, "Velkora Technologies Website"},
};
static_assert(std::size(kControls) == static_cast<std::size_t>(kControlCount));

// Commit intervals in minutes, as list text. SetLogFileSettings looks up a stored value by its
// decimal text, and onChanged parses the chosen entry back with stoi.
constexpr const char* kIntervals[] = {"0", "5", "15", "30", "60", "120", "240", "480", "960", "1140", "2280", "4560"};
// The list index is the stored LogFileDebugLevel, 0 to 4.
constexpr const char* kLevels[] = {"Nothing", "Errors only", "Summary", "Details", "Debug"};

// Indexed by ServiceRow, in step with kServiceNames.
constexpr std::array<Ctl, ConfigForm::RowCount> kServiceButtons = {Ctl::cmdSTLogging, Ctl::cmdSTFileTransfer,
                                                                   Ctl::cmdSTPlaces};

// The key as it is shown to the administrator in error messages.
std::string fullKeyName() { return "HKEY_LOCAL_MACHINE\\" + std::string(kSettingsKey); }

}  // namespace

// Apply starts disabled. ValidateUI enables it only once m_bFormLoaded is set, so after a load
// Apply stays off until the first edit.
ConfigForm::ConfigForm(const FormPlatform& platform) : m_platform(platform) {
  for (const ControlDef& def : kControls) {
    Control& c = ctl(def.eCtl);
    c.sName = def.pName;
    c.eKind = def.eKind;
    c.sCaption = def.pCaption;
  }
  ctl(Ctl::btnBrowseFolders).sToolTip = "Browse folders";
  ctl(Ctl::btnBrowseFTFolders).sToolTip = "Browse folders";
  ctl(Ctl::CmbLogDebugLevel).vList.assign(std::begin(kLevels), std::end(kLevels));
  ctl(Ctl::cmdApply).bEnabled = false;
}

// Linear search by the table name, such as "ChkLogFileFormat(1)". It returns Ctl::Count when no
// control has that name.
Ctl ConfigForm::controlNamed(std::string_view sName) const {
  for (int i = 0; i < kControlCount; ++i)
    if (m_aControls[i].sName == sName) return static_cast<Ctl>(i);
  return Ctl::Count;
}

// ---------------------------------------------------------------- opening

bool ConfigForm::Form_Load(std::string_view sCommandLine) {
  // Returns true only when the window should be shown. Every other path sets m_nExitCode: the
  // command-line result, or 1 on an error.
  try {
    // Cleared first, so a failed or command-line run leaves no title.
    m_sCaption.clear();
    const std::string sTitle(kProductTitle);
    // Throws ToolError when the Sametime version is missing or malformed, so nothing is loaded.
    m_version = GetSametimeVersion(*m_platform.pRegistry);
    InitializeUIControls();
    // A command line of blanks only counts as none. Any other text goes to command-line handling,
    // and the registry settings are never loaded.
    if (!trimBlanks(sCommandLine).empty()) {
      m_nExitCode = m_commandLineMode ? m_commandLineMode(sCommandLine)
                                      : ShowCommandLineOptions(sCommandLine, *m_platform.pMessages);
      return false;
    }
    m_sCaption = sTitle;
    // Centring is the view's part: it knows the screen.
    RegistryLoad();
    // Set only after RegistryLoad, so the validation that runs during loading does not enable
    // Apply.
    m_bFormLoaded = true;
    notifyView();
    return true;
  } catch (const ToolError& e) {
    m_platform.pMessages->show(kProductTitle, e.description(), MsgIcon::None, MsgButtons::OK);
  } catch (const std::exception& e) {
    m_platform.pMessages->show(kProductTitle, e.what(), MsgIcon::None, MsgButtons::OK);
  }
  // RegistryLoad may throw after setting this flag, so it is reset here.
  m_bLoadingSettings = false;
  m_nExitCode = 1;
  return false;
}

// Runs before RegistryLoad. The interval list is filled with nothing selected. The Places row is
// disabled when the release has no Places service. The frame caption takes the version text, so
// "8.5.2" gives "IBM Sametime Community Server 8.5.2 Services".
void ConfigForm::InitializeUIControls() {
  Control& list = ctl(Ctl::cmbLogFileCommitValue);
  list.vList.assign(std::begin(kIntervals), std::end(kIntervals));
  // With no selection, the first setListIndex in SetLogFileSettings is always a change, so
  // onChanged runs for it.
  list.nListIndex = -1;
  if (!m_version.HasPlacesService) {
    ctl(Ctl::lblPlaces).bEnabled = false;
    ctl(Ctl::cmdSTPlaces).bEnabled = false;
  }
  ctl(Ctl::FrServiceProxy).sCaption = sprintf("IBM Sametime Community Server %s1 Services", m_version.SametimeVersion);
}

// ------------------------------------------------------- load, save, defaults

void ConfigForm::readCheckString(Ctl c, std::string_view sValue, std::string_view sDefault) {
  // Only a stored value of exactly 1 ticks the box, so "2" leaves it clear. Text that is not a
  // number throws from readNumberString.
  setValue(c, readNumberString(sValue, sDefault) == 1);
}

// Reads a number stored as a string value. Leading and trailing blanks and a sign are accepted.
// Anything else, or a value outside the signed 32-bit range, raises a type mismatch attributed to
// RegistryLoad.
std::int32_t ConfigForm::readNumberString(std::string_view sValue, std::string_view sDefault) {
  const std::string sText =
      Registry::ReadStringValue(*m_platform.pRegistry, RegRoot::LocalMachine, kSettingsKey, sValue, sDefault);
  std::int64_t n = 0;
  // parseDecimal accepts anything within 32 bits, which can exceed INT32_MAX, so the signed range
  // is checked here.
  if (!parseDecimal(sText, n) || n < INT32_MIN || n > INT32_MAX)
    throw ToolError(kErrTypeMismatch, "RegistryLoad",
                    "The setting " + std::string(sValue) + " holds '" + sText + "', which is not a number.\r\n" +
                        "Correct or delete the value " + std::string(sValue) + " of the registry key '" +
                        fullKeyName() + "' and start again. Nothing was saved.");
  return static_cast<std::int32_t>(n);
}

// m_bLoadingSettings is set while loading so that the ValidateUI(true) calls fired by each control
// change do not mark a restart as required. Format, interval and debug level go to fields first
// and reach their controls only in SetLogFileSettings. One final ValidateUI then settles the
// enabled states.
void ConfigForm::RegistryLoad() {
  win::IRegistry& reg = *m_platform.pRegistry;
  auto dword = [&](std::string_view sName, std::int32_t nDefault) {
    return Registry::ReadDWordValue(reg, RegRoot::LocalMachine, kSettingsKey, sName, nDefault);
  };
  auto text = [&](std::string_view sName, std::string_view sDefault) {
    return Registry::ReadStringValue(reg, RegRoot::LocalMachine, kSettingsKey, sName, sDefault);
  };
  m_bLoadingSettings = true;
  setValue(Ctl::ChkLogFileEnabled, dword("LogFileEnabled", 0) == 1);
  changeText(Ctl::txtLogFolderPath, text("LogFileFolderPath", ""));
  // A missing LogFileFormat defaults to 2, which is XML only.
  m_nLogFileFormat = dword("LogFileFormat", 2);
  readCheckString(Ctl::chkLogFileEncrypt, "LogFileEncrypt", "0");
  m_nLogFileInterval = dword("LogFileInterval", 0);
  setValue(Ctl::chkTraceSametime, dword("TraceSametime", 0) == 1);
  setValue(Ctl::ChkFTEnabled, dword("FileTransferEnabled", 0) == 1);
  changeText(Ctl::txtFTFolderPath, text("FileTransferFolderPath", ""));
  readCheckString(Ctl::chkAttachXMLFiles, "LogFileAttachXML", "1");
  readCheckString(Ctl::chkAttachTransferedFiles, "FileTransferAttachFile", "1");
  readCheckString(Ctl::chkUpdateFTIndex, "LogFileUpdateFTIndex", "0");
  m_nLogFileDebugLevel = readNumberString("LogFileDebugLevel", "2");
  readCheckString(Ctl::ChkLogSendEmail, "LogFileSendEmail", "0");
  changeText(Ctl::TxtLogEmailAddress, text("LogFileEmailAddress", ""));
  SetLogFileSettings();
  ValidateUI(false);
  m_bLoadingSettings = false;
}

// Moves the loaded format, interval and level into their controls. It throws when the level is out
// of range, and this happens after the format and interval have already been applied.
void ConfigForm::SetLogFileSettings() {
  // Copied first, because each setValue or setListIndex below runs onChanged, which overwrites
  // these fields from the controls.
  const std::int32_t nFormat = m_nLogFileFormat;
  const std::int32_t nLevel = m_nLogFileDebugLevel;
  // A stored 6 ticks only the XML box (6 & 1 is 0, 6 & 2 is 2), so 2 is what gets saved back.
  setValue(Ctl::ChkLogFileFormat0, (nFormat & 1) != 0);
  setValue(Ctl::ChkLogFileFormat1, (nFormat & 2) != 0);
  // The mask follows the boxes: bits no box shows are not saved back.
  m_nLogFileFormat = (ctl(Ctl::ChkLogFileFormat0).bValue ? 1 : 0) + (ctl(Ctl::ChkLogFileFormat1).bValue ? 2 : 0);
  // A stored value not in the list falls to the last entry. A stored 45 shows and saves as 4560; a
  // stored 15 is index 2.
  int nInterval = static_cast<int>(std::size(kIntervals)) - 1;
  for (int i = 0; i < static_cast<int>(std::size(kIntervals)); ++i)
    if (std::to_string(m_nLogFileInterval) == kIntervals[i]) nInterval = i;
  setListIndex(Ctl::cmbLogFileCommitValue, nInterval);
  // Set again here because setListIndex skips onChanged when the index is already the same.
  m_nLogFileInterval = std::stoi(kIntervals[nInterval]);
  // Level 5 or -1 raises error 380, which ends the load.
  if (nLevel < 0 || nLevel >= static_cast<int>(std::size(kLevels)))
    throw ToolError(kErrInvalidPropertyValue, "SetLogFileSettings",
                    "The setting LogFileDebugLevel holds " + std::to_string(nLevel) +
                        "; it must be a number from 0 to 4.\r\nCorrect or delete the value LogFileDebugLevel of the "
                        "registry key '" + fullKeyName() + "' and start again. Nothing was saved.");
  setListIndex(Ctl::CmbLogDebugLevel, nLevel);
  // Needed for the same reason: an unchanged index fires no onChanged.
  m_nLogFileDebugLevel = nLevel;
}

// Writes all fifteen values and then reads the key back. It returns false when the key cannot be
// opened or when any value is missing, has the wrong type or holds different data. Values written
// before such a failure stay written.
bool ConfigForm::RegistrySave() {
  win::IRegistry& reg = *m_platform.pRegistry;
  // Several check boxes are stored as the strings "1" and "0" rather than as DWORDs;
  // readCheckString reads them back the same way.
  const auto checkString = [&](Ctl c) { return std::string(control(c).bValue ? "1" : "0"); };
  // Computed once, so the text that is written and the text that is compared are the same.
  const std::string sLastModified = lastModifiedNow(*m_platform.pClock, *m_platform.pLocale);
  struct Item {
    const char* pName;
    bool bDWord;
    std::int32_t nNumber;
    std::string sText;
  };
  // Folder paths are trimmed of blanks before saving, but the e-mail address is saved exactly as
  // typed. The debug level is saved as decimal text.
  const Item aItems[] = {
      {"LogFileEnabled", true, control(Ctl::ChkLogFileEnabled).bValue ? 1 : 0, {}},
      {"LogFileFolderPath", false, 0, trimBlanks(control(Ctl::txtLogFolderPath).sText)},
      {"LogFileFormat", true, m_nLogFileFormat, {}},
      {"LogFileEncrypt", false, 0, checkString(Ctl::chkLogFileEncrypt)},
      {"LogFileInterval", true, m_nLogFileInterval, {}},
      {"TraceSametime", true, control(Ctl::chkTraceSametime).bValue ? 1 : 0, {}},
      {"FileTransferEnabled", true, control(Ctl::ChkFTEnabled).bValue ? 1 : 0, {}},
      {"FileTransferFolderPath", false, 0, trimBlanks(control(Ctl::txtFTFolderPath).sText)},
      {"LogFileAttachXML", false, 0, checkString(Ctl::chkAttachXMLFiles)},
      {"FileTransferAttachFile", false, 0, checkString(Ctl::chkAttachTransferedFiles)},
      {"LogFileUpdateFTIndex", false, 0, checkString(Ctl::chkUpdateFTIndex)},
      {"LogFileDebugLevel", false, 0, std::to_string(m_nLogFileDebugLevel)},
      {"LogFileSendEmail", false, 0, checkString(Ctl::ChkLogSendEmail)},
      {"LogFileEmailAddress", false, 0, control(Ctl::TxtLogEmailAddress).sText},
      {"LastModified", false, 0, sLastModified},
  };
  for (const Item& item : aItems) {
    if (item.bDWord)
      Registry::WriteDWordValue(reg, RegRoot::LocalMachine, kSettingsKey, item.pName, item.nNumber);
    else
      Registry::WriteStringValue(reg, RegRoot::LocalMachine, kSettingsKey, item.pName, item.sText);
  }
  // The writes report nothing: read the key back once, so that a save that
  // did not reach the registry is not taken for a success.
  const std::optional<win::RegKey> key = reg.openKey(kSettingsKey);
  // When the key cannot be opened the save counts as failed, even though the writes above were
  // attempted.
  if (!key) return false;
  for (const Item& item : aItems) {
    const win::RegValue* pValue = key->find(item.pName);
    // A negative number is compared as its unsigned 32-bit pattern, matching the DWORD form.
    const win::RegValue expected = item.bDWord ? win::RegValue::dword(item.pName, static_cast<std::uint32_t>(item.nNumber))
                                               : win::RegValue::text(item.pName, item.sText);
    if (pValue == nullptr || pValue->nType != expected.nType || pValue->vData != expected.vData) return false;
  }
  return true;
}

// Changes only the controls; nothing is saved until Apply or OK. Each changed value goes through
// onChanged, which updates the fields, revalidates and may mark a restart. Folder paths, the
// e-mail address and chkUpdateFTIndex are left as they are. Interval index 0 is "0" (never) and
// level index 2 is "Summary".
void ConfigForm::RestoreDefaults() {
  setValue(Ctl::ChkLogFileEnabled, true);
  setValue(Ctl::ChkFTEnabled, true);
  setValue(Ctl::ChkLogFileFormat0, false);
  setValue(Ctl::ChkLogFileFormat1, true);
  setValue(Ctl::chkLogFileEncrypt, false);
  setListIndex(Ctl::cmbLogFileCommitValue, 0);
  setValue(Ctl::chkTraceSametime, false);
  setValue(Ctl::chkAttachXMLFiles, true);
  setValue(Ctl::chkAttachTransferedFiles, true);
  setListIndex(Ctl::CmbLogDebugLevel, 2);
  setValue(Ctl::ChkLogSendEmail, false);
}

// ------------------------------------------------------------- validation

void ConfigForm::ValidateUI(bool bRestartRelevant) {
  // Decides the enabled state of the dependent controls and whether the settings may be saved.
  // Logging needs a non-empty folder text and at least one format. File transfer needs a folder
  // text. Sending mail needs an address that is not blank. The folder texts are not trimmed here,
  // so a path of blanks passes.
  ctl(Ctl::cmdOK).bEnabled = true;
  bool bValid = true;
  const bool bL = control(Ctl::ChkLogFileEnabled).bValue;
  for (Ctl c : {Ctl::LblLogFolder, Ctl::LblLogFileFormat, Ctl::txtLogFolderPath, Ctl::btnBrowseFolders,
                Ctl::ChkLogFileFormat0, Ctl::ChkLogFileFormat1, Ctl::LblLogFileInterval, Ctl::cmbLogFileCommitValue,
                Ctl::LblLogFileIntervalMins, Ctl::chkTraceSametime})
    ctl(c).bEnabled = bL;
  const bool bXml = control(Ctl::ChkLogFileFormat1).bValue;
  // Encryption applies only to XML output and needs logging to be on.
  ctl(Ctl::chkLogFileEncrypt).bEnabled = bXml && bL;
  if (bL) {
    ctl(Ctl::txtLogFolderPath).eBackColour = BackColour::WindowBackground;
    if (control(Ctl::txtLogFolderPath).sText.empty()) bValid = false;
  } else {
    ctl(Ctl::txtLogFolderPath).eBackColour = BackColour::InactiveBorder;
  }
  // A mask of 0 means neither format box is ticked.
  if (bL && m_nLogFileFormat == 0) bValid = false;
  const bool bF = control(Ctl::ChkFTEnabled).bValue;
  for (Ctl c : {Ctl::LblFTFolder, Ctl::txtFTFolderPath, Ctl::btnBrowseFTFolders}) ctl(c).bEnabled = bF;
  if (bF) {
    ctl(Ctl::txtFTFolderPath).eBackColour = BackColour::WindowBackground;
    if (control(Ctl::txtFTFolderPath).sText.empty()) bValid = false;
  } else {
    ctl(Ctl::txtFTFolderPath).eBackColour = BackColour::InactiveBorder;
  }
  // The NSF storage options follow the XML box alone, even while logging is off.
  for (Ctl c : {Ctl::chkAttachXMLFiles, Ctl::LblLogDebugLevel, Ctl::CmbLogDebugLevel, Ctl::ChkLogSendEmail})
    ctl(c).bEnabled = bXml;
  ctl(Ctl::TxtLogEmailAddress).bEnabled = control(Ctl::ChkLogSendEmail).bValue && bXml;
  if (control(Ctl::ChkLogSendEmail).bValue && trimBlanks(control(Ctl::TxtLogEmailAddress).sText).empty())
    bValid = false;
  ctl(Ctl::cmdOK).bEnabled = bValid;
  // Apply tracks validity only once the form has loaded; ApplySettings disables it again after a
  // save.
  if (m_bFormLoaded) ctl(Ctl::cmdApply).bEnabled = bValid;
  // The flag is only raised here; ApplySettings clears it.
  if (!m_bLoadingSettings && bRestartRelevant) m_bRestartRequired = true;
}

bool ConfigForm::IsFolderPathValid(const std::string& sPath) { return m_platform.pFolders->folderExists(sPath); }

// Returns true only when the settings were written and verified. A missing folder for an enabled
// feature focuses its text box, warns and saves nothing. The restart notice is shown before the
// save, so it appears even when the save then fails.
bool ConfigForm::ApplySettings() {
  const std::string& sLogFolder = control(Ctl::txtLogFolderPath).sText;
  const std::string& sFtFolder = control(Ctl::txtFTFolderPath).sText;
  if (control(Ctl::ChkLogFileEnabled).bValue && !IsFolderPathValid(sLogFolder)) {
    if (m_pView) m_pView->focusControl(Ctl::txtLogFolderPath);
    message(sprintf("Log folder '%s1' does not exist.", sLogFolder) + "\r\n", MsgIcon::Exclamation);
    return false;
  }
  if (control(Ctl::ChkFTEnabled).bValue && !IsFolderPathValid(sFtFolder)) {
    if (m_pView) m_pView->focusControl(Ctl::txtFTFolderPath);
    message(sprintf("File transfer folder '%s1' does not exist.", sFtFolder) + "\r\n", MsgIcon::Exclamation);
    return false;
  }
  const bool bNotice = m_bRestartRequired;
  if (bNotice) {
    message(m_version.HasPlacesService
                ? "Some configuration changes will not take effect until the 'ST Chat Logging', 'ST File Transfer' "
                  "and 'ST Places' services have been restarted.\r\n"
                : "Some configuration changes will not take effect until the 'ST Chat Logging' and 'ST File "
                  "Transfer' services have been restarted.\r\n",
            MsgIcon::None);
  }
  // Cleared before the save and restored on failure, so the next attempt shows the notice again.
  m_bRestartRequired = false;
  if (!RegistrySave()) {
    // Keep the edits pending, so that Apply or OK can be tried again.
    m_bRestartRequired = bNotice;
    message("The settings could not be saved in the registry key '" + fullKeyName() +
                "'.\r\nCheck that this machine's registry can be written, then try again.\r\n",
            MsgIcon::Exclamation);
    return false;
  }
  // Only a successful save disables Apply, until the next valid edit enables it again.
  ctl(Ctl::cmdApply).bEnabled = false;
  return true;
}

void ConfigForm::BrowseCLFolders() {
  // When the picker is cancelled the text is left as it was. A chosen folder goes through
  // changeText, which revalidates.
  if (const std::optional<std::string> sFolder = m_platform.pPicker->pickFolder("Select Chat Transcript Log Folder:"))
    changeText(Ctl::txtLogFolderPath, *sFolder);
}

void ConfigForm::BrowseFTFolders() {
  if (const std::optional<std::string> sFolder = m_platform.pPicker->pickFolder("Select File Transfer Folder:"))
    changeText(Ctl::txtFTFolderPath, *sFolder);
}

// --------------------------------------------------------------- services

std::uint32_t ConfigForm::UpdateServiceButton(ServiceRow eRow) {
  // Returns the service state, or 0 when the service is not registered (its button is then
  // disabled) or its state cannot be read. Only stopped and running change the caption; pending or
  // paused states keep the last caption.
  Control& button = ctl(kServiceButtons[eRow]);
  const std::string_view sName = kServiceNames[eRow];
  if (CheckNTServiceInstalled(*m_platform.pServices, sName) != 0) {
    button.bEnabled = false;
    return 0;
  }
  // Releases without Places keep its button disabled, as start-up left it.
  if (eRow != RowPlaces || m_version.HasPlacesService) button.bEnabled = true;
  const std::uint32_t nState = QueryNTServiceState(*m_platform.pServices, sName);
  if (nState == win::SERVICE_STOPPED) button.sCaption = "Start Service";
  if (nState == win::SERVICE_RUNNING) button.sCaption = "Stop Service";
  return nState;
}

// Refreshes the state first, so that the action matches the service's state now. Running stops the
// service and stopped starts it. Pending, paused and unreadable states do nothing.
void ConfigForm::serviceClicked(ServiceRow eRow) {
  const std::uint32_t nState = UpdateServiceButton(eRow);
  if (!control(kServiceButtons[eRow]).bEnabled) return;
  std::uint32_t nError = 0;
  if (nState == win::SERVICE_RUNNING) nError = StopNTService(*m_platform.pServices, kServiceNames[eRow]);
  else if (nState == win::SERVICE_STOPPED) nError = StartNTService(*m_platform.pServices, kServiceNames[eRow]);
  // The service call returns a system error code, which is shown as the system's message text.
  if (nError != 0) message(GetSystemErrorText(nError), MsgIcon::Exclamation);
}

void ConfigForm::tmrCheckServices_Timer() {
  // All three rows are refreshed and the view is notified once for them.
  for (int i = 0; i < RowCount; ++i) UpdateServiceButton(static_cast<ServiceRow>(i));
  notifyView();
}

// ----------------------------------------------------------------- events

void ConfigForm::click(Ctl c) {
  // Ignores disabled controls and any click after the form has closed.
  const Control& control = this->control(c);
  if (!control.bEnabled || m_bClosed) return;
  switch (c) {
    case Ctl::btnBrowseFolders:
      BrowseCLFolders();
      ValidateUI(false);
      break;
    case Ctl::btnBrowseFTFolders:
      BrowseFTFolders();
      ValidateUI(false);
      break;
    // The result is not needed here: on failure ApplySettings has already shown its message and
    // left Apply enabled.
    case Ctl::cmdApply: ApplySettings(); break;
    case Ctl::cmdOK:
      // OK closes the form only after a successful save; otherwise the dialog stays open with the
      // edits.
      if (ApplySettings()) {
        m_bClosed = true;
        if (m_pView) m_pView->closeForm();
      }
      break;
    case Ctl::cmdCancel:
      m_bClosed = true;
      if (m_pView) m_pView->closeForm();
      break;
    case Ctl::cmdRestoreDedaults: RestoreDefaults(); break;
    case Ctl::mHelpWebSite: m_platform.pShell->openUrl(kProductWebSite); break;
    case Ctl::mHelpVelkoraWebSite: m_platform.pShell->openUrl(kMakerWebSite); break;
    case Ctl::cmdSTLogging: serviceClicked(RowChatLogging); break;
    case Ctl::cmdSTFileTransfer: serviceClicked(RowFileTransfer); break;
    case Ctl::cmdSTPlaces: serviceClicked(RowPlaces); break;
    default:
      // Any other check box toggles through setValue; clicks on other kinds of control do nothing.
      if (control.eKind == CtlKind::CheckBox) setValue(c, !control.bValue);
      break;
  }
  notifyView();
}

// The view's input paths below ignore disabled controls and controls of the wrong kind, as click
// does.
void ConfigForm::setChecked(Ctl c, bool bValue) {
  if (!control(c).bEnabled || control(c).eKind != CtlKind::CheckBox) return;
  setValue(c, bValue);
  notifyView();
}

void ConfigForm::setText(Ctl c, std::string sText) {
  if (!control(c).bEnabled || control(c).eKind != CtlKind::TextBox) return;
  changeText(c, std::move(sText));
  notifyView();
}

void ConfigForm::selectIndex(Ctl c, int nIndex) {
  if (!control(c).bEnabled || control(c).eKind != CtlKind::ComboBox) return;
  // An index outside the list is ignored, so -1 cannot clear a selection from the view.
  if (nIndex < 0 || nIndex >= static_cast<int>(control(c).vList.size())) return;
  setListIndex(c, nIndex);
  notifyView();
}

// Equal values return early, so onChanged and the restart flag react only to real changes; the
// same holds for the two setters below.
void ConfigForm::setValue(Ctl c, bool bValue) {
  if (ctl(c).bValue == bValue) return;
  ctl(c).bValue = bValue;
  onChanged(c);
}

void ConfigForm::setListIndex(Ctl c, int nIndex) {
  if (ctl(c).nListIndex == nIndex) return;
  ctl(c).nListIndex = nIndex;
  onChanged(c);
}

void ConfigForm::changeText(Ctl c, std::string sText) {
  if (ctl(c).sText == sText) return;
  ctl(c).sText = std::move(sText);
  onChanged(c);
}

// Changes to logging, encryption, trace, file transfer, folder paths, format and interval mark a
// restart. Changes to the NSF options, debug level and e-mail settings only revalidate.
void ConfigForm::onChanged(Ctl c) {
  switch (c) {
    case Ctl::ChkLogFileFormat0:
    case Ctl::ChkLogFileFormat1:
      // The mask is rebuilt from both boxes: XML alone gives 2, and plain text with XML gives 3.
      m_nLogFileFormat = (control(Ctl::ChkLogFileFormat0).bValue ? 1 : 0) + (control(Ctl::ChkLogFileFormat1).bValue ? 2 : 0);
      ValidateUI(true);
      break;
    case Ctl::cmbLogFileCommitValue: {
      const Control& list = control(c);
      // With no selection (-1) the stored interval is kept.
      if (list.nListIndex >= 0) m_nLogFileInterval = std::stoi(list.vList[static_cast<std::size_t>(list.nListIndex)]);
      ValidateUI(true);
      break;
    }
    case Ctl::CmbLogDebugLevel:
      // The list index is the level itself.
      m_nLogFileDebugLevel = control(c).nListIndex;
      ValidateUI(false);
      break;
    case Ctl::ChkLogFileEnabled:
    case Ctl::chkLogFileEncrypt:
    case Ctl::chkTraceSametime:
    case Ctl::ChkFTEnabled:
    case Ctl::txtLogFolderPath:
    case Ctl::txtFTFolderPath: ValidateUI(true); break;
    case Ctl::chkAttachXMLFiles:
    case Ctl::chkAttachTransferedFiles:
    case Ctl::chkUpdateFTIndex:
    case Ctl::ChkLogSendEmail:
    case Ctl::TxtLogEmailAddress: ValidateUI(false); break;
    default: break;
  }
}

MsgResult ConfigForm::message(std::string_view sText, MsgIcon eIcon) {
  // The view is refreshed before the modal box opens, so it shows the current state behind the
  // message.
  notifyView();
  return m_platform.pMessages->show(kProductTitle, sText, eIcon, MsgButtons::OK);
}

void ConfigForm::notifyView() {
  if (m_pView) m_pView->controlsChanged();
}

// ------------------------------------------------------------ command line

int ShowCommandLineOptions(std::string_view sCommandLine, IMessageBox& messages) {
  // Exit code 2 marks an unknown option, apart from the 1 used for errors during loading.
  messages.show(kProductTitle,
                "Unknown command line option: " + trimBlanks(sCommandLine) +
                    "\r\n\r\nAvailable options are:\r\n/Install\r\n/Uninstall\r\n/SetLogDomainReplicaID\r\n",
                MsgIcon::Exclamation, MsgButtons::OK);
  return 2;
}

}  // namespace prlconfig
