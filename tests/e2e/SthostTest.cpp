// sthost playing chats against the built chatwarden.so on a machine folder
// of the test's own, as in the demo.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "RowName.h"
#include "ScenarioPlayer.h"
#include "NotesStandIn.h"
#include "TestSupport.h"
#include "XmlDoc.h"
#include "win/DebugOutput.h"
#include "win/Registry.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

using ProgramRun = testsupport::CommandRun;

class SthostTest : public ::testing::Test {
 protected:
  // m_registry is initialised from dir and m_diag, which works only because both are declared
  // before it. The constructor enables transcript logging into dir/logs, which is the folder
  // finishedFiles and allXmlWellFormed read.
  SthostTest() : m_registry(dir / "machine/registry.reg", m_diag) {
    fs::create_directories(dir / "logs");
    const char* pKey = "SOFTWARE\\Parlantis\\Server";
    m_registry.setValue(pKey, win::RegValue::dword("LogFileEnabled", 1));
    m_registry.setValue(pKey, win::RegValue::dword("LogFileFormat", 3));
    m_registry.setValue(pKey, win::RegValue::dword("LogFileInterval", 5));
    m_registry.setValue(pKey, win::RegValue::text("LogFileFolderPath", dir / "logs"));
  }

  // Runs sthost (the built one, or SEXE) with ARGS in the folder SCWD (the test's own by default).
  ProgramRun sthost(const std::string& sArgs, const std::string& sCwd = ".", const std::string& sExe = STHOST_EXE) {
    const std::string sCmd = "cd '" + sCwd + "' && MACHINE_DIR='" + (dir / "machine") + "' NOTES_INI='" + notes.ini() +
                             "' DEBUG_OUTPUT=/dev/null '" + sExe + "' " + sArgs + " 2>&1";
    return testsupport::runCommand(sCmd);
  }

  // Finished file names with the GUID replaced by "GUID", sorted.
  std::vector<std::string> finishedFiles() const {
    // Names are masked so that random GUIDs compare equal. A vector is used rather than a set, so
    // that two transfer logs that mask to the same name stay two entries.
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir / "logs"))
      v.push_back(testsupport::maskGuids(e.path().filename().string()));
    // directory_iterator order is unspecified, so sorting makes the list comparable to the
    // expected rows.
    std::sort(v.begin(), v.end());
    return v;
  }

  // Only .xml files are parsed; .txt and .png files are skipped, and an empty logs folder counts
  // as well formed.
  bool allXmlWellFormed() const {
    for (const auto& e : fs::directory_iterator(dir / "logs")) {
      if (e.path().extension() != ".xml") continue;
      if (!testsupport::isWellFormedXml(testsupport::readFile(e.path().string()))) return false;
    }
    return true;
  }

  testsupport::TempDir dir;
  testsupport::NotesStandIn notes;
  win::CapturingDebugOutput m_diag;
  win::FileRegistry m_registry;
};

// vFiles must be the masked names in sorted order, because finishedFiles sorts. pInTranscript is
// text expected in the chat's .txt transcript.
struct SampleCase {
  const char* pName;
  const char* pFile;
  std::vector<std::string> vFiles;
  const char* pInTranscript;
};

class Sample : public SthostTest, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(Sample, ScenarioLeavesItsTranscripts) {
  const SampleCase& c = GetParam();
  // Scenarios name their files relative to the repository's top folder.
  const ProgramRun r = sthost(std::string("play '") + SCENARIO_DIR + "/" + c.pFile + "'", SCENARIO_DIR "/../../..");
  EXPECT_EQ(r.nExit, 0) << r.sOut;
  EXPECT_THAT(r.sOut, HasSubstr("0 call(s) answered with an error"));
  EXPECT_THAT(r.sOut, HasSubstr("loaded and initialized."));
  // With std::sort the long chat's files order as _final, _part001, _part002, _start, and its row
  // lists them that way.
  EXPECT_EQ(finishedFiles(), c.vFiles);
  EXPECT_TRUE(allXmlWellFormed());
  // sTxt ends up holding the last .txt seen; each row expects exactly one .txt, so it is that
  // chat's transcript.
  std::string sTxt;
  for (const auto& e : fs::directory_iterator(dir / "logs"))
    if (e.path().extension() == ".txt") sTxt = testsupport::readFile(e.path().string());
  EXPECT_THAT(sTxt, HasSubstr(c.pInTranscript));
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, Sample,
    ::testing::Values(
        SampleCase{"two party", "two-party.scn", {"prl5_GUID.txt", "prl5_GUID_single.xml"}, "costs flat."},
        SampleCase{"place chat", "place-chat.scn", {"prl5_GUID.txt", "prl5_GUID_1.png", "prl5_GUID_single.xml"},
                   "Done here, thanks."},
        SampleCase{"long chat", "long-chat.scn",
                   {"prl5_GUID.txt", "prl5_GUID_final.xml", "prl5_GUID_part001.xml", "prl5_GUID_part002.xml",
                    "prl5_GUID_start.xml"},
                   "All copied, checking indexes."}),
    testsupport::RowName());

// File transfers go to the file-transfer plug-in, which leaves a one-record
// log beside the chat's transcripts and a copy in its own folder.
TEST_F(SthostTest, TheTransferSampleLeavesTwoLogsAndTwoCopies) {
  // Plug-in settings go into the registry file before the run, because sthost reads this machine
  // folder when it starts.
  const char* pKey = "SOFTWARE\\Parlantis\\Server";
  fs::create_directories(dir / "files");
  m_registry.setValue(pKey, win::RegValue::text("FileTransferFolderPath", dir / "files"));
  m_registry.setValue(pKey, win::RegValue::dword("FileTransferEnabled", 1));
  const ProgramRun r = sthost(std::string("play '") + SCENARIO_DIR + "/file-transfer.scn'", SCENARIO_DIR "/../../..");
  EXPECT_EQ(r.nExit, 0) << r.sOut;
  EXPECT_THAT(r.sOut, HasSubstr("0 call(s) answered with an error"));
  // The echo of ftinit must match exactly, down to the two-space indentation of the answer lines.
  EXPECT_THAT(r.sOut, HasSubstr("> ftinit spi=12\n  = 0\n  answered spi=12\n"));
  EXPECT_THAT(r.sOut, HasSubstr("\"platform/sametime/scenarios/README.md\" ("));
  EXPECT_THAT(r.sOut, HasSubstr(" bytes, session 1)\n  = 0 copied\n"));
  EXPECT_THAT(r.sOut, HasSubstr(" bytes, session 4711)\n  = 0 copied\n"));
  // The output must end with ftterminate followed by the summary, so nothing may be printed after
  // the plug-in is terminated.
  EXPECT_TRUE(r.sOut.ends_with("> ftterminate\n0 call(s) answered with an error\n")) << r.sOut;
  // Two transfers give two _file.xml logs, which mask to the same name and appear twice.
  EXPECT_EQ(finishedFiles(),
            (std::vector<std::string>{"prl5_GUID.txt", "prl5_GUID_file.xml", "prl5_GUID_file.xml", "prl5_GUID_single.xml"}));
  EXPECT_TRUE(allXmlWellFormed());
  // Every copy must match the sent file byte for byte, and the count of 2 means exactly one copy
  // per transfer.
  const std::string sSent = testsupport::readFile(std::string(SCENARIO_DIR) + "/README.md");
  int nCopies = 0;
  for (const auto& e : fs::directory_iterator(dir / "files")) {
    EXPECT_EQ(testsupport::readFile(e.path().string()), sSent) << e.path();
    ++nCopies;
  }
  EXPECT_EQ(nCopies, 2);
  // The plug-in took the name after the host's 15-character upload folder.
  for (const auto& e : fs::directory_iterator(dir / "logs")) {
    // The check runs only on the transfer logs, picked by their _file.xml ending.
    if (e.path().string().ends_with("_file.xml")) {
      EXPECT_THAT(testsupport::readFile(e.path().string()), HasSubstr("<filetransfer name=\"README.md\" file=\""));
      // The chat reader accepts what the file-transfer plug-in writes, so the two writers cannot drift apart.
      const ProgramRun check = testsupport::runCommand("'" XMLLOG_EXE "' check '" + e.path().string() + "' 2>&1");
      EXPECT_EQ(check.nExit, 0) << check.sOut;
      EXPECT_THAT(check.sOut, HasSubstr(": ok")) << check.sOut;
    }
  }
}

TEST_F(SthostTest, TransfersNeedTheFileTransferPluginAndAReadableFile) {
  struct Case {
    const char* pName;
    std::string sArgs;
    std::string sScenario;
    int nExit;
    std::string sOutput;
  };
  // The file holds 5 bytes, which is why the disabled row expects "(5 bytes, session 1)".
  const std::string sFile = dir / "sent.bin";
  testsupport::writeFile(sFile, "bytes");
  // A missing plug-in fails only once a transfer line runs, so the first row exits 0. The disabled
  // row exits 0 because this test never sets FileTransferEnabled.
  const Case aCases[] = {
      {"plug-in missing, no transfer", "--ft-plugin /nonexistent/filewarden.so", "start a\nend a\n", 0,
       "0 call(s) answered with an error"},
      {"plug-in missing", "--ft-plugin /nonexistent/filewarden.so", "transfer a b '" + sFile + "'\n", 2,
       "s.scn:1: transfer: no file-transfer plug-in: /nonexistent/filewarden.so"},
      {"file missing", "", "transfer a b '" + (dir / "nothing.bin") + "'\n", 2,
       "s.scn:1: transfer: cannot read '" + (dir / "nothing.bin") + "'"},
      {"bad session", "", "transfer a b '" + sFile + "' session x\n", 2,
       "s.scn:1: usage: transfer FROM TO PATH [session N]"},
      {"disabled", "", "transfer a b '" + sFile + "'\n", 0, "(5 bytes, session 1)\n  = 3 disabled\n"},
  };
  for (const auto& c : aCases) {
    SCOPED_TRACE(c.pName);
    std::string sScenario = c.sScenario;
    // Rows use single quotes for readability. The scenario parser groups words only with double
    // quotes, so they are swapped before writing.
    std::replace(sScenario.begin(), sScenario.end(), '\'', '"');
    // Every row overwrites the same s.scn, so every expected error begins with "s.scn:".
    testsupport::writeFile(dir / "s.scn", sScenario);
    // Options such as --ft-plugin come before the play command.
    const ProgramRun r = sthost(c.sArgs + " play '" + (dir / "s.scn") + "'");
    EXPECT_EQ(r.nExit, c.nExit) << r.sOut;
    EXPECT_THAT(r.sOut, HasSubstr(c.sOutput));
  }
}

// Starting session a twice gives SESSION_EXISTS, and a message to the unknown session nope gives
// SESSION_NOT_FOUND, which makes 2 counted errors. Plug-in errors leave the exit status at 0,
// unlike bad scenario lines, which exit with 2.
TEST_F(SthostTest, ErrorsOfThePluginAreShownAndCounted) {
  testsupport::writeFile(dir / "s.scn", "start a\nstart a\nmsg nope x y \"hi\"\nend a\n");
  const ProgramRun r = sthost("play '" + (dir / "s.scn") + "'");
  EXPECT_EQ(r.nExit, 0) << r.sOut;
  EXPECT_THAT(r.sOut, HasSubstr("= 0x1002 ST_DDA_API_SESSION_EXISTS"));
  EXPECT_THAT(r.sOut, HasSubstr("status 3 (error): Velkora Parlantis ERROR: Unable to start new session 'a': "
                                "Session already exists."));
  EXPECT_THAT(r.sOut, HasSubstr("= 0x1003 ST_DDA_API_SESSION_NOT_FOUND"));
  EXPECT_THAT(r.sOut, HasSubstr("2 call(s) answered with an error"));
}

TEST_F(SthostTest, BadScenarioLinesStopThePlayWithTheirPlace) {
  struct Case {
    const char* pText;
    const char* pError;
  };
  const Case aCases[] = {
      {"start a\nbogus a\n", "s.scn:2: unknown command 'bogus'"},
      {"join a\n", "s.scn:1: usage: join SESSION ENTITY [TYPE] [scope SCOPE SCOPE-TYPE]"},
      {"msg a \"x\" \"y\" \"unterminated\n", "s.scn:1: unterminated quote"},
      {"advance soon\n", "s.scn:1: advance: not a number: 'soon'"},
      {"terminate\nstart a\n", "s.scn:2: 'start' after terminate"},
  };
  for (const auto& c : aCases) {
    SCOPED_TRACE(c.pText);
    testsupport::writeFile(dir / "s.scn", c.pText);
    const ProgramRun r = sthost("play '" + (dir / "s.scn") + "'");
    EXPECT_EQ(r.nExit, 2);
    EXPECT_THAT(r.sOut, HasSubstr(c.pError));
  }
  // play with no file and an unknown command are usage errors with exit 2, while --help exits 0
  // and lists the load mode.
  EXPECT_EQ(sthost("play").nExit, 2);
  EXPECT_EQ(sthost("frobnicate").nExit, 2);
  const ProgramRun help = sthost("--help");
  EXPECT_EQ(help.nExit, 0);
  EXPECT_THAT(help.sOut, HasSubstr("load [--chats N]"));
}

TEST_F(SthostTest, LoadModeLogsEveryMessageOfEveryChat) {
  const ProgramRun r = sthost("load --chats 30 --messages 4 --size 40");
  EXPECT_EQ(r.nExit, 0) << r.sOut;
  // 30 chats times 4 messages gives 120 logged messages.
  EXPECT_THAT(r.sOut, HasSubstr("messages logged: 120 in "));
  EXPECT_THAT(r.sOut, HasSubstr("raw durable appends of the same bytes to as many files"));
  EXPECT_THAT(r.sOut, HasSubstr(" over 4 rounds (fewer than 15"));
  EXPECT_THAT(r.sOut, HasSubstr("calls answered with an error: 0"));
  // 60 is 30 chats times 2 files each.
  EXPECT_EQ(finishedFiles().size(), 60u);  // a .txt and a _single.xml per chat, no baseline file left
  EXPECT_TRUE(allXmlWellFormed());
}

TEST_F(SthostTest, LoadModeSaysWhenTheTraceIsInItsFigures) {
  // Without TraceSametime the load report carries no note about the trace.
  EXPECT_THAT(sthost("load --chats 2 --messages 1").sOut, ::testing::Not(HasSubstr("diagnostic trace")));
  // The trace goes to a folder beside the host program: a copy of sthost of the test's own keeps it here.
  fs::create_directories(dir / "bin/trace");
  fs::copy_file(STHOST_EXE, dir / "bin/sthost");
  fs::permissions(dir / "bin/sthost", fs::perms::owner_exec, fs::perm_options::add);
  // TraceSametime 1 turns the trace on for the next run, which makes the report add its note.
  m_registry.setValue("SOFTWARE\\Parlantis\\Server", win::RegValue::dword("TraceSametime", 1));
  // The third argument makes sthost run the copy in dir/bin instead of STHOST_EXE.
  const ProgramRun r = sthost("--plugin '" CHATWARDEN_SO "' load --chats 2 --messages 1", ".", dir / "bin/sthost");
  EXPECT_EQ(r.nExit, 0) << r.sOut;
  EXPECT_THAT(r.sOut, HasSubstr("note: the diagnostic trace is on (TraceSametime): every call also appends its trace "
                                "lines durably, which the raw appends do not"));
  // The trace file appears in the trace folder beside the copy.
  EXPECT_TRUE(fs::exists(dir / "bin/trace/parlantis.txt"));
}

TEST_F(SthostTest, EncryptedTranscriptIsCheckedAndDecryptedByXmllog) {
  // LogFileEncrypt is written as text, not as a dword like the other settings.
  m_registry.setValue("SOFTWARE\\Parlantis\\Server", win::RegValue::text("LogFileEncrypt", "1"));
  const ProgramRun r = sthost(std::string("play '") + SCENARIO_DIR + "/two-party.scn'");
  ASSERT_EQ(r.nExit, 0) << r.sOut;
  std::string sXml;
  for (const auto& e : fs::directory_iterator(dir / "logs"))
    if (e.path().extension() == ".xml") sXml = e.path().string();
  ASSERT_FALSE(sXml.empty());
  // Text of the chat must not appear in the file, which shows that the body is stored encrypted.
  EXPECT_THAT(testsupport::readFile(sXml), ::testing::Not(HasSubstr("Hi Bob")));

  // xmllog gets the same machine folder and ini as sthost, so it can reach the same key container;
  // it runs without a cd.
  const std::string sEnv = "MACHINE_DIR='" + (dir / "machine") + "' NOTES_INI='" + notes.ini() + "' ";
  auto run = [&](const std::string& sCmd) { return testsupport::runCommand(sEnv + sCmd + " 2>&1"); };
  const ProgramRun check = run(std::string("'") + XMLLOG_EXE + "' check '" + sXml + "'");
  EXPECT_EQ(check.nExit, 0) << check.sOut;
  EXPECT_THAT(check.sOut, HasSubstr(": ok: chat "));
  // The two-party chat has 3 messages and no images, and check reports the file as encrypted.
  EXPECT_THAT(check.sOut, HasSubstr("3 message(s), 0 image(s), encrypted"));

  const ProgramRun clear = run(std::string("'") + XMLLOG_EXE + "' decrypt '" + sXml + "'");
  EXPECT_EQ(clear.nExit, 0) << clear.sOut;
  // Decrypted output is XML again, with the apostrophe in the name escaped as &apos;.
  EXPECT_THAT(clear.sOut, HasSubstr(" <from un=\"CN=Bob O&apos;Hara/O=Acme\"/>"));
  EXPECT_THAT(clear.sOut, HasSubstr("<txt><![CDATA[Hi Bob, did you get the Q3 numbers?]]></txt>"));
  // The encryption marker no longer appears once the content is decrypted.
  EXPECT_THAT(clear.sOut, ::testing::Not(HasSubstr("ibm:crypto")));

  // Without the machine's key container the part cannot be read.
  fs::remove_all(dir / "machine/keys");
  const ProgramRun denied = run(std::string("'") + XMLLOG_EXE + "' decrypt '" + sXml + "'");
  // A missing key container makes decrypt exit with 1 and name the container it could not use.
  EXPECT_EQ(denied.nExit, 1);
  EXPECT_THAT(denied.sOut, HasSubstr("cannot read the session key with the 'Parlantis' key container"));
}

TEST(ScenarioLineTest, WordsQuotesEscapesAndComments) {
  struct Case {
    const char* pLine;
    bool bOk;
    std::vector<std::string> vWords;
  };
  const Case aCases[] = {
      {"msg s1 a b hello", true, {"msg", "s1", "a", "b", "hello"}},
      {"  join s1 \"CN=A B/O=X\"  user  # comment", true, {"join", "s1", "CN=A B/O=X", "user"}},
      {"msg s \"a\\\"b\\\\c\\nd\" # x", true, {"msg", "s", "a\"b\\c\nd"}},
      {"msg s \"# not a comment\"", true, {"msg", "s", "# not a comment"}},
      {"msg s \"\"", true, {"msg", "s", ""}},
      {"# only a comment", true, {}},
      {"msg \"open", false, {}},
  };
  for (const auto& c : aCases) {
    SCOPED_TRACE(c.pLine);
    std::vector<std::string> v;
    EXPECT_EQ(sametime::splitScenarioLine(c.pLine, v), c.bOk);
    // Words are compared only on success; for a failing line the test does not look at v.
    if (c.bOk) {
      EXPECT_EQ(v, c.vWords);
    }
  }
}

// The wall of the demo in the test's own stand-in server: sthost shows the
// refusals and disclaimers it receives, prlpolicy explains them.
class PolicyE2eTest : public SthostTest {
 protected:
  // Ada is in Equity Research, and Bob is in Traders, which is nested inside Trading Desk, so the
  // wall rule between the two groups separates Ada from Bob. Carol is in no group, so she reaches
  // Ada but still gets the n-way disclaimer that covers the whole organisation.
  PolicyE2eTest() {
    notes.person({"CN=Ada Lovelace/OU=Sales/O=Velkora"});
    notes.person({"CN=Bob Byte/OU=Support/O=Velkora"});
    notes.person({"CN=Carol Chen/O=Velkora"});
    notes.group("Equity Research", {"CN=Ada Lovelace/OU=Sales/O=Velkora"});
    notes.group("Traders", {"CN=Bob Byte/OU=Support/O=Velkora"});
    notes.group("Trading Desk", {"Traders"});
    notes.rule("Research / Trading wall", {"Equity Research"}, {"Trading Desk"}, "0", "Wall: %s");
    notes.disclaimer("Archive notice", {"*/O=Velkora"}, {"*"}, "Archived with %s", true);
  }
  ProgramRun prlpolicy(const std::string& sArgs) {
    // prlpolicy needs only the ini, so no machine folder is passed to it.
    return testsupport::runCommand("NOTES_INI='" + notes.ini() + "' '" PRLPOLICY_EXE "' " + sArgs + " 2>&1");
  }
};

TEST_F(PolicyE2eTest, SthostShowsRefusalsAndDisclaimersAndPrlpolicyExplainsThem) {
  // One sthost run plays both scenarios in turn.
  ProgramRun r = sthost(std::string("play '") + SCENARIO_DIR + "/ethical-wall.scn' '" + SCENARIO_DIR +
                        "/place-wall.scn'");
  ASSERT_EQ(r.nExit, 0) << r.sOut;
  // The byte count is the length of the quoted text: 6 for "Wall: " plus 24 for the abbreviated
  // name, 30 in all. The disclaimer below counts the same way, 14 plus 26 giving 40.
  EXPECT_THAT(r.sOut, HasSubstr("  = 0x1006 ST_DDA_API_CHAT_DENIED\n  server message 1 to sender (30 bytes): "
                                "\"Wall: Bob Byte/Support/Velkora\"\n  the chat is not created\n"));
  EXPECT_THAT(r.sOut, HasSubstr("  server message 2 to sender (40 bytes): \"Archived with Ada Lovelace/Sales/Velkora\"\n"
                                "  server message 3 to receiver side (32 bytes): \"Archived with Carol Chen/Velkora\"\n"));
  EXPECT_THAT(r.sOut, HasSubstr("> join desk-9 \"CN=Bob Byte/OU=Support/O=Velkora\" scope \"PLACE\"\n"
                                "  = 0x1006 ST_DDA_API_CHAT_DENIED\n  server message 1 to receiver side"));
  // In a place chat the disclaimer's %s is filled with -Group Chat- instead of a person's name.
  EXPECT_THAT(r.sOut, HasSubstr("server message 2 to receiver side (26 bytes): \"Archived with -Group Chat-\""));
  EXPECT_THAT(r.sOut, HasSubstr("0 call(s) answered with an error"));

  // A sender given with commas is shown in slash form. Exit 1 means the pair is refused.
  r = prlpolicy("check 'CN=Ada Lovelace,OU=Sales,O=Velkora' 'CN=Bob Byte/OU=Support/O=Velkora'");
  EXPECT_EQ(r.nExit, 1) << r.sOut;
  EXPECT_THAT(r.sOut, HasSubstr("From: CN=Ada Lovelace/OU=Sales/O=Velkora\n"));
  EXPECT_THAT(r.sOut, HasSubstr("Why: rule 1 of 1, 'Research / Trading wall' (note id 0x"));
  EXPECT_THAT(r.sOut, HasSubstr("  TO matched as 'Trading Desk' by the pattern 'Trading Desk'\n"));
  EXPECT_THAT(r.sOut, HasSubstr("Refusal text the user reads: \"Wall: Bob Byte/Support/Velkora\"\n"));
  // The nested group Traders shows up among Bob's names, which is how the wall reaches him through
  // Trading Desk.
  EXPECT_THAT(r.sOut, HasSubstr("  Traders\n"));  // the nested group in Bob's names list

  // Exit 0 means the pair is allowed, and the disclaimer text is still reported.
  r = prlpolicy("check 'CN=Ada Lovelace/OU=Sales/O=Velkora' 'CN=Carol Chen/O=Velkora'");
  EXPECT_EQ(r.nExit, 0) << r.sOut;
  EXPECT_THAT(r.sOut, HasSubstr("Result: allowed\n"));
  EXPECT_THAT(r.sOut, HasSubstr("  to the receivers: \"Archived with -Group Chat-\"\n"));

  // A document that blocks loading is named with the reason.
  notes.add("prlconfig.nsf", "Rule", {testsupport::NotesItem::text("rule.name", "broken"),
                                      testsupport::NotesItem::text("rule.from", "x"),
                                      testsupport::NotesItem::text("rule.access", "1")});
  // The broken document makes rules exit with 3 and name the missing field, but the valid rule is
  // still listed.
  r = prlpolicy("rules");
  EXPECT_EQ(r.nExit, 3) << r.sOut;
  EXPECT_THAT(r.sOut, HasSubstr("('broken'): field 'rule.to' is missing or empty"));
  EXPECT_THAT(r.sOut, HasSubstr("  1. 'Research / Trading wall' (note id 0x"));
  // check also exits with 3 while a broken document is present, regardless of the names given.
  r = prlpolicy("check a b");
  EXPECT_EQ(r.nExit, 3) << r.sOut;
  EXPECT_EQ(prlpolicy("--help").nExit, 0);
  // check with one name is a usage error and exits with 2.
  EXPECT_EQ(prlpolicy("check a").nExit, 2);
}

}  // namespace
