// The settings form without a display: loading, saving, defaults, the
// enabling and validity rules, Apply and OK, and the start-up errors.
#include "dialog/ConfigForm.h"

#include <gtest/gtest.h>

#include <functional>

#include "FormRig.h"
#include "common/ToolError.h"

namespace prlconfig {
namespace {

using testing::FormRig;

// Builds one form per test. open() creates a fresh FormRig holding the given stored version and
// runs prepare on it. It then creates the form with the rig's view and loads it with an empty
// command line, which takes the settings-window path.
class ConfigFormTest : public ::testing::Test {
 protected:
  // Opens the form on the rig's registry; the test fails if it does not open.
  ConfigForm& open(std::string_view sVersion = "8.5.1") {
    m_pRig = std::make_unique<FormRig>(sVersion);
    // prepare runs before the form exists, so its stored values are in place when Form_Load reads
    // the settings key.
    prepare(*m_pRig);
    m_pForm = std::make_unique<ConfigForm>(m_pRig->platform());
    m_pForm->setView(&m_pRig->view);
    // On failure, the first message shown tells why loading stopped.
    EXPECT_TRUE(m_pForm->Form_Load("")) << (m_pRig->messages.m_vShown.empty() ? "" : m_pRig->messages.m_vShown[0].sText);
    return *m_pForm;
  }
  // Stored settings before the form opens.
  std::function<void(FormRig&)> prepare = [](FormRig&) {};
  FormRig& rig() { return *m_pRig; }
  // Reads the form's live control state, not what was saved.
  const Control& c(Ctl ctl) { return m_pForm->control(ctl); }
  // Creates a real folder under the rig's temporary dir, since Apply checks that folders exist on
  // disk.
  std::string folder(const std::string& sName) {
    const std::string sPath = rig().dir / sName;
    win::posixFolders().createFolder(sPath);
    return sPath;
  }

  std::unique_ptr<FormRig> m_pRig;
  std::unique_ptr<ConfigForm> m_pForm;
};

// With nothing stored, every control takes its default: logging and transfers off, XML as the only
// format, the first of 12 intervals and level Summary. OK is enabled because no enabled option
// needs a folder yet, Apply waits for a change, and with 8.5.1 the Places button is enabled.
TEST_F(ConfigFormTest, EmptyKeyOpensWithTheAssumedValuesOkEnabledApplyDisabled) {
  ConfigForm& form = open();
  EXPECT_EQ(form.caption(), "Velkora Parlantis 5.6.5");
  EXPECT_FALSE(c(Ctl::ChkLogFileEnabled).bValue);
  EXPECT_FALSE(c(Ctl::ChkFTEnabled).bValue);
  EXPECT_EQ(c(Ctl::txtLogFolderPath).sText, "");
  EXPECT_EQ(c(Ctl::txtFTFolderPath).sText, "");
  EXPECT_TRUE(c(Ctl::ChkLogFileFormat1).bValue);
  EXPECT_FALSE(c(Ctl::ChkLogFileFormat0).bValue);
  EXPECT_EQ(c(Ctl::cmbLogFileCommitValue).nListIndex, 0);
  EXPECT_EQ(c(Ctl::cmbLogFileCommitValue).vList.size(), 12u);
  EXPECT_EQ(c(Ctl::cmbLogFileCommitValue).vList[9], "1140");
  EXPECT_FALSE(c(Ctl::chkLogFileEncrypt).bValue);
  EXPECT_FALSE(c(Ctl::chkTraceSametime).bValue);
  EXPECT_TRUE(c(Ctl::chkAttachXMLFiles).bValue);
  EXPECT_TRUE(c(Ctl::chkAttachTransferedFiles).bValue);
  EXPECT_FALSE(c(Ctl::chkUpdateFTIndex).bValue);
  EXPECT_EQ(c(Ctl::CmbLogDebugLevel).vList[static_cast<std::size_t>(c(Ctl::CmbLogDebugLevel).nListIndex)], "Summary");
  EXPECT_FALSE(c(Ctl::ChkLogSendEmail).bValue);
  EXPECT_EQ(c(Ctl::TxtLogEmailAddress).sText, "");
  // LogFileFormat is a bit set: 1 for ChkLogFileFormat0 (plain text) and 2 for ChkLogFileFormat1
  // (XML), so a stored 3 checks both boxes.
  EXPECT_EQ(form.LogFileFormat(), 2);
  EXPECT_TRUE(c(Ctl::cmdOK).bEnabled);
  EXPECT_FALSE(c(Ctl::cmdApply).bEnabled);
  EXPECT_FALSE(c(Ctl::txtLogFolderPath).bEnabled);
  EXPECT_EQ(c(Ctl::txtLogFolderPath).eBackColour, BackColour::InactiveBorder);
  EXPECT_FALSE(form.RestartRequired());
  EXPECT_TRUE(form.FormLoaded());
  EXPECT_EQ(c(Ctl::FrServiceProxy).sCaption, "IBM Sametime Community Server 8.5.1 Services");
  EXPECT_TRUE(c(Ctl::cmdSTPlaces).bEnabled);
  EXPECT_TRUE(rig().messages.m_vShown.empty());
  EXPECT_EQ(rig().snapshot(), "") << "opening writes nothing";
}

// A stored interval of 10 is not a list entry, so the last entry, 4560, is shown, and RegistrySave
// writes 4560 back although nothing was edited.
TEST_F(ConfigFormTest, IntervalOutsideTheListShowsTheLastEntryAndIsSavedAsIt) {
  prepare = [](FormRig& r) { r.setDWord("LogFileInterval", 10); };
  ConfigForm& form = open();
  EXPECT_EQ(c(Ctl::cmbLogFileCommitValue).vList[static_cast<std::size_t>(c(Ctl::cmbLogFileCommitValue).nListIndex)], "4560");
  EXPECT_EQ(form.LogFileInterval(), 4560);
  ASSERT_TRUE(form.RegistrySave());
  EXPECT_EQ(rig().dword("LogFileInterval"), 4560);
}

// Each value is read and saved again. The text " 1 " loads as checked and is saved as "1", DWORD
// values keep their type, and LogFileDebugLevel 4 selects list index 4.
TEST_F(ConfigFormTest, StoredValuesRoundTripThroughLoadAndSave) {
  prepare = [](FormRig& r) {
    r.setDWord("LogFileEnabled", 1);
    r.setText("LogFileFolderPath", "/srv/logs");
    r.setDWord("LogFileFormat", 3);
    r.setText("LogFileEncrypt", "1");
    r.setDWord("LogFileInterval", 1140);
    r.setDWord("TraceSametime", 1);
    r.setText("LogFileDebugLevel", "4");
    r.setText("LogFileUpdateFTIndex", " 1 ");
    r.setText("LogFileAttachXML", "0");
  };
  ConfigForm& form = open();
  EXPECT_TRUE(c(Ctl::ChkLogFileFormat0).bValue);
  EXPECT_TRUE(c(Ctl::ChkLogFileFormat1).bValue);
  EXPECT_TRUE(c(Ctl::chkLogFileEncrypt).bValue);
  EXPECT_TRUE(c(Ctl::chkUpdateFTIndex).bValue);
  EXPECT_FALSE(c(Ctl::chkAttachXMLFiles).bValue);
  EXPECT_EQ(c(Ctl::CmbLogDebugLevel).nListIndex, 4);
  ASSERT_TRUE(form.RegistrySave());
  EXPECT_EQ(rig().dword("LogFileEnabled"), 1);
  EXPECT_EQ(rig().dword("LogFileFormat"), 3);
  EXPECT_EQ(rig().dword("LogFileInterval"), 1140);
  EXPECT_EQ(rig().dword("TraceSametime"), 1);
  EXPECT_EQ(rig().text("LogFileEncrypt"), "1");
  EXPECT_EQ(rig().text("LogFileDebugLevel"), "4");
  EXPECT_EQ(rig().text("LogFileUpdateFTIndex"), "1");
  EXPECT_EQ(rig().text("LogFileAttachXML"), "0");
  EXPECT_EQ(rig().text("LogFileFolderPath"), "/srv/logs");
}

// Even a save of defaults writes each of these 15 values: the two enables, LogFileFormat,
// LogFileInterval and TraceSametime as DWORD, and every other value as text. LastModified uses the
// rig's clock and the locale's comma, giving 40512,5625.
TEST_F(ConfigFormTest, SaveWritesEveryValueWithItsTypeAndLastModifiedInTheRegionalFormat) {
  prepare = [](FormRig& r) { r.locale.m_sDecimal = ","; };
  ConfigForm& form = open();
  ASSERT_TRUE(form.RegistrySave());
  struct Expected {
    const char* pName;
    std::uint32_t nType;
  };
  for (const Expected& e : {Expected{"LogFileEnabled", win::REG_DWORD}, {"LogFileFolderPath", win::REG_SZ},
                            {"LogFileFormat", win::REG_DWORD}, {"LogFileEncrypt", win::REG_SZ},
                            {"LogFileInterval", win::REG_DWORD}, {"TraceSametime", win::REG_DWORD},
                            {"FileTransferEnabled", win::REG_DWORD}, {"FileTransferFolderPath", win::REG_SZ},
                            {"LogFileAttachXML", win::REG_SZ}, {"FileTransferAttachFile", win::REG_SZ},
                            {"LogFileUpdateFTIndex", win::REG_SZ}, {"LogFileDebugLevel", win::REG_SZ},
                            {"LogFileSendEmail", win::REG_SZ}, {"LogFileEmailAddress", win::REG_SZ},
                            {"LastModified", win::REG_SZ}}) {
    const auto value = rig().value(e.pName);
    ASSERT_TRUE(value) << e.pName;
    EXPECT_EQ(value->nType, e.nType) << e.pName;
  }
  EXPECT_EQ(rig().text("LastModified"), "40512,5625");
  EXPECT_EQ(rig().text("LogFileDebugLevel"), "2");
  EXPECT_EQ(rig().text("LogFileAttachXML"), "1");
  EXPECT_EQ(rig().dword("LogFileFormat"), 2);
}

// Apply checks the folders exactly as typed, while RegistrySave trims them. The mail address is
// saved untrimmed.
TEST_F(ConfigFormTest, FoldersAreSavedTrimmedTheMailAddressAsTyped) {
  ConfigForm& form = open();
  const std::string sLogs = folder("logs");
  const std::string sFiles = folder("files");
  form.click(Ctl::ChkLogFileEnabled);
  form.setText(Ctl::txtLogFolderPath, "  " + sLogs + "  ");
  form.click(Ctl::ChkFTEnabled);
  form.setText(Ctl::txtFTFolderPath, " " + sFiles + " ");
  form.click(Ctl::ChkLogSendEmail);
  form.setText(Ctl::TxtLogEmailAddress, "  admin@example.com ");
  // A folder typed with blanks does not exist as typed: remove them first.
  form.setText(Ctl::txtLogFolderPath, sLogs + "  ");
  // sLogs followed by two blanks is not an existing folder, so Apply fails.
  EXPECT_FALSE(form.ApplySettings());
  form.setText(Ctl::txtLogFolderPath, sLogs);
  form.setText(Ctl::txtFTFolderPath, sFiles);
  ASSERT_TRUE(form.ApplySettings());
  EXPECT_EQ(rig().text("LogFileFolderPath"), sLogs);
  EXPECT_EQ(rig().text("LogFileEmailAddress"), "  admin@example.com ");
  // The save itself trims, whatever the folder check let through.
  form.setText(Ctl::txtFTFolderPath, "  /elsewhere ");
  // RegistrySave alone runs no folder check, so a folder that does not exist is written, trimmed
  // to /elsewhere.
  ASSERT_TRUE(form.RegistrySave());
  EXPECT_EQ(rig().text("FileTransferFolderPath"), "/elsewhere");
}

// LogFileEncrypt is read only as text. A DWORD 1 loads as the default, unchecked, and the save
// replaces it with REG_SZ "0".
TEST_F(ConfigFormTest, EncryptStoredAsDWordReadsAsTheDefaultAndIsSavedAsText) {
  prepare = [](FormRig& r) {
    r.setDWord("LogFileEnabled", 1);
    r.setDWord("LogFileEncrypt", 1);
  };
  ConfigForm& form = open();
  EXPECT_FALSE(c(Ctl::chkLogFileEncrypt).bValue);
  ASSERT_TRUE(form.RegistrySave());
  const auto value = rig().value("LogFileEncrypt");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->nType, win::REG_SZ);
  EXPECT_EQ(rig().text("LogFileEncrypt"), "0");
}

// One row of the validity table: actions after opening an empty key, and
// whether OK and Apply end up enabled.
struct ValidityCase {
  // Gives the row its test name.
  const char* pName;
  // The steps taken on the open form. The second argument is the path of a folder that exists.
  std::function<void(ConfigForm&, const std::string& sFolder)> act;
  // The expected enabled state of both OK and Apply afterwards.
  bool bValid;
};

class ValidityTest : public ConfigFormTest, public ::testing::WithParamInterface<ValidityCase> {};

// Each row changes something, so Apply's enabled state follows validity exactly as OK's does.
TEST_P(ValidityTest, OkAndApplyFollowValidity) {
  ConfigForm& form = open();
  GetParam().act(form, folder("existing"));
  EXPECT_EQ(c(Ctl::cmdOK).bEnabled, GetParam().bValid);
  EXPECT_EQ(c(Ctl::cmdApply).bEnabled, GetParam().bValid);
  EXPECT_TRUE(rig().messages.m_vShown.empty()) << "invalid combinations are never reported by a message";
}

// The rows trace the validity rules. Enabled chat logging needs non-empty folder text, though
// blanks alone pass until Apply checks the folder. It also needs at least one format, a rule
// dropped once logging is off. Enabled transfers need a folder. A checked mail box needs a
// non-blank address, even when turning XML off has disabled the mail controls.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidityTest,
    ::testing::Values(
        ValidityCase{"ChatLoggingWithEmptyFolder", [](ConfigForm& f, auto&) { f.click(Ctl::ChkLogFileEnabled); }, false},
        ValidityCase{"ChatLoggingWithFolder",
                     [](ConfigForm& f, const std::string& s) {
                       f.click(Ctl::ChkLogFileEnabled);
                       f.setText(Ctl::txtLogFolderPath, s);
                     },
                     true},
        ValidityCase{"BlankOnlyFolderPassesHere",
                     [](ConfigForm& f, auto&) {
                       f.click(Ctl::ChkLogFileEnabled);
                       f.setText(Ctl::txtLogFolderPath, "   ");
                     },
                     true},
        ValidityCase{"NoFormatWhileLogging",
                     [](ConfigForm& f, const std::string& s) {
                       f.click(Ctl::ChkLogFileEnabled);
                       f.setText(Ctl::txtLogFolderPath, s);
                       f.click(Ctl::ChkLogFileFormat1);
                     },
                     false},
        ValidityCase{"NoFormatThenLoggingOff",
                     [](ConfigForm& f, const std::string& s) {
                       f.click(Ctl::ChkLogFileEnabled);
                       f.setText(Ctl::txtLogFolderPath, s);
                       f.click(Ctl::ChkLogFileFormat1);
                       f.click(Ctl::ChkLogFileEnabled);
                     },
                     true},
        ValidityCase{"FileTransfersWithEmptyFolder", [](ConfigForm& f, auto&) { f.click(Ctl::ChkFTEnabled); }, false},
        ValidityCase{"MailWithoutAddress", [](ConfigForm& f, auto&) { f.click(Ctl::ChkLogSendEmail); }, false},
        ValidityCase{"MailWithBlankAddress",
                     [](ConfigForm& f, auto&) {
                       f.click(Ctl::ChkLogSendEmail);
                       f.setText(Ctl::TxtLogEmailAddress, "  ");
                     },
                     false},
        ValidityCase{"MailWithoutAddressWhileTheBoxIsDisabled",
                     [](ConfigForm& f, const std::string& s) {
                       f.click(Ctl::ChkLogSendEmail);
                       f.click(Ctl::ChkLogFileEnabled);
                       f.setText(Ctl::txtLogFolderPath, s);
                       f.click(Ctl::ChkLogFileFormat0);
                       f.click(Ctl::ChkLogFileFormat1);  // XML off disables the mail controls
                     },
                     false},
        ValidityCase{"MailWithAddress",
                     [](ConfigForm& f, auto&) {
                       f.click(Ctl::ChkLogSendEmail);
                       f.setText(Ctl::TxtLogEmailAddress, "a@b");
                     },
                     true}),
    [](const ::testing::TestParamInfo<ValidityCase>& p) { return std::string(p.param.pName); });

// Checking chat logging enables its folder, format, interval, trace and encryption controls and
// gives the folder box the normal background. Turning XML off then disables encryption, the XML
// attachment, the level and mail, while the attach-files and full-text-index boxes stay enabled.
TEST_F(ConfigFormTest, EnablingFollowsLoggingAndXml) {
  ConfigForm& form = open();
  form.click(Ctl::ChkLogFileEnabled);
  for (Ctl ctl : {Ctl::LblLogFolder, Ctl::txtLogFolderPath, Ctl::btnBrowseFolders, Ctl::ChkLogFileFormat0,
                  Ctl::ChkLogFileFormat1, Ctl::cmbLogFileCommitValue, Ctl::chkTraceSametime, Ctl::chkLogFileEncrypt})
    EXPECT_TRUE(c(ctl).bEnabled) << c(ctl).sName;
  EXPECT_EQ(c(Ctl::txtLogFolderPath).eBackColour, BackColour::WindowBackground);
  form.click(Ctl::ChkLogSendEmail);
  EXPECT_TRUE(c(Ctl::TxtLogEmailAddress).bEnabled);
  form.click(Ctl::ChkLogFileFormat1);  // XML off
  for (Ctl ctl : {Ctl::chkLogFileEncrypt, Ctl::chkAttachXMLFiles, Ctl::LblLogDebugLevel, Ctl::CmbLogDebugLevel,
                  Ctl::ChkLogSendEmail, Ctl::TxtLogEmailAddress})
    EXPECT_FALSE(c(ctl).bEnabled) << c(ctl).sName;
  EXPECT_TRUE(c(Ctl::chkAttachTransferedFiles).bEnabled);
  EXPECT_TRUE(c(Ctl::chkUpdateFTIndex).bEnabled);
  // A disabled control ignores clicks and keeps its value.
  form.click(Ctl::ChkLogSendEmail);
  // It was checked before XML went off, so it stays checked.
  EXPECT_TRUE(c(Ctl::ChkLogSendEmail).bValue);
}

// Blanks pass the validity rule, so OK can be clicked. OK then runs the folder check, which quotes
// the blanks as typed, moves focus to the folder box and leaves the form open, with nothing
// written and the restart flag still set.
TEST_F(ConfigFormTest, BlankOnlyFolderFailsAtApplyWithTheBlanksQuotedAndNothingSaved) {
  ConfigForm& form = open();
  form.click(Ctl::ChkLogFileEnabled);
  form.setText(Ctl::txtLogFolderPath, "   ");
  ASSERT_TRUE(c(Ctl::cmdApply).bEnabled);
  form.click(Ctl::cmdOK);
  ASSERT_EQ(rig().messages.m_vShown.size(), 1u);
  EXPECT_EQ(rig().messages.m_vShown[0].sText, "Log folder '   ' does not exist.\r\n");
  EXPECT_EQ(rig().messages.m_vShown[0].sCaption, "Velkora Parlantis 5.6.5");
  EXPECT_EQ(rig().messages.m_vShown[0].eIcon, MsgIcon::Exclamation);
  EXPECT_EQ(rig().view.m_vFocus, std::vector<Ctl>{Ctl::txtLogFolderPath});
  EXPECT_FALSE(rig().view.m_bClosed);
  EXPECT_EQ(rig().snapshot(), "");
  EXPECT_TRUE(form.RestartRequired());

  // With chat logging off again, only the transfer folder is checked, with its own message and
  // focus.
  form.click(Ctl::ChkLogFileEnabled);
  form.click(Ctl::ChkFTEnabled);
  form.setText(Ctl::txtFTFolderPath, rig().dir / "missing");
  form.click(Ctl::cmdApply);
  ASSERT_EQ(rig().messages.m_vShown.size(), 2u);
  EXPECT_EQ(rig().messages.m_vShown[1].sText, "File transfer folder '" + (rig().dir / "missing") + "' does not exist.\r\n");
  EXPECT_EQ(rig().view.m_vFocus.back(), Ctl::txtFTFolderPath);
}

// Changes and whether they need the services restarted.
struct RestartCase {
  // Gives the row its test name.
  const char* pName;
  // The single change made after opening.
  std::function<void(ConfigForm&, FormRig&)> act;
  // Whether Apply must show the restart notice.
  bool bNotice;
};

class RestartTest : public ConfigFormTest, public ::testing::WithParamInterface<RestartCase> {};

// A stored, existing log folder makes the loaded form valid, so each row's change alone decides
// Apply and the restart flag. A successful Apply clears both and shows the notice at most once.
TEST_P(RestartTest, ApplyShowsTheNoticeOnlyForChangesThePlugInsRead) {
  prepare = [](FormRig& r) {
    win::posixFolders().createFolder(r.dir / "logs");
    r.setDWord("LogFileEnabled", 1);
    r.setText("LogFileFolderPath", r.dir / "logs");
  };
  ConfigForm& form = open();
  ASSERT_FALSE(c(Ctl::cmdApply).bEnabled);
  ASSERT_FALSE(form.RestartRequired());

  GetParam().act(form, rig());
  EXPECT_TRUE(c(Ctl::cmdApply).bEnabled) << "Apply follows the first change";
  EXPECT_EQ(form.RestartRequired(), GetParam().bNotice);
  ASSERT_TRUE(form.ApplySettings());
  EXPECT_EQ(rig().messages.m_vShown.size(), GetParam().bNotice ? 1u : 0u);
  if (GetParam().bNotice) {
    EXPECT_EQ(rig().messages.m_vShown[0].sText,
              "Some configuration changes will not take effect until the 'ST Chat Logging', 'ST File Transfer' and "
              "'ST Places' services have been restarted.\r\n");
  }
  EXPECT_FALSE(c(Ctl::cmdApply).bEnabled);
  EXPECT_FALSE(form.RestartRequired());
}

// Folder, interval, encryption, trace and format changes set the restart flag; level, attachments,
// full-text index and mail do not. The notice names three services because 8.5.1 has Places.
INSTANTIATE_TEST_SUITE_P(
    Table, RestartTest,
    ::testing::Values(
        RestartCase{"Level", [](ConfigForm& f, FormRig&) { f.selectIndex(Ctl::CmbLogDebugLevel, 4); }, false},
        RestartCase{"AttachXml", [](ConfigForm& f, FormRig&) { f.click(Ctl::chkAttachXMLFiles); }, false},
        RestartCase{"AttachFiles", [](ConfigForm& f, FormRig&) { f.click(Ctl::chkAttachTransferedFiles); }, false},
        RestartCase{"FullTextIndex", [](ConfigForm& f, FormRig&) { f.click(Ctl::chkUpdateFTIndex); }, false},
        RestartCase{"Mail",
                    [](ConfigForm& f, FormRig&) {
                      f.click(Ctl::ChkLogSendEmail);
                      f.setText(Ctl::TxtLogEmailAddress, "ops@example.com");
                    },
                    false},
        RestartCase{"FolderTyped",
                    [](ConfigForm& f, FormRig& r) {
                      win::posixFolders().createFolder(r.dir / "other");
                      f.setText(Ctl::txtLogFolderPath, r.dir / "other");
                    },
                    true},
        RestartCase{"FolderPicked",
                    [](ConfigForm& f, FormRig& r) {
                      win::posixFolders().createFolder(r.dir / "picked");
                      // The fake picker returns m_sNext on its next showing, as if that folder had
                      // been chosen.
                      r.picker.m_sNext = r.dir / "picked";
                      f.click(Ctl::btnBrowseFolders);
                    },
                    true},
        RestartCase{"Interval", [](ConfigForm& f, FormRig&) { f.selectIndex(Ctl::cmbLogFileCommitValue, 3); }, true},
        RestartCase{"Encrypt", [](ConfigForm& f, FormRig&) { f.click(Ctl::chkLogFileEncrypt); }, true},
        RestartCase{"Trace", [](ConfigForm& f, FormRig&) { f.click(Ctl::chkTraceSametime); }, true},
        RestartCase{"PlainText", [](ConfigForm& f, FormRig&) { f.click(Ctl::ChkLogFileFormat0); }, true}),
    [](const ::testing::TestParamInfo<RestartCase>& p) { return std::string(p.param.pName); });

// With 8.5.2 the Places controls are disabled and the notice names two services. The trace click
// does nothing while logging is off. Toggling logging on and off ends at the same value yet still
// sets the restart flag.
TEST_F(ConfigFormTest, WithoutPlacesTheNoticeNamesTwoServices) {
  ConfigForm& form = open("8.5.2");
  EXPECT_FALSE(c(Ctl::cmdSTPlaces).bEnabled);
  EXPECT_FALSE(c(Ctl::lblPlaces).bEnabled);
  form.click(Ctl::chkTraceSametime);  // disabled: logging is off
  form.click(Ctl::ChkLogFileEnabled);
  form.click(Ctl::ChkLogFileEnabled);
  ASSERT_TRUE(form.ApplySettings());
  ASSERT_EQ(rig().messages.m_vShown.size(), 1u);
  EXPECT_EQ(rig().messages.m_vShown[0].sText,
            "Some configuration changes will not take effect until the 'ST Chat Logging' and 'ST File Transfer' "
            "services have been restarted.\r\n");
  EXPECT_EQ(rig().messages.m_vShown[0].eIcon, MsgIcon::None);
}

// Apply saves and shows the notice, which clears the flag; OK then saves again without one. The
// clock's 60 seconds add 60/86400 ≈ 0.000694444, so LastModified moves from 40512.5625 to
// 40512.5631944444.
TEST_F(ConfigFormTest, ApplyThenOkSavesTwiceWithOneNoticeAndCloses) {
  ConfigForm& form = open();
  form.click(Ctl::chkUpdateFTIndex);
  form.click(Ctl::ChkLogFileEnabled);
  form.click(Ctl::ChkLogFileEnabled);
  form.click(Ctl::cmdApply);
  ASSERT_EQ(rig().messages.m_vShown.size(), 1u);
  const std::string sFirst = rig().text("LastModified");
  EXPECT_EQ(sFirst, "40512.5625");
  EXPECT_FALSE(c(Ctl::cmdApply).bEnabled);
  EXPECT_FALSE(rig().view.m_bClosed);
  rig().clock.advance(60);
  form.click(Ctl::cmdOK);
  EXPECT_EQ(rig().messages.m_vShown.size(), 1u) << "no second notice";
  EXPECT_TRUE(rig().view.m_bClosed);
  EXPECT_TRUE(form.closed());
  EXPECT_EQ(rig().text("LastModified"), "40512.5631944444");
  EXPECT_EQ(rig().text("LogFileUpdateFTIndex"), "1");
}

// Restore defaults turns both enables on, sets XML as the only format, interval 0 and level 2. It
// keeps the loaded folders, mail address and full-text-index choice, and Cancel then closes
// without writing.
TEST_F(ConfigFormTest, RestoreDefaultsThenCancelWritesNothing) {
  prepare = [](FormRig& r) {
    r.setText("LogFileFolderPath", "/keep/logs");
    r.setText("LogFileEmailAddress", "keep@example.com");
    r.setText("LogFileUpdateFTIndex", "1");
    r.setText("LogFileDebugLevel", "0");
    r.setDWord("LogFileFormat", 1);
    r.setDWord("LogFileInterval", 60);
  };
  ConfigForm& form = open();
  const std::string sBefore = rig().snapshot();
  form.click(Ctl::cmdRestoreDedaults);
  EXPECT_TRUE(c(Ctl::ChkLogFileEnabled).bValue);
  EXPECT_TRUE(c(Ctl::ChkFTEnabled).bValue);
  EXPECT_FALSE(c(Ctl::ChkLogFileFormat0).bValue);
  EXPECT_TRUE(c(Ctl::ChkLogFileFormat1).bValue);
  EXPECT_EQ(form.LogFileFormat(), 2);
  EXPECT_EQ(form.LogFileInterval(), 0);
  EXPECT_EQ(form.LogFileDebugLevel(), 2);
  EXPECT_EQ(c(Ctl::txtLogFolderPath).sText, "/keep/logs");
  EXPECT_EQ(c(Ctl::TxtLogEmailAddress).sText, "keep@example.com");
  EXPECT_TRUE(c(Ctl::chkUpdateFTIndex).bValue);
  EXPECT_TRUE(form.RestartRequired());
  // The file-transfer folder is empty: OK and Apply wait for it.
  EXPECT_FALSE(c(Ctl::cmdOK).bEnabled);
  EXPECT_FALSE(c(Ctl::cmdApply).bEnabled);
  form.click(Ctl::cmdCancel);
  EXPECT_TRUE(rig().view.m_bClosed);
  EXPECT_EQ(rig().snapshot(), sBefore);
  // A closed form takes no more events.
  form.click(Ctl::cmdOK);
  EXPECT_EQ(rig().snapshot(), sBefore);
}

// Cancelling the picker (m_sNext empty) leaves the text unchanged. A disabled browse button opens
// no picker, so only two titles are recorded until logging is turned on.
TEST_F(ConfigFormTest, FolderPickerFillsTheTextOrChangesNothingWhenCancelled) {
  ConfigForm& form = open();
  form.click(Ctl::ChkFTEnabled);
  form.click(Ctl::btnBrowseFTFolders);
  EXPECT_EQ(rig().picker.m_vTitles, std::vector<std::string>{"Select File Transfer Folder:"});
  EXPECT_EQ(c(Ctl::txtFTFolderPath).sText, "");
  rig().picker.m_sNext = "/picked/files";
  form.click(Ctl::btnBrowseFTFolders);
  EXPECT_EQ(c(Ctl::txtFTFolderPath).sText, "/picked/files");
  form.click(Ctl::btnBrowseFolders);  // disabled while chat logging is off
  EXPECT_EQ(rig().picker.m_vTitles.size(), 2u);
  form.click(Ctl::ChkLogFileEnabled);
  form.click(Ctl::btnBrowseFolders);
  EXPECT_EQ(rig().picker.m_vTitles.back(), "Select Chat Transcript Log Folder:");
}

TEST_F(ConfigFormTest, HelpItemsOpenTheWebSites) {
  ConfigForm& form = open();
  form.click(Ctl::mHelpWebSite);
  form.click(Ctl::mHelpVelkoraWebSite);
  // Each help item hands its address to the shell, in the order clicked.
  EXPECT_EQ(rig().shell.m_vUrls, (std::vector<std::string>{std::string(kProductWebSite), std::string(kMakerWebSite)}));
}

// A registry whose writes to the settings key are lost while m_bLose.
class LosingRegistry final : public win::IRegistry {
 public:
  std::optional<win::RegKey> openKey(std::string_view s) override { return m_inner.openKey(s); }
  std::vector<std::string> subKeyNames(std::string_view s) override { return m_inner.subKeyNames(s); }
  win::RegStatus createKey(std::string_view s) override { return m_inner.createKey(s); }
  win::RegStatus setValue(std::string_view sSubKey, const win::RegValue& value) override {
    // Only writes to the settings key fail, so the Version written under kSametimeKey still
    // reaches the inner registry.
    if (m_bLose && sSubKey == kSettingsKey) return win::RegStatus::Failed;
    return m_inner.setValue(sSubKey, value);
  }
  win::RegStatus deleteValue(std::string_view s, std::string_view n) override { return m_inner.deleteValue(s, n); }
  win::RegStatus deleteKey(std::string_view s) override { return m_inner.deleteKey(s); }
  bool m_bLose = false;

 private:
  testsupport::MemoryRegistry m_inner;
};

// A failed save keeps the form open, Apply enabled and the restart flag set. The retry succeeds
// and shows the notice again, because the flag clears only after a save that worked.
TEST_F(ConfigFormTest, ASaveThatDoesNotReachTheRegistryIsReportedAndKeepsTheEditsPending) {
  FormRig r;
  LosingRegistry reg;
  win::Registry::WriteStringValue(reg, win::RegRoot::LocalMachine, kSametimeKey, "Version", "8.5.1");
  // The rig's platform is reused with its registry swapped for the losing one, which is why the
  // version is written there above.
  FormPlatform platform = r.platform();
  platform.pRegistry = &reg;
  ConfigForm form(platform);
  ASSERT_TRUE(form.Form_Load(""));
  form.click(Ctl::chkTraceSametime);
  form.click(Ctl::ChkLogFileEnabled);
  form.click(Ctl::ChkLogFileEnabled);
  // Only the saves at OK are lost; Form_Load has already read the settings.
  reg.m_bLose = true;
  form.click(Ctl::cmdOK);
  EXPECT_FALSE(form.closed());
  ASSERT_EQ(r.messages.m_vShown.size(), 2u);  // the notice, then the failure
  EXPECT_EQ(r.messages.m_vShown[1].sText,
            "The settings could not be saved in the registry key 'HKEY_LOCAL_MACHINE\\SOFTWARE\\Parlantis\\Server'."
            "\r\nCheck that this machine's registry can be written, then try again.\r\n");
  EXPECT_EQ(r.messages.m_vShown[1].eIcon, MsgIcon::Exclamation);
  EXPECT_TRUE(form.control(Ctl::cmdApply).bEnabled);
  EXPECT_TRUE(form.RestartRequired());
  reg.m_bLose = false;
  form.click(Ctl::cmdOK);
  EXPECT_TRUE(form.closed());
  EXPECT_EQ(r.messages.m_vShown.size(), 3u);  // the notice again, as nothing was saved before
}

// Start-up errors: a message with the error's description, no window, and
// nothing written.
struct StartupCase {
  // Gives the row its test name.
  const char* pName;
  // The stored Version text.
  const char* pVersion;
  // Extra settings stored before loading.
  std::function<void(FormRig&)> prepare;
  // How the single message must begin.
  const char* pTextStart;
};

class StartupErrorTest : public ::testing::TestWithParam<StartupCase> {};

// Loading fails with exit code 1 and a single plain OK message, and the registry is left exactly
// as prepared.
TEST_P(StartupErrorTest, ShowsTheDescriptionAndEndsWithoutSaving) {
  FormRig r(GetParam().pVersion);
  GetParam().prepare(r);
  const std::string sBefore = r.snapshot();
  ConfigForm form(r.platform());
  EXPECT_FALSE(form.Form_Load(""));
  EXPECT_EQ(form.exitCode(), 1);
  EXPECT_FALSE(form.FormLoaded());
  ASSERT_EQ(r.messages.m_vShown.size(), 1u);
  // rfind with start position 0 equals 0 only when the text begins with the expected prefix.
  EXPECT_EQ(r.messages.m_vShown[0].sText.rfind(GetParam().pTextStart, 0), 0u) << r.messages.m_vShown[0].sText;
  EXPECT_EQ(r.messages.m_vShown[0].eIcon, MsgIcon::None);
  EXPECT_EQ(r.messages.m_vShown[0].eButtons, MsgButtons::OK);
  EXPECT_EQ(r.snapshot(), sBefore);
}

// Check-box settings stored as text must parse as numbers, the empty text included, and
// LogFileDebugLevel must lie in 0..4. A blank or missing version fails before any of these.
INSTANTIATE_TEST_SUITE_P(
    Table, StartupErrorTest,
    ::testing::Values(
        StartupCase{"NoVersion", "", [](FormRig&) {},
                    "Unable to obtain IBM Sametime version from registry key "
                    "'SOFTWARE\\Lotus\\Sametime\\Community Server\\Version'."},
        StartupCase{"BlankVersion", "   ", [](FormRig&) {}, "Unable to obtain IBM Sametime version"},
        StartupCase{"CheckBoxText", "8.5.1", [](FormRig& r) { r.setText("LogFileEncrypt", "yes"); },
                    "The setting LogFileEncrypt holds 'yes', which is not a number."},
        StartupCase{"EmptyCheckBoxText", "8.5.1", [](FormRig& r) { r.setText("LogFileSendEmail", ""); },
                    "The setting LogFileSendEmail holds '', which is not a number."},
        StartupCase{"LevelTooHigh", "8.5.1", [](FormRig& r) { r.setText("LogFileDebugLevel", "5"); },
                    "The setting LogFileDebugLevel holds 5; it must be a number from 0 to 4."},
        StartupCase{"LevelNegative", "8.5.1", [](FormRig& r) { r.setText("LogFileDebugLevel", "-1"); },
                    "The setting LogFileDebugLevel holds -1"}),
    [](const ::testing::TestParamInfo<StartupCase>& p) { return std::string(p.param.pName); });

// The version is read before the command line, so even /install stops there. The interval list
// stays empty and the frame keeps its initial caption.
TEST(ConfigFormStartup, VersionErrorComesBeforeTheCommandLineAndLeavesTheControlsUninitialised) {
  FormRig r("");
  ConfigForm form(r.platform());
  EXPECT_FALSE(form.Form_Load("/install"));
  ASSERT_EQ(r.messages.m_vShown.size(), 1u);
  EXPECT_NE(r.messages.m_vShown[0].sText.find("Unable to obtain IBM Sametime version"), std::string::npos);
  EXPECT_TRUE(form.control(Ctl::cmbLogFileCommitValue).vList.empty());
  EXPECT_EQ(form.control(Ctl::FrServiceProxy).sCaption, "IBM Sametime Windows Services");
}

// Without a command-line callback, any non-empty command line is refused with exit code 2 and
// quoted trimmed. No setting is read, so the bad LogFileEncrypt text cannot stop it. The version
// was read, as the frame caption shows, while the window caption stays empty.
TEST(ConfigFormStartup, AnyCommandLineShowsTheOptionsAndLoadsNothing) {
  FormRig r;
  r.setText("LogFileEncrypt", "not a number");  // would stop a load
  ConfigForm form(r.platform());
  EXPECT_FALSE(form.Form_Load("  /install now "));
  EXPECT_EQ(form.exitCode(), 2);
  ASSERT_EQ(r.messages.m_vShown.size(), 1u);
  EXPECT_EQ(r.messages.m_vShown[0].sText,
            "Unknown command line option: /install now\r\n\r\nAvailable options are:\r\n/Install\r\n/Uninstall\r\n"
            "/SetLogDomainReplicaID\r\n");
  EXPECT_EQ(r.messages.m_vShown[0].eIcon, MsgIcon::Exclamation);
  EXPECT_EQ(form.control(Ctl::FrServiceProxy).sCaption, "IBM Sametime Community Server 8.5.1 Services");
  EXPECT_TRUE(form.caption().empty());
}

}  // namespace
}  // namespace prlconfig
