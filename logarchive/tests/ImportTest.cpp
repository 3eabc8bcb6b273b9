// The import of what the plug-ins leave in the log folder: every kind of
// file, byte for byte, gathered across runs, interrupted, damaged and
// abandoned files, and each import setting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <sqlite3.h>

#include "ArchiveFixture.h"
#include "notes/StandInServer.h"

namespace logarchive::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Hostile names and texts: markup, quotes, "]]>", UTF-8 and bytes that are
// not UTF-8, control characters, line ends.
const std::string kAlice = "CN=Zo\xc3\xab \"Q\" <O'Neil> & Co/O=Acme";
const std::string kBob = "CN=J\xe9r\xf4me ]]> Bob/O=Acme";
const std::string kText1 = "text ]]> with \"quotes\" & <b>tags</b>\n second line \x01\x02\x1f\ttab ]]]]>";
const std::string kText2 = std::string("caf\xe9 \xc3\xbc end]") + "\x7f\x1b[0m";

// The same in scenario syntax (quotes and backslashes escaped, line feed
// and tab as \n and \t).
std::string quoted(const std::string& s) {
  // Wraps S in double quotes and escapes only the quote, the backslash, the line feed and the tab.
  // All other bytes, control and non-UTF-8 bytes included, pass through raw. For example, a"b
  // followed by a tab becomes "a\"b\t" with its surrounding quotes.
  std::string r = "\"";
  for (char c : s) {
    if (c == '"') r += "\\\"";
    else if (c == '\\') r += "\\\\";
    else if (c == '\n') r += "\\n";
    else if (c == '\t') r += "\\t";
    else r += c;
  }
  return r + "\"";
}

std::string pngBytes() {
  // Eight header bytes, then 5000 generated bytes.
  std::string s = "\x89PNG\r\n\x1a\n";
  // 31 is odd, so i*31+7 taken modulo 256 visits every byte value once in each run of 256 values
  // of i: i=0 gives 7, i=1 gives 38, i=8 gives 255 and i=9 wraps to 30. The image therefore holds
  // every byte, NUL included.
  for (int i = 0; i < 5000; ++i) s += static_cast<char>(i * 31 + 7);
  return s;
}

// One session, as scenario lines: start, two joins (the first with a scope), a message from Alice
// to Bob, an image, a message from Bob to everyone ("*"), a file transfer and two leaves. The
// transfer sends report.pdf, which the test writes to root() first.
std::string hostileChat(const std::string& sSession) {
  return "start " + sSession + " Acme\n" + "join " + sSession + " " + quoted(kAlice) + " user scope " + sSession +
         " session\n" + "join " + sSession + " " + quoted(kBob) + "\n" + "msg " + sSession + " " + quoted(kAlice) +
         " " + quoted(kBob) + " " + quoted(kText1) + "\n" + "image " + sSession + " pic.png\n" + "msg " + sSession +
         " " + quoted(kBob) + " * " + quoted(kText2) + "\n" + "transfer " + quoted(kAlice) + " " + quoted(kBob) +
         " report.pdf\n" + "leave " + sSession + " " + quoted(kBob) + "\n" + "leave " + sSession + " " +
         quoted(kAlice) + "\n" + "end " + sSession + "\n";
}

// The bool parameter chooses between a plain and an encrypted log (LogFileEncrypt).
class ImportKindsTest : public ArchiveTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ImportKindsTest, EveryKindOfFileIsImportedByteForByteAndRemoved) {
  const bool bEncrypted = GetParam();
  setText("LogFileEncrypt", bEncrypted ? "1" : "0");
  testsupport::writeFile(root() + "/pic.png", pngBytes());
  std::string sReport;
  for (int i = 0; i < 70000; ++i) sReport += static_cast<char>(i ^ (i >> 8));
  testsupport::writeFile(root() + "/report.pdf", sReport);
  play(hostileChat("chat-x"));
  const std::vector<std::string> vSingles = namesEnding("_single.xml");
  // On failure this prints every name in the log folder, so a wrong file suffix can be seen.
  ASSERT_EQ(vSingles.size(), 1u) << ::testing::PrintToString(names(logs()));
  const std::string sGuid = guidOf(vSingles[0]);
  const std::string sXml = testsupport::readFile(logs() + "/" + vSingles[0]);
  // The encrypted setting must add an ibm:crypto element, and only that setting.
  EXPECT_EQ(sXml.find("<ibm:crypto ") != std::string::npos, bEncrypted);
  ASSERT_EQ(namesEnding("_file.xml").size(), 1u);
  const std::string sTransferGuid = guidOf(namesEnding("_file.xml")[0]);

  const ImportStatistics st = import();
  EXPECT_EQ(m_status, notes::NOERROR) << ::testing::PrintToString(m_vErrors);
  EXPECT_EQ(st.singles.nImported, 1);
  EXPECT_EQ(st.transfers.nImported, 1);
  // Both the transcript and its plain-text twin must be gone from the log folder, and the
  // transferred copy from the files folder.
  EXPECT_THAT(names(logs()), IsEmpty()) << "every imported file is removed";
  EXPECT_THAT(names(files()), IsEmpty());

  notes::NOTEHANDLE h = openGuid(sGuid);
  ASSERT_NE(h, 0u);
  // Each message reads as from|to|text. A message sent to "*" reads back with the recipient "All".
  EXPECT_THAT(messages(h), ElementsAre(kAlice + "|" + kBob + "|" + kText1, kBob + "|All|" + kText2));
  EXPECT_THAT(readList(api, h, item::kParticipants), UnorderedElementsAre(kAlice, kBob));
  EXPECT_EQ(readText(api, h, item::kComplete), "1");
  // When the log is plain, the encrypted item reads back as the empty string.
  EXPECT_EQ(readText(api, h, item::kEncrypted), bEncrypted ? "1" : "");
  const std::vector<ChatEvent> vEvents = readEvents(api, h);
  // The session lines apart from start, end and the transfer are join, join, msg, image, msg,
  // leave and leave: seven in that order, with the image fourth (index 3).
  ASSERT_EQ(vEvents.size(), 7u);
  EXPECT_EQ(vEvents[0].sKind, "joined");
  EXPECT_EQ(vEvents[0].sScope, "chat-x");
  EXPECT_EQ(vEvents[3].sKind, "image");
  EXPECT_EQ(attachment(h, vEvents[3].sFile), pngBytes());
  // The transcript is attached byte for byte, even when it is encrypted.
  EXPECT_EQ(attachment(h, vSingles[0]), sXml) << "the XML file itself, as it was";
  // Every source file with its digest.
  for (const SourceFile& f : readSources(api, h)) {
    EXPECT_TRUE(f.bAttached) << f.sName;
    // Each digest must equal the SHA-256 of the attached bytes.
    EXPECT_EQ(f.sDigest, sha256Hex(attachment(h, f.sName))) << f.sName;
  }
  EXPECT_EQ(readSources(api, h).size(), 3u) << "part, image and plain-text twin";

  h = openGuid(sTransferGuid);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(readText(api, h, item::kFrom), kAlice);
  EXPECT_EQ(readText(api, h, item::kTo), kBob);
  EXPECT_EQ(readText(api, h, item::kFileName), "report.pdf");
  EXPECT_EQ(readText(api, h, item::kFileSize), "70000");
  // The transferred file is attached as prl5_<transfer guid>.bin, whatever its original name.
  EXPECT_EQ(attachment(h, "prl5_" + sTransferGuid + ".bin"), sReport);

  // The views list them by date and by participant.
  std::vector<ViewEntry> v;
  // readViewEntries overwrites v, so the same vector is reused for the second view.
  ASSERT_TRUE(readViewEntries(api, m_hDb, "Chats by Participant", {item::kGuid}, &v));
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].vValues[0], sGuid);
  ASSERT_TRUE(readViewEntries(api, m_hDb, "Transfers", {item::kGuid}, &v));
  ASSERT_EQ(v.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Encryption, ImportKindsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Encrypted" : "Plain"; });

// A chat rolled over into parts, the parts arriving over three runs in an
// order of their own.
TEST_F(ArchiveTest, PartsOfOneChatAreGatheredInPartOrderWhicheverRunTheyArriveIn) {
  // The test relies on this interval splitting long-chat.scn into exactly a start file, part001,
  // part002 and a final file, the names that vOrder lists.
  setDWord("LogFileInterval", 5);
  const std::string sScenario = testsupport::readFile(std::string(SCENARIO_DIR) + "/long-chat.scn");
  play(sScenario);
  const std::vector<std::string> vStart = namesEnding("_start.xml"), vFinal = namesEnding("_final.xml");
  ASSERT_EQ(vStart.size(), 1u);
  const std::string sGuid = guidOf(vStart[0]);
  const std::string sStem = "prl5_" + sGuid;
  const std::vector<std::string> vOrder = {sStem + "_start.xml", sStem + "_part001.xml", sStem + "_part002.xml",
                                           sStem + "_final.xml"};
  std::vector<std::string> vXml;
  for (const std::string& s : vOrder) vXml.push_back(testsupport::readFile(logs() + "/" + s));
  // The expected messages come from the raw files in part order, so the reassembled chat is
  // compared with what the parts really hold.
  const std::vector<std::string> vExpected = messagesOf(vXml);
  ASSERT_GE(vExpected.size(), 4u);

  // Hold back all but the final part, then bring them in two runs.
  fs::create_directories(root() + "/held");
  // The plain-text twin is held back too, until the last run.
  for (const std::string& s : {vOrder[0], vOrder[1], vOrder[2], sStem + ".txt"})
    fs::rename(logs() + "/" + s, root() + "/held/" + s);
  import();
  notes::NOTEHANDLE h = openGuid(sGuid);
  EXPECT_EQ(readText(api, h, item::kComplete), "0");
  // Only the final file is present, and it is part 3.
  EXPECT_EQ(readText(api, h, item::kLastPart), "3");

  for (const std::string& s : {vOrder[0], vOrder[2]}) fs::rename(root() + "/held/" + s, logs() + "/" + s);
  import();
  h = openGuid(sGuid);
  EXPECT_EQ(readText(api, h, item::kComplete), "0") << "part 1 is still missing";
  // The parts list keeps the part numbers in order even though part 2 arrived before part 0 was
  // filled in.
  EXPECT_THAT(readList(api, h, item::kParts), ElementsAre("0", "2", "3"));

  for (const std::string& s : {vOrder[1], sStem + ".txt"}) fs::rename(root() + "/held/" + s, logs() + "/" + s);
  const ImportStatistics st = import();
  // Only part001 is new in this run. The start and final files were imported in earlier runs.
  EXPECT_EQ(st.parts.nImported, 1);
  h = openGuid(sGuid);
  EXPECT_EQ(readText(api, h, item::kComplete), "1");
  EXPECT_EQ(messages(h), vExpected) << "in part order, each once";
  // Three runs still make one chat document, not one per run.
  EXPECT_EQ(documents(kChatForm).size(), 1u);
  EXPECT_THAT(names(logs()), IsEmpty());
}

// A run that dies at a point of its work, as a killed process does: the
// next run imports nothing twice and loses nothing.
class InterruptedRunTest : public ArchiveTest, public ::testing::WithParamInterface<bool> {};

TEST_P(InterruptedRunTest, ARunKilledAroundACommitIsRepeatedWithoutDuplicatesOrLosses) {
  const bool bAfterCommit = GetParam();
  play("start a Acme\njoin a x\njoin a y\nmsg a x y \"first chat\"\nend a\n"
       "start b Acme\njoin b x\njoin b z\nmsg b z x \"second chat\"\nend b\n");
  ASSERT_EQ(namesEnding("_single.xml").size(), 2u);
  // The parent closes its database before the child opens its own, and reopens it only after the
  // child has exited.
  closeDb();
  const testsupport::ChildRun child = testsupport::runInChild([&] {
    openDb();
    ImportHooks hooks;
    // _exit skips destructors and atexit handlers, as a killed process would, and exit code 9
    // shows the hook fired.
    auto die = [](const std::string&) { ::_exit(9); };
    (bAfterCommit ? hooks.afterCommit : hooks.beforeCommit) = die;
    import(hooks);
    // This text only reaches child.sReport when the hook never fires.
    return std::string("the run was not interrupted");
  });
  ASSERT_EQ(child.nExit, 9) << child.sReport;
  openDb();
  // Dying after the first commit leaves exactly one chat document, and dying before it leaves
  // none.
  EXPECT_EQ(documents(kChatForm).size(), bAfterCommit ? 1u : 0u);
  EXPECT_EQ(namesEnding("_single.xml").size(), 2u) << "nothing is removed before its commit";

  const ImportStatistics st = import();
  // When the run died after the first commit, the rerun finds that chat's single file and its .txt
  // twin already imported (2) and imports only the other chat.
  EXPECT_EQ(st.nAlreadyImported, bAfterCommit ? 2 : 0) << "the part and its plain-text twin";
  EXPECT_EQ(st.singles.nImported, bAfterCommit ? 1 : 2);
  std::vector<std::string> vAll;
  for (notes::NOTEID id : documents(kChatForm))
    for (const std::string& m : messages(open(id))) vAll.push_back(m);
  EXPECT_THAT(vAll, UnorderedElementsAre("x|y|first chat", "z|x|second chat"));
  EXPECT_THAT(names(logs()), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Point, InterruptedRunTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "AfterCommit" : "BeforeCommit"; });

TEST_F(ArchiveTest, AFileWhoseRemovalFailsIsRemovedByTheNextRunAndCountedAsPending) {
  play("start a Acme\njoin a x\nmsg a x * \"hello\"\nend a\n");
  // The injected EBUSY error only applies to a removal whose name contains "_single.xml".
  m_files.failCall(win::FileOp::Remove, 1, EBUSY, "_single.xml");
  ImportStatistics st = import();
  // The document is committed, but the file stays behind and is counted as waiting to be removed.
  EXPECT_EQ(st.nPendingDeletions, 1);
  EXPECT_EQ(namesEnding("_single.xml").size(), 1u);
  auto stats = notes::statistics("Velkora.Parlantis.Import.Deletions.Pending");
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].sValue, "1");
  st = import();
  EXPECT_EQ(st.nAlreadyImported, 1);
  EXPECT_EQ(st.nPendingDeletions, 0);
  EXPECT_THAT(names(logs()), IsEmpty());
  EXPECT_EQ(documents(kChatForm).size(), 1u);
  EXPECT_EQ(notes::statistics("Velkora.Parlantis.Import.Deletions.Pending")[0].sValue, "0");
}

TEST_F(ArchiveTest, FilesThatCannotBeReadAreQuarantinedWithTheReasonAndTheOthersImported) {
  play("start a Acme\njoin a x\nmsg a x * \"good one\"\nend a\n");
  const std::string sGood = namesEnding("_single.xml")[0];
  const std::string sXml = testsupport::readFile(logs() + "/" + sGood);
  // A well-formed GUID that belongs to no chat. The bad files take their names from it.
  const std::string sOther = "0b7c2a1e-3d4f-4a5b-8c6d-7e8f9a0b1c2d";
  struct Bad {
    std::string sName, sContent, sWhy;
  };
  std::string sStartComplete = sXml;
  // Only the first occurrence of the good chat's 36-character GUID is replaced. The copy is
  // complete but gets a _start name, which makes it an earlier part marked complete.
  sStartComplete.replace(sStartComplete.find(guidOf(sGood)), 36, "1b7c2a1e-3d4f-4a5b-8c6d-7e8f9a0b1c2d");
  const Bad aBad[] = {
      {"prl5_" + sOther + "_single.xml", "\x01\x02 not xml at all", "no log element"},
      {"prl5_" + sOther + "_part004.xml", sXml, "holds chat " + guidOf(sGood)},
      {"prl5_1b7c2a1e-3d4f-4a5b-8c6d-7e8f9a0b1c2d_start.xml", sStartComplete, "an earlier part marked complete"},
  };
  for (const Bad& b : aBad) testsupport::writeFile(logs() + "/" + b.sName, b.sContent);
  // A link planted under a transcript's name is moved, never followed.
  testsupport::writeFile(root() + "/secret", "secret");
  // A symbolic link under a _final.xml name, pointing outside the log folder.
  ASSERT_EQ(::symlink((root() + "/secret").c_str(), (logs() + "/prl5_" + sOther + "_final.xml").c_str()), 0);

  const ImportStatistics st = import();
  EXPECT_EQ(st.singles.nImported, 1);
  // Four are quarantined: the three bad files and the link.
  EXPECT_EQ(st.nQuarantined, 4);
  // Any quarantined file makes the run end with ERR_AGENT_FAILED, even though the good file was
  // imported.
  EXPECT_EQ(m_status, notes::ERR_AGENT_FAILED);
  EXPECT_THAT(names(logs()), IsEmpty());
  for (const Bad& b : aBad) {
    EXPECT_EQ(testsupport::readFile(quarantine() + "/" + b.sName), b.sContent);
    EXPECT_THAT(testsupport::readFile(quarantine() + "/" + b.sName + ".reason"), HasSubstr(b.sWhy));
  }
  // The link's target is unchanged and still in place.
  EXPECT_EQ(testsupport::readFile(root() + "/secret"), "secret");
  EXPECT_THAT(consoleLog(), HasSubstr("Parlantis: Import error: prl5_" + sOther + "_single.xml cannot be read"));
  EXPECT_EQ(notes::statistics("Velkora.Parlantis.Import.Logs.Errors")[0].sValue, "4");
  EXPECT_EQ(documents(kChatForm).size(), 1u);
}

// What a crash of the host leaves: an active file that stopped changing.
TEST_F(ArchiveTest, AnAbandonedActiveFileIsRecoveredUpToItsLastWholeRecordAndTheRealPartReplacesIt) {
  play("start a Acme\njoin a x\njoin a y\nmsg a x y \"one\"\nmsg a y x \"two\"\nmsg a x y \"three\"\nend a\n"
       "start b Acme\njoin b p\nmsg b p * \"still going\"\nend b\n");
  const std::vector<std::string> vSingles = namesEnding("_single.xml");
  ASSERT_EQ(vSingles.size(), 2u);
  std::string sAbandoned, sFresh;
  for (const std::string& s : vSingles) {
    (testsupport::readFile(logs() + "/" + s).find("three") != std::string::npos ? sAbandoned : sFresh) = s;
  }
  const std::string sGuid = guidOf(sAbandoned);
  const std::string sFinished = testsupport::readFile(logs() + "/" + sAbandoned);
  // Whole records up to "three", and half of that record: the crash.
  const std::size_t nCut = sFinished.find("<ibm:im", sFinished.find("two")) + 40;
  const std::string sActive = logs() + "/prl5_" + sGuid + ".active_xml";
  fs::rename(logs() + "/" + sAbandoned, root() + "/finished.xml");
  fs::remove(logs() + "/prl5_" + sGuid + ".txt");
  // The finished file is moved aside and its .txt twin deleted, leaving only the truncated
  // .active_xml, as a host crash would.
  testsupport::writeFile(sActive, sFinished.substr(0, nCut));
  // The other chat is still running: its active file changed a minute ago.
  const std::string sRunning = logs() + "/prl5_" + guidOf(sFresh) + ".active_xml";
  fs::rename(logs() + "/" + sFresh, sRunning);
  fs::remove(logs() + "/prl5_" + guidOf(sFresh) + ".txt");
  // The times are taken from the fixture's clock. Two days without a change counts as abandoned,
  // while 60 seconds marks a chat that is still running.
  const struct utimbuf old{m_clock.now() - 2 * 24 * 3600, m_clock.now() - 2 * 24 * 3600};
  const struct utimbuf recent{m_clock.now() - 60, m_clock.now() - 60};
  ASSERT_EQ(::utime(sActive.c_str(), &old), 0);
  ASSERT_EQ(::utime(sRunning.c_str(), &recent), 0);

  ImportStatistics st = import();
  EXPECT_EQ(st.nRecovered, 1);
  // Only the running chat's active file is left. The abandoned one is consumed by the recovery.
  EXPECT_THAT(names(logs()), ElementsAre("prl5_" + guidOf(sFresh) + ".active_xml")) << "a running chat is left alone";
  notes::NOTEHANDLE h = openGuid(sGuid);
  ASSERT_NE(h, 0u);
  EXPECT_THAT(messages(h), ElementsAre("x|y|one", "y|x|two"));
  EXPECT_EQ(readText(api, h, item::kRecovered), "1");
  EXPECT_EQ(readText(api, h, item::kComplete), "0");
  // The recovered bytes are attached exactly as they were cut.
  EXPECT_EQ(attachment(h, "prl5_" + sGuid + ".active_xml"), sFinished.substr(0, nCut));

  // The chat's end comes after all: the finished part takes the place of
  // what was recovered, once.
  fs::rename(root() + "/finished.xml", logs() + "/" + sAbandoned);
  // The finished part comes back under its original name and replaces the recovered content once,
  // without duplicating "one" and "two".
  st = import();
  EXPECT_EQ(st.singles.nImported, 1);
  h = openGuid(sGuid);
  EXPECT_THAT(messages(h), ElementsAre("x|y|one", "y|x|two", "x|y|three"));
  EXPECT_EQ(readText(api, h, item::kRecovered), "0");
  EXPECT_EQ(readText(api, h, item::kComplete), "1");

  // With recovery off nothing unfinished is touched, however old.
  setDWord("LogFileRecoverAfter", 0);
  // The running file is made two days old as well, to show that age alone does not trigger
  // recovery while the setting is 0.
  ASSERT_EQ(::utime(sRunning.c_str(), &old), 0);
  st = import();
  EXPECT_EQ(st.nRecovered, 0);
  EXPECT_THAT(names(logs()), ElementsAre("prl5_" + guidOf(sFresh) + ".active_xml"));
}

TEST_F(ArchiveTest, StatisticsOfTheQueuesAddUpOverRuns) {
  for (int i = 0; i < 2; ++i) {
    play("start a Acme\njoin a x\nmsg a x * \"m\"\nend a\nstart b Acme\njoin b x\nmsg b x * \"n\"\nend b\n");
    import();
  }
  play("start c Acme\njoin c x\nmsg c x * \"o\"\nend c\n");
  import();
  std::map<std::string, std::string> m;
  for (const notes::Statistic& s : notes::statistics("Velkora.Parlantis.Import.*")) m[s.sName] = s.sValue;
  // The queue statistics over the three runs: Last is the final run's 1, Total is 2+2+1=5, and
  // Peak is the largest single run, 2.
  EXPECT_EQ(m["Velkora.Parlantis.Import.Queue.Singles.Last"], "1");
  EXPECT_EQ(m["Velkora.Parlantis.Import.Queue.Singles.Total"], "5");
  EXPECT_EQ(m["Velkora.Parlantis.Import.Queue.Singles.Peak"], "2");
  EXPECT_FALSE(m["Velkora.Parlantis.Import.Queue.Singles.PeakTime"].empty());
  EXPECT_EQ(m["Velkora.Parlantis.Import.Queue.Finals.Total"], "0");
  EXPECT_EQ(m["Velkora.Parlantis.Import.Logs.Errors"], "0");
  EXPECT_EQ(m["Velkora.Parlantis.Import.FTUpdates"], "0");
}

}  // namespace
}  // namespace logarchive::testing
