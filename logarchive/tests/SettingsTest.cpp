// Each import setting of the settings key, honoured.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ArchiveFixture.h"
#include "notes/StandInServer.h"

namespace logarchive::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A chat with one message and one transfer of sheet.bin. SetUp writes that file before every test.
constexpr const char* kChat = "start a Acme\njoin a x\njoin a y\nmsg a x y \"quarterly revenue figures\"\n"
                              "transfer x y sheet.bin\nend a\n";

class SettingsTest : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    // The 3000-byte source file that kChat's transfer line sends.
    testsupport::writeFile(root() + "/sheet.bin", std::string(3000, 's'));
  }
  // at(0) throws when no such file exists, so a missing transcript fails the test instead of
  // reading out of bounds.
  std::string chatGuid() { return guidOf(namesEnding("_single.xml").at(0)); }
  std::string transferGuid() { return guidOf(namesEnding("_file.xml").at(0)); }
  std::vector<std::string> attachments(notes::NOTEHANDLE h) {
    std::vector<std::string> v;
    api.NSFNoteAttachmentNames(h, &v);
    return v;
  }
  std::vector<std::string> importLines() {
    std::vector<std::string> v;
    std::string s = consoleLog();
    // Each occurrence of "Parlantis: Import" is taken up to its line end. When no newline follows,
    // npos - n makes substr take the rest.
    for (std::size_t n = s.find("Parlantis: Import"); n != std::string::npos; n = s.find("Parlantis: Import", n + 1))
      v.push_back(s.substr(n, s.find('\n', n) - n));
    return v;
  }
};

TEST_F(SettingsTest, AttachXmlOffKeepsTheDigestButNotTheFile) {
  setText("LogFileAttachXML", "0");
  play(kChat);
  const std::string sGuid = chatGuid(), sXml = "prl5_" + sGuid + "_single.xml";
  const std::string sBytes = testsupport::readFile(logs() + "/" + sXml);
  import();
  notes::NOTEHANDLE h = openGuid(sGuid);
  EXPECT_THAT(attachments(h), Not(Contains(sXml)));
  EXPECT_THAT(attachments(h), Contains("prl5_" + sGuid + ".txt"));
  bool bFound = false;
  for (const SourceFile& f : readSources(api, h)) {
    // Only the transcript's own entry matters: it must be listed with its digest while not being
    // attached.
    if (f.sName != sXml) continue;
    bFound = true;
    EXPECT_FALSE(f.bAttached);
    EXPECT_EQ(f.sDigest, sha256Hex(sBytes));
  }
  EXPECT_TRUE(bFound);
  EXPECT_THAT(names(logs()), IsEmpty());
}

TEST_F(SettingsTest, AttachTransferredFileOffLeavesTheCopyInItsFolder) {
  setText("FileTransferAttachFile", "0");
  play(kChat);
  const std::string sGuid = transferGuid();
  import();
  notes::NOTEHANDLE h = openGuid(sGuid);
  EXPECT_EQ(readText(api, h, item::kFileName), "sheet.bin");
  EXPECT_THAT(attachments(h), Not(Contains("prl5_" + sGuid + ".bin")));
  // With attaching off, the copy is not imported and so is not removed. The log folder is still
  // emptied.
  EXPECT_THAT(names(files()), ::testing::ElementsAre("prl5_" + sGuid + ".bin")) << "not imported, so not removed";
  EXPECT_THAT(names(logs()), IsEmpty());
}

TEST_F(SettingsTest, TheFullTextIndexIsUpdatedAfterEachRunOnlyWhenAskedTo) {
  play(kChat);
  import();
  std::vector<notes::FT_MATCH> v;
  // Without LogFileUpdateFTIndex the database has no full-text index at all.
  EXPECT_EQ(api.FTSearch(m_hDb, "revenue", 0, &v), notes::ERR_FT_NOT_INDEXED);
  EXPECT_EQ(notes::statistics("Velkora.Parlantis.Import.FTUpdates")[0].sValue, "0");
  setText("LogFileUpdateFTIndex", "1");
  play("start b Acme\njoin b y\nmsg b y * \"revenue again\"\nend b\n");
  import();
  ASSERT_EQ(api.FTSearch(m_hDb, "revenue", 0, &v), notes::NOERROR);
  // Two matches, because the update covers the chat imported by the run before the setting was
  // switched on.
  EXPECT_EQ(v.size(), 2u) << "the index covers the earlier run's chat too";
  EXPECT_EQ(notes::statistics("Velkora.Parlantis.Import.FTUpdates")[0].sValue, "1");
}

// A run with one good and one unreadable file logs as much as the level asks.
TEST_F(SettingsTest, TheDebugLevelSetsHowMuchARunLogs) {
  const struct {
    const char* pLevel;
    std::size_t nErrors, nSummary, nDetails;
  } aCases[] = {{"0", 0, 0, 0}, {"1", 1, 0, 0}, {"2", 1, 1, 0}, {"3", 1, 1, 2}, {"4", 1, 1, 2}};
  for (const auto& c : aCases) {
    SCOPED_TRACE(c.pLevel);
    setText("LogFileDebugLevel", c.pLevel);
    // The console log is deleted for each case, so the counts cover only this case's run.
    fs::remove(data() + "/console.log");
    play(kChat);
    testsupport::writeFile(logs() + "/prl5_0b7c2a1e-3d4f-4a5b-8c6d-7e8f9a0b1c2d_single.xml", "garbage");
    import();
    std::size_t nErrors = 0, nSummary = 0, nDetails = 0;
    for (const std::string& s : importLines()) {
      if (s.find("Parlantis: Import error: ") == 0) ++nErrors;
      else if (s.find(" files imported (") != std::string::npos) ++nSummary;
      else ++nDetails;
    }
    EXPECT_EQ(nErrors, c.nErrors);
    EXPECT_EQ(nSummary, c.nSummary);
    EXPECT_EQ(nDetails, c.nDetails) << consoleLog();
  }
}

TEST_F(SettingsTest, ErrorsAreMailedThroughSendmailOnlyWhenAskedTo) {
  const std::string sMail = root() + "/mail.txt", sArgs = root() + "/args.txt";
  const std::string sSendmail = machine() + "/system32/sendmail";
  // A fake sendmail that writes its arguments to args.txt and the mail from stdin to mail.txt.
  testsupport::writeFile(sSendmail, "#!/bin/sh\necho \"$@\" > '" + sArgs + "'\ncat > '" + sMail + "'\n");
  ::chmod(sSendmail.c_str(), 0755);
  auto badRun = [&] {
    testsupport::writeFile(logs() + "/prl5_0b7c2a1e-3d4f-4a5b-8c6d-7e8f9a0b1c2d_single.xml", "garbage");
    import();
    // The quarantine is cleared after each bad run, so the same garbage name can be quarantined
    // again.
    fs::remove_all(quarantine());
  };
  setText("LogFileEmailAddress", "audit@example.com");
  badRun();
  EXPECT_FALSE(fs::exists(sMail)) << "LogFileSendEmail is off";

  setText("LogFileSendEmail", "1");
  badRun();
  // The options come before "--", and the address is the only recipient argument.
  EXPECT_EQ(testsupport::readFile(sArgs), "-oi -- audit@example.com\n");
  const std::string sText = testsupport::readFile(sMail);
  EXPECT_THAT(sText, HasSubstr("To: audit@example.com\n"));
  EXPECT_THAT(sText, HasSubstr("prl5_0b7c2a1e-3d4f-4a5b-8c6d-7e8f9a0b1c2d_single.xml cannot be read"));

  // A good run mails nothing.
  fs::remove(sMail);
  play(kChat);
  import();
  EXPECT_FALSE(fs::exists(sMail));

  // Without sendmail the log says so.
  fs::remove(sSendmail);
  // The test is skipped when another sendmail could still be found, because then the "no sendmail"
  // message could not appear.
  if (!win::findProgram("sendmail").empty() || ::access("/usr/sbin/sendmail", X_OK) == 0 ||
      ::access("/usr/lib/sendmail", X_OK) == 0)
    GTEST_SKIP() << "this machine has a sendmail of its own";
  badRun();
  EXPECT_THAT(consoleLog(),
              HasSubstr("Parlantis: Import: no sendmail is installed; the errors of this run were not mailed to "
                        "audit@example.com"));
}

}  // namespace
}  // namespace logarchive::testing
