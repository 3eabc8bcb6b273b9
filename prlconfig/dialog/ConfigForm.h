// The settings form fConfig without a toolkit: its controls' states, its
// fields, its rules and what each event does. A view (the Qt window, or a
// test) shows the controls, forwards the administrator's actions as events
// and follows the form's requests (focus, close). The installer uses the
// same form, never shown, to load and save the settings.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Common.h"
#include "common/MessageBox.h"

namespace win {
class IClock;
class IFolders;
class ILocale;
class IRegistry;
class IServiceManager;
}  // namespace win

namespace prlconfig {

// Every control of the form, named as the form names them.
enum class Ctl : int {
  // Group 1, chat logging
  frChatLogging, ChkLogFileEnabled, LblLogFolder, txtLogFolderPath, btnBrowseFolders, LblLogFileFormat,
  ChkLogFileFormat1,  // XML
  chkLogFileEncrypt,
  ChkLogFileFormat0,  // plain text
  LblLogFileInterval, cmbLogFileCommitValue, LblLogFileIntervalMins, chkTraceSametime,
  // Group 2, file transfers
  frFT, ChkFTEnabled, LblFTFolder, txtFTFolderPath, btnBrowseFTFolders,
  // Group 3, import options
  frChatAnalyzer, chkAttachXMLFiles, chkAttachTransferedFiles, chkUpdateFTIndex, LblLogDebugLevel,
  CmbLogDebugLevel, ChkLogSendEmail, TxtLogEmailAddress,
  // Group 4, services
  FrServiceProxy, lblChatLogging, cmdSTLogging, lblFileTransferLogging, cmdSTFileTransfer, lblPlaces, cmdSTPlaces,
  // Button bar and menu
  cmdRestoreDedaults, cmdOK, cmdCancel, cmdApply, mHelp, mHelpWebSite, mHelpVelkoraWebSite,
  Count
};
inline constexpr int kControlCount = static_cast<int>(Ctl::Count);

enum class CtlKind { Frame, Label, CheckBox, TextBox, ComboBox, Button, PictureButton, Menu, MenuItem };
enum class BackColour { WindowBackground, InactiveBorder };

struct Control {
  std::string sName;     // the object name a view gives its widget
  CtlKind eKind = CtlKind::Label;
  std::string sCaption;  // "&" marks the access key
  std::string sToolTip;
  bool bEnabled = true;
  bool bValue = false;                 // check boxes: ticked
  std::string sText;                   // text boxes
  std::vector<std::string> vList;      // lists
  int nListIndex = -1;                 // lists: selected position, -1 none
  BackColour eBackColour = BackColour::WindowBackground;  // text boxes
};

// The shell's pieces the form asks for: a folder browser and "Open" of a
// web address.
class IFolderPicker {
 public:
  virtual ~IFolderPicker() = default;
  // Lets the administrator pick a file-system folder under TITLE; the full
  // path, or nullopt when the browser was cancelled.
  virtual std::optional<std::string> pickFolder(std::string_view sTitle) = 0;
};
class IShell {
 public:
  virtual ~IShell() = default;
  // Opens URL in the user's browser and returns at once.
  virtual void openUrl(std::string_view sUrl) = 0;
};

// What the view does for the form.
class IFormView {
 public:
  virtual ~IFormView() = default;
  // Control states changed: show them (called before every message box and
  // after every event).
  virtual void controlsChanged() = 0;
  virtual void focusControl(Ctl c) = 0;
  virtual void closeForm() = 0;
};

// The platform the form works through.
struct FormPlatform {
  win::IRegistry* pRegistry;
  win::IClock* pClock;
  win::ILocale* pLocale;
  win::IFolders* pFolders;
  win::IServiceManager* pServices;
  IMessageBox* pMessages;
  IFolderPicker* pPicker;
  IShell* pShell;
};

inline constexpr std::string_view kProductWebSite = "https://www.velkora.com/parlantis";
inline constexpr std::string_view kMakerWebSite = "https://www.velkora.com/";

class ConfigForm {
 public:
  // The three service rows, top to bottom.
  enum ServiceRow : int { RowChatLogging, RowFileTransfer, RowPlaces, RowCount };
  static constexpr std::array<std::string_view, RowCount> kServiceNames = {"ST Chat Logging", "ST File Transfer",
                                                                           "ST Places"};

  explicit ConfigForm(const FormPlatform& platform);

  void setView(IFormView* pView) { m_pView = pView; }
  const Control& control(Ctl c) const { return m_aControls[static_cast<int>(c)]; }
  Ctl controlNamed(std::string_view sName) const;  // Ctl::Count when none
  const std::string& caption() const { return m_sCaption; }
  bool closed() const { return m_bClosed; }

  // What runs instead of the window when the tool is started with an
  // argument: gets the arguments as received, returns the exit code. Without
  // one, every command line is answered with the list of options.
  using CommandLineMode = std::function<int(std::string_view sCommandLine)>;
  void setCommandLineMode(CommandLineMode mode) { m_commandLineMode = std::move(mode); }

  // The load step. Reads the Sametime version, prepares the controls, then
  // either hands a non-empty COMMANDLINE to the command-line mode or loads
  // the settings. True when the window is to be shown; otherwise the tool
  // ends with exitCode(). An error shows its description and ends the tool:
  // a window whose settings did not load is never shown, so it can never
  // save over the stored settings.
  bool Form_Load(std::string_view sCommandLine);
  int exitCode() const { return m_nExitCode; }

  // Events, as the administrator causes them. Events on a disabled control
  // are ignored, as a window ignores clicks on it.
  void click(Ctl c);                        // check box: toggles; buttons, menu items: act
  void setChecked(Ctl c, bool bValue);      // check box set to a state
  void setText(Ctl c, std::string sText);   // text box edited
  void selectIndex(Ctl c, int nIndex);      // list entry chosen
  void tmrCheckServices_Timer();

  // The form's operations.
  void InitializeUIControls();
  void RegistryLoad();
  // Writes every setting and LastModified. True when the key afterwards
  // holds what was written (the registry operations themselves report
  // nothing).
  bool RegistrySave();
  void RestoreDefaults();
  void SetLogFileSettings();
  void ValidateUI(bool bRestartRelevant);
  bool IsFolderPathValid(const std::string& sPath);
  bool ApplySettings();
  void BrowseCLFolders();
  void BrowseFTFolders();
  std::uint32_t UpdateServiceButton(ServiceRow eRow);

  // The form's fields.
  bool FormLoaded() const { return m_bFormLoaded; }
  bool LoadingSettings() const { return m_bLoadingSettings; }
  bool RestartRequired() const { return m_bRestartRequired; }
  std::int32_t LogFileFormat() const { return m_nLogFileFormat; }
  std::int32_t LogFileInterval() const { return m_nLogFileInterval; }
  std::int32_t LogFileDebugLevel() const { return m_nLogFileDebugLevel; }
  const SametimeVersionInfo& sametime() const { return m_version; }

 private:
  Control& ctl(Ctl c) { return m_aControls[static_cast<int>(c)]; }
  // A programmatic change of a control's value; its event runs when the
  // value changed, as with an edit by the administrator.
  void setValue(Ctl c, bool bValue);
  void setListIndex(Ctl c, int nIndex);
  void changeText(Ctl c, std::string sText);
  void onChanged(Ctl c);
  void serviceClicked(ServiceRow eRow);
  MsgResult message(std::string_view sText, MsgIcon eIcon);
  void notifyView();
  void readCheckString(Ctl c, std::string_view sValue, std::string_view sDefault);
  std::int32_t readNumberString(std::string_view sValue, std::string_view sDefault);

  FormPlatform m_platform;
  IFormView* m_pView = nullptr;
  std::array<Control, kControlCount> m_aControls;
  std::string m_sCaption;
  SametimeVersionInfo m_version;
  bool m_bFormLoaded = false;
  bool m_bLoadingSettings = false;
  bool m_bRestartRequired = false;
  bool m_bClosed = false;
  std::int32_t m_nLogFileFormat = 0;
  std::int32_t m_nLogFileInterval = 0;
  std::int32_t m_nLogFileDebugLevel = 0;
  int m_nExitCode = 0;
  CommandLineMode m_commandLineMode;
};

// Shows that COMMANDLINE names no option, with the list of options, and
// returns the exit code of such a run (2).
int ShowCommandLineOptions(std::string_view sCommandLine, IMessageBox& messages);

}  // namespace prlconfig
