// A settings form on fakes: registry in memory, fixed clock and locale,
// recorded message boxes, a scripted folder picker and shell, and a view
// that records focus and close requests. Folders are real, below a
// temporary folder of the test's own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "PlatformFakes.h"
#include "TestSupport.h"
#include "common/Common.h"
#include "dialog/ConfigForm.h"
#include "win/Folders.h"
#include "win/Clock.h"
#include "win/Registry.h"

namespace prlconfig::testing {

// One recorded call to show, with caption and text copied into owned strings so the record stays
// valid after the caller's string views are gone.
struct ShownMessage {
  std::string sCaption;
  std::string sText;
  MsgIcon eIcon;
  MsgButtons eButtons;
};

class RecordingMessageBox final : public IMessageBox {
 public:
  // Records every call and always answers OK, so code that asks the administrator a question
  // always takes its OK path under test.
  MsgResult show(std::string_view sCaption, std::string_view sText, MsgIcon eIcon, MsgButtons eButtons) override {
    m_vShown.push_back({std::string(sCaption), std::string(sText), eIcon, eButtons});
    return MsgResult::OK;
  }
  std::vector<ShownMessage> m_vShown;
};

class ScriptedPicker final : public IFolderPicker {
 public:
  // Records each title and returns the same scripted answer on every call until a test changes
  // m_sNext.
  std::optional<std::string> pickFolder(std::string_view sTitle) override {
    m_vTitles.emplace_back(sTitle);
    return m_sNext;
  }
  std::optional<std::string> m_sNext;  // nullopt: the administrator cancels
  std::vector<std::string> m_vTitles;
};

class RecordingShell final : public IShell {
 public:
  void openUrl(std::string_view sUrl) override { m_vUrls.emplace_back(sUrl); }
  std::vector<std::string> m_vUrls;
};

// Counts refresh notices, keeps focus requests in call order, and on close only sets a flag, so
// the form object stays usable after closeForm.
class RecordingView final : public IFormView {
 public:
  void controlsChanged() override { ++m_nRefreshes; }
  void focusControl(Ctl c) override { m_vFocus.push_back(c); }
  void closeForm() override { m_bClosed = true; }
  int m_nRefreshes = 0;
  std::vector<Ctl> m_vFocus;
  bool m_bClosed = false;
};

// Members are built in declaration order, so dir and registry exist before the constructor body
// writes the version value. platform() hands out pointers to members, so the rig must outlive any
// form built from it.
struct FormRig {
  testsupport::TempDir dir;
  testsupport::MemoryRegistry registry;
  win::FakeClock clock{1291123800};  // 2010-11-30 13:30:00, local time is UTC
  testsupport::FakeLocale locale;
  testsupport::FakeServiceManager services;
  RecordingMessageBox messages;
  ScriptedPicker picker;
  RecordingShell shell;
  RecordingView view;

  // An empty version writes nothing and leaves the version value absent; any other version is
  // stored before a form can read it.
  explicit FormRig(std::string_view sVersion = "8.5.1") {
    if (!sVersion.empty())
      win::Registry::WriteStringValue(registry, win::RegRoot::LocalMachine, kSametimeKey, "Version", sVersion);
  }
  // A manager passed in replaces the fake services, as the service-row tests do with a real one;
  // nullptr keeps the fake. Folders are the posix ones, so paths below dir are real.
  FormPlatform platform(win::IServiceManager* pServices = nullptr) {
    return FormPlatform{&registry, &clock, &locale, &win::posixFolders(), pServices ? pServices : &services,
                        &messages, &picker, &shell};
  }

  // Settings key reads.
  std::optional<win::RegValue> value(std::string_view sName) {
    // Returns nullopt both when the settings key does not exist and when it exists without the
    // named value.
    const std::optional<win::RegKey> key = registry.openKey(kSettingsKey);
    if (!key) return std::nullopt;
    const win::RegValue* p = key->find(sName);
    return p ? std::optional<win::RegValue>(*p) : std::nullopt;
  }
  std::string text(std::string_view sName) {
    // An absent value reads as "<missing>", so tests can tell it apart from a stored empty string.
    return win::Registry::ReadStringValue(registry, win::RegRoot::LocalMachine, kSettingsKey, sName, "<missing>");
  }
  std::int32_t dword(std::string_view sName) {
    // An absent value reads as -999 rather than 0.
    return win::Registry::ReadDWordValue(registry, win::RegRoot::LocalMachine, kSettingsKey, sName, -999);
  }
  void setText(std::string_view sName, std::string_view sText) {
    win::Registry::WriteStringValue(registry, win::RegRoot::LocalMachine, kSettingsKey, sName, sText);
  }
  void setDWord(std::string_view sName, std::int32_t n) {
    win::Registry::WriteDWordValue(registry, win::RegRoot::LocalMachine, kSettingsKey, sName, n);
  }
  // The whole key as text, to compare before and after.
  std::string snapshot() {
    // With no settings key the snapshot is empty, so a snapshot taken before the form first writes
    // differs from any later one.
    const std::optional<win::RegKey> key = registry.openKey(kSettingsKey);
    return key ? win::formatRegText({*key}) : std::string();
  }
};

}  // namespace prlconfig::testing
