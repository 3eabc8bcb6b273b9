// prlarchive as an auditor runs it on the stand-in server: search, show,
// export and verify.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "ArchiveFixture.h"

namespace logarchive::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Each test starts from two chats and one file transfer, imported once with the full-text index
// updated.
class ArchiveToolTest : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    // Turns on the index update after the import, so that the tool's --text searches have an index
    // to use.
    setText("LogFileUpdateFTIndex", "1");
    // Nine bytes, which the transfer transcript in ShowPrintsTheTranscript reports as its size.
    testsupport::writeFile(root() + "/plan.pdf", "%PDF plan");
    // The second chat's "lunch plan?" shares "plan" with the first chat, which lets the searches
    // tell word matching apart from matching all the words.
    play("start a Acme\njoin a \"CN=Ann Lee/O=Acme\"\njoin a \"CN=Bob O'Hara/O=Acme\"\n"
         "msg a \"CN=Ann Lee/O=Acme\" \"CN=Bob O'Hara/O=Acme\" \"The merger plan is secret\"\n"
         "msg a \"CN=Bob O'Hara/O=Acme\" * \"Noted.\\nKeep it quiet \xe9\"\n"
         "transfer \"CN=Ann Lee/O=Acme\" \"CN=Bob O'Hara/O=Acme\" plan.pdf\nend a\n"
         "start b Acme\njoin b \"CN=Cy Dorn/O=Acme\"\nmsg b \"CN=Cy Dorn/O=Acme\" * \"lunch plan?\"\nend b\n");
    m_vChats = namesEnding("_single.xml");
    m_sTransfer = guidOf(namesEnding("_file.xml").at(0));
    // The two chat files are told apart by whether their XML contains "merger".
    for (const std::string& s : m_vChats)
      (testsupport::readFile(logs() + "/" + s).find("merger") != std::string::npos ? m_sMerger : m_sLunch) = guidOf(s);
    import();
    // Closes the database and ends the runtime in this process before the tool runs in its own
    // process.
    closeDb();
  }

  // Points the tool at this test's machine folder and notes.ini, and merges standard error into
  // sOut.
  testsupport::CommandRun prlarchive(const std::string& sArgs) {
    return testsupport::runCommand("MACHINE_DIR='" + machine() + "' NOTES_INI='" + root() +
                                   "/sametime/notes.ini' '" PRLARCHIVE "' " + sArgs + " 2>&1");
  }

  std::vector<std::string> m_vChats;
  std::string m_sMerger, m_sLunch, m_sTransfer;
};

TEST_F(ArchiveToolTest, SearchFindsByWordsUserAndDateAndMarksTheMatch) {
  // All words must match, ignoring case. The lunch chat has "plan" but not "secret", so only one
  // result comes back.
  testsupport::CommandRun r = prlarchive("search --text 'PLAN secret'");
  EXPECT_EQ(r.nExit, 0) << r.sOut;
  EXPECT_THAT(r.sOut, HasSubstr(m_sMerger + "  CN=Ann Lee/O=Acme, CN=Bob O'Hara/O=Acme\n"));
  EXPECT_THAT(r.sOut, HasSubstr("CN=Ann Lee/O=Acme: The merger >>plan<< is >>secret<<\n"));
  EXPECT_THAT(r.sOut, Not(HasSubstr(m_sLunch)));
  EXPECT_THAT(r.sOut, HasSubstr("1 result\n"));

  r = prlarchive("search --text plan --user '*dorn*'");
  EXPECT_THAT(r.sOut, HasSubstr(m_sLunch));
  EXPECT_THAT(r.sOut, Not(HasSubstr(m_sMerger)));

  // The user pattern matches both the merger chat and the transfer between the same two people,
  // which gives 2 results.
  r = prlarchive("search --user 'cn=bob*'");
  EXPECT_THAT(r.sOut, HasSubstr(m_sMerger));
  EXPECT_THAT(r.sOut, HasSubstr(m_sTransfer + "  CN=Ann Lee/O=Acme, CN=Bob O'Hara/O=Acme\n    file: plan.pdf"));
  EXPECT_THAT(r.sOut, HasSubstr("2 results\n"));

  EXPECT_THAT(prlarchive("search --since 2999-01-01").sOut, HasSubstr("0 results\n"));
  EXPECT_THAT(prlarchive("search --until 2000-01-01T10:00:00").sOut, HasSubstr("0 results\n"));
  EXPECT_THAT(prlarchive("search --limit 1").sOut, HasSubstr("1 result\n"));
  // Clear errors for bad input.
  for (const char* p : {"search --since 2020-13-01", "search --limit 0", "frobnicate", "show", "export --format pdf"}) {
    r = prlarchive(p);
    EXPECT_EQ(r.nExit, 2) << p << "\n" << r.sOut;
  }
  EXPECT_EQ(prlarchive("--help").nExit, 0);
}

TEST_F(ArchiveToolTest, ShowPrintsTheTranscript) {
  const testsupport::CommandRun r = prlarchive("show " + m_sMerger);
  EXPECT_EQ(r.nExit, 0) << r.sOut;
  EXPECT_THAT(r.sOut, HasSubstr("Chat " + m_sMerger + " (complete)\n"));
  EXPECT_THAT(r.sOut, HasSubstr("  CN=Ann Lee/O=Acme to CN=Bob O'Hara/O=Acme: The merger plan is secret\n"));
  // The second line of a message is indented to sit under the start of the first line's text.
  EXPECT_THAT(r.sOut, HasSubstr("  CN=Bob O'Hara/O=Acme to all: Noted.\n                     Keep it quiet \xe9\n"));
  EXPECT_THAT(r.sOut, HasSubstr("  CN=Ann Lee/O=Acme joined\n"));
  EXPECT_THAT(prlarchive("show " + m_sTransfer).sOut, HasSubstr("File:     plan.pdf (9 bytes)"));
  EXPECT_EQ(prlarchive("show 00000000-0000-4000-8000-000000000000").nExit, 3);
}

TEST_F(ArchiveToolTest, ExportWritesOneDocumentPerChatInEitherForm) {
  testsupport::CommandRun r = prlarchive("export --format json --out '" + root() + "/json'");
  ASSERT_EQ(r.nExit, 0) << r.sOut;
  // Three documents: the two chats and the transfer.
  EXPECT_THAT(r.sOut, HasSubstr("exported 3 documents"));
  const std::string sJson = testsupport::readFile(root() + "/json/" + m_sMerger + ".json");
  EXPECT_THAT(sJson, HasSubstr("\"text\": \"The merger plan is secret\""));
  EXPECT_THAT(sJson, HasSubstr("\"text\": {\"base64\": \"Tm90ZWQuCktlZXAgaXQgcXVpZXQg6Q==\"}"))
      << "a text that is not UTF-8 keeps its bytes";
  EXPECT_THAT(sJson, HasSubstr("\"complete\": true"));

  r = prlarchive("export --format eml --user '*dorn*' --out '" + root() + "/eml'");
  ASSERT_EQ(r.nExit, 0) << r.sOut;
  EXPECT_THAT(r.sOut, HasSubstr("exported 1 document"));
  const std::string sEml = testsupport::readFile(root() + "/eml/" + m_sLunch + ".eml");
  EXPECT_THAT(sEml, HasSubstr("From: \"CN=Cy Dorn/O=Acme\" <cn.cy.dorn.o.acme@parlantis.invalid>\r\n"));
  EXPECT_THAT(sEml, HasSubstr("Subject: Chat " + m_sLunch + "\r\n"));
  EXPECT_THAT(sEml, HasSubstr("Content-Type: multipart/mixed"));
  // The comma operator runs the export first and only then reads the file it wrote.
  const std::string sTransfer = testsupport::readFile(
      (prlarchive("export --format eml --user '*ann*' --out '" + root() + "/eml2'"), root() + "/eml2/" + m_sTransfer + ".eml"));
  EXPECT_THAT(sTransfer, HasSubstr("filename=\"plan.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERiBwbGFu\r\n"));
}

TEST_F(ArchiveToolTest, VerifyFindsATamperedAndAMissingAttachment) {
  testsupport::CommandRun r = prlarchive("verify");
  EXPECT_EQ(r.nExit, 0) << r.sOut;
  EXPECT_THAT(r.sOut, HasSubstr(": 0 problems"));
  sqlite3* pDb = nullptr;
  ASSERT_EQ(sqlite3_open((data() + "/prlchatlog5.nsf").c_str(), &pDb), SQLITE_OK);
  // Prepends a zero byte to one chat's XML attachment and deletes the other chat's text twin. The
  // stored digests then no longer match one file and are missing the other.
  const std::string sTamper = "UPDATE attachments SET data = X'00' || data WHERE name = 'prl5_" + m_sMerger +
                              "_single.xml'; DELETE FROM attachments WHERE name = 'prl5_" + m_sLunch + ".txt';";
  ASSERT_EQ(sqlite3_exec(pDb, sTamper.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(pDb);
  r = prlarchive("verify");
  // One changed file and one missing file are reported as 2 problems, and verify exits 1.
  EXPECT_EQ(r.nExit, 1) << r.sOut;
  EXPECT_THAT(r.sOut, HasSubstr("CHANGED  " + m_sMerger + "  prl5_" + m_sMerger + "_single.xml\n"));
  EXPECT_THAT(r.sOut, HasSubstr("MISSING  " + m_sLunch + "  prl5_" + m_sLunch + ".txt\n"));
  EXPECT_THAT(r.sOut, HasSubstr(": 2 problems"));
}

}  // namespace
}  // namespace logarchive::testing
