// prlconfig's command-line options run as a process against a stand-in
// server laid out fresh for every test (dominosrv init), with the tool
// copied into a folder of its own (its log and default folders live beside
// it), without a display, without NOTES_INI and from an unrelated folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CapturingDebugOutput.h"
#include "TestSupport.h"
#include "notes/NotesApi.h"
#include "notes/NotesAgents.h"
#include "notes/NotesHelpers.h"
#include "win/Registry.h"

namespace prlconfig {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// The key under LocalMachine where the tool keeps its settings; regDword and setDword always use
// it.
constexpr const char* kSettingsKey = "SOFTWARE\\Parlantis\\Server";
// The key whose Path value gives the server folder; without it every option stops after the first
// log lines.
constexpr const char* kSametimeKey = "SOFTWARE\\Lotus\\Sametime\\Community Server";

// Wraps S in single quotes for the shell and writes each quote inside as '\'' (close, escaped
// quote, reopen); e.g. it's becomes 'it'\''s', so blanks, dollar signs and double quotes pass
// through literally.
std::string quote(const std::string& s) {
  std::string sOut = "'";
  for (char c : s) sOut += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return sOut + "'";
}

// The install log as text lines without their time stamps; checks the
// byte-order mark, the UTF-16 encoding and that every line has a stamp.
struct DecodedLog {
  // Counts every FEFF code unit wherever it appears in the file, so a second mark appended by a
  // later run would show here.
  int nBoms = 0;
  std::vector<std::string> vLines;
  // One entry per line, holding the text before the first colon-and-blank, or the whole line when
  // there is none.
  std::vector<std::string> vStamps;
};

// Reads byte pairs little endian (an odd last byte is dropped), turns each code unit into one to
// three UTF-8 bytes, splits on CRLF and separates stamp from text. E.g. the pair FC 00 gives 0xFC,
// which becomes C3 BC.
DecodedLog decodeLog(const std::string& sBytes) {
  DecodedLog log;
  std::string sText;
  for (std::size_t i = 0; i + 1 < sBytes.size(); i += 2) {
    const unsigned n = static_cast<unsigned char>(sBytes[i]) | (static_cast<unsigned char>(sBytes[i + 1]) << 8);
    if (n == 0xFEFF) {
      ++log.nBoms;
      continue;
    }
    if (n < 0x80) sText += static_cast<char>(n);
    else if (n < 0x800) sText += {static_cast<char>(0xC0 | (n >> 6)), static_cast<char>(0x80 | (n & 0x3F))};
    else
      sText += {static_cast<char>(0xE0 | (n >> 12)), static_cast<char>(0x80 | ((n >> 6) & 0x3F)),
                static_cast<char>(0x80 | (n & 0x3F))};
  }
  for (const std::string& sLine : testsupport::splitCrLf(sText)) {
    const std::size_t n = sLine.find(": ");
    // A stamp such as 99:99:99 holds colons with no blank after them, so the split falls after the
    // stamp and not inside it.
    log.vStamps.push_back(n == std::string::npos ? sLine : sLine.substr(0, n));
    // A line without the separator keeps its text behind a <no stamp> marker, so any comparison
    // with an expected line fails and shows it; an empty text after the stamp gives an empty line,
    // as in the header.
    log.vLines.push_back(n == std::string::npos ? "<no stamp>" + sLine : sLine.substr(n + 2));
  }
  return log;
}

// Whole lines must match exactly, so indents count.
bool contains(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }
// Returns v.size() when S is absent, which is why callers assert that the index plus the lines
// they read stays below the size.
std::size_t indexOf(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<std::size_t>(std::find(v.begin(), v.end(), s) - v.begin());
}

class Installer : public ::testing::Test {
 protected:
  // Copies the built tool into a folder of its own so its log and default folders land there, then
  // lays out a version 8.5.2 server, which tests may replace with layOut.
  void SetUp() override {
    fs::create_directories(m_sTool);
    fs::create_directories(m_sElsewhere);
    fs::copy_file(PRLCONFIG_EXE, m_sTool + "/prlconfig");
    layOut("8.5.2");
  }

  // A fresh stand-in server of that Sametime version in m_sServer.
  void layOut(const std::string& sVersion) {
    // Removes any earlier server first, so a second layOut in one test starts from an empty
    // folder.
    fs::remove_all(m_sServer);
    const auto r = testsupport::runCommand(std::string(DOMINOSRV_EXE) + " init " + quote(m_sServer) + " --version " +
                                           quote(sVersion) + " 2>&1");
    ASSERT_EQ(r.nExit, 0) << r.sOut;
  }

  // The MACHINE_DIR for the tools; it holds registry.reg, which the registry helpers read and
  // write.
  std::string machine() const { return m_sServer + "/machine"; }
  std::string sametime() const { return m_sServer + "/sametime"; }
  std::string data() const { return sametime() + "/data"; }
  // Read whole, so tests compare the file byte for byte including its CRLFs.
  std::string sametimeIni() const { return readFile(sametime() + "/sametime.ini"); }
  // The log lives beside the tool, not in the folder the tool was started from.
  std::string logPath() const { return m_sTool + "/parlantis.log"; }

  // Runs prlconfig with ARGS (shell words) as an administrator would over
  // SSH: no display, no NOTES_INI, started from another folder. Standard
  // error is returned with standard output.
  testsupport::CommandRun prlconfig(const std::string& sArgs) {
    // The cd makes the working folder unrelated to the tool, env -u drops the display and
    // NOTES_INI so the tool must find everything itself, and LC_ALL=C fixes the locale of its
    // output.
    return testsupport::runCommand("cd " + quote(m_sElsewhere) +
                                   " && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u NOTES_INI LC_ALL=C "
                                   "MACHINE_DIR=" + quote(machine()) + " " + quote(m_sTool + "/prlconfig") + " " +
                                   sArgs + " 2>&1");
  }
  // A stand-in server tool (nsfdb, sc, sthost) with the environment it needs.
  testsupport::CommandRun tool(const std::string& sExe, const std::string& sArgs) {
    // Unlike prlconfig, these tools get NOTES_INI pointing at the server's notes.ini.
    return testsupport::runCommand("MACHINE_DIR=" + quote(machine()) + " NOTES_INI=" + quote(sametime() + "/notes.ini") +
                                   " " + quote(sExe) + " " + sArgs + " 2>&1");
  }
  // Keeps only the combined output; the exit code is dropped.
  std::string nsfdb(const std::string& sArgs) { return tool(NSFDB_EXE, sArgs).sOut; }

  // Read anew on each call, so it reflects the log after the latest run.
  DecodedLog log() const { return decodeLog(readFile(logPath())); }

  // A new FileRegistry over the file on each call, so reads see what the tool process wrote and
  // writes land before the next run; m_diag collects its debug output.
  win::FileRegistry registry() { return win::FileRegistry(machine() + "/registry.reg", m_diag); }
  // <missing> marks an absent value.
  std::string regString(const char* pKey, const char* pName, const char* pDefault = "<missing>") {
    auto reg = registry();
    return win::Registry::ReadStringValue(reg, win::RegRoot::LocalMachine, pKey, pName, pDefault);
  }
  // -999 marks a missing value, letting tests tell it from a stored 0.
  std::int32_t regDword(const char* pName, std::int32_t nDefault = -999) {
    auto reg = registry();
    return win::Registry::ReadDWordValue(reg, win::RegRoot::LocalMachine, kSettingsKey, pName, nDefault);
  }
  void setString(const char* pKey, const char* pName, const std::string& sValue) {
    auto reg = registry();
    win::Registry::WriteStringValue(reg, win::RegRoot::LocalMachine, pKey, pName, sValue);
  }
  void setDword(const char* pName, std::int32_t nValue) {
    auto reg = registry();
    win::Registry::WriteDWordValue(reg, win::RegRoot::LocalMachine, kSettingsKey, pName, nValue);
  }

  // Takes the first line that starts with NAME= exactly, case included; <missing> when none does.
  std::string notesIni(const std::string& sName) {
    for (const std::string& sLine : testsupport::splitCrLf(readFile(sametime() + "/notes.ini")))
      if (sLine.rfind(sName + "=", 0) == 0) return sLine.substr(sName.size() + 1);
    return "<missing>";
  }
  // Replaces every line starting with NAME= and appends one when none matched; the file is
  // rewritten with CRLF after every line, the last included.
  void setNotesIni(const std::string& sName, const std::string& sValue) {
    std::string sOut;
    bool bDone = false;
    for (const std::string& sLine : testsupport::splitCrLf(readFile(sametime() + "/notes.ini"))) {
      if (sLine.rfind(sName + "=", 0) == 0) {
        sOut += sName + "=" + sValue + "\r\n";
        bDone = true;
      } else {
        sOut += sLine + "\r\n";
      }
    }
    if (!bDone) sOut += sName + "=" + sValue + "\r\n";
    writeFile(sametime() + "/notes.ini", sOut);
  }
  // The text items of the stconfig.nsf document of that form, as nsfdb lists them.
  std::string stconfigDoc(const std::string& sForm) { return nsfdb("docs stconfig.nsf --form " + sForm); }
  // Word 0 (the second half) of a database's replica ID "WORD1:WORD0".
  std::int64_t replicaWord0(const std::string& sDb) {
    // Expects WORD1:WORD0; the eight hex digits after the colon are parsed unsigned and cast to
    // int32, so FFFFFFFF becomes -1. The int64 result lets tests add offsets such as 100100
    // without overflowing.
    const std::string s = nsfdb("replica " + sDb);
    return static_cast<std::int32_t>(std::stoul(s.substr(s.find(':') + 1, 8), nullptr, 16));
  }
  // The eight hex digits before the colon.
  std::string replicaWord1(const std::string& sDb) { return nsfdb("replica " + sDb).substr(0, 8); }

  // Declared before the path members, whose initializers use it, so it is built first.
  testsupport::TempDir m_root;
  win::CapturingDebugOutput m_diag;
  // Not const: the quoting test points it at another folder before calling layOut again.
  std::string m_sServer = m_root / "server";
  const std::string m_sTool = m_root / "Parlantis";
  const std::string m_sElsewhere = m_root / "elsewhere";
};

// ------------------------------------------------------------ the install

TEST_F(Installer, InstallInLowerCaseWithBlanksSetsUpTheWholeServer) {
  // A former configuration: logging off, plain text, an obsolete value.
  setDword("LogFileEnabled", 0);
  // 1 is the former format; the install is expected to leave 2 in its place.
  setDword("LogFileFormat", 1);
  // Two obsolete values, which the install must delete.
  setString(kSettingsKey, "ProxyPassword", "secret");
  setString(kSettingsKey, "DisclaimerOutMessageMode", "1");
  // Blanks around the value must survive, since the value is only loaded and saved again.
  setString(kSettingsKey, "LogFileEmailAddress", "  audit@velkora.com ");

  // Quoted with its blanks, so the tool receives one argument with leading and trailing blanks and
  // must still accept it, ignoring case.
  const auto r = prlconfig(quote("  /install  "));
  EXPECT_EQ(r.nExit, 0) << r.sOut;
  EXPECT_EQ(r.sOut, "") << "nothing to report";

  // Settings and folders.
  EXPECT_EQ(regString("SOFTWARE\\Parlantis", "Path"), m_sTool + "/");
  EXPECT_EQ(regDword("LogFileEnabled"), 1);
  EXPECT_EQ(regDword("LogFileFormat"), 2);
  EXPECT_EQ(regString(kSettingsKey, "LogFileFolderPath"), m_sTool + "/logs");
  EXPECT_TRUE(fs::is_directory(m_sTool + "/logs"));
  EXPECT_EQ(regDword("FileTransferEnabled"), 1);
  EXPECT_EQ(regString(kSettingsKey, "FileTransferFolderPath"), m_sTool + "/files");
  EXPECT_TRUE(fs::is_directory(m_sTool + "/files"));
  EXPECT_EQ(regString(kSettingsKey, "LogFileEmailAddress"), "  audit@velkora.com ") << "loaded and saved unchanged";
  for (const char* pName : {"LogFileEncrypt", "LogFileAttachXML", "FileTransferAttachFile", "LogFileUpdateFTIndex",
                            "LogFileDebugLevel", "LogFileSendEmail", "LastModified"})
    EXPECT_NE(regString(kSettingsKey, pName), "<missing>") << pName;
  for (const char* pName : {"LogFileInterval", "TraceSametime"}) EXPECT_NE(regDword(pName), -999) << pName;
  auto reg = registry();
  const auto key = reg.openKey(kSettingsKey);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->values().size(), 15u) << "the fourteen settings and LastModified, no obsolete value";
  EXPECT_EQ(key->find("ProxyPassword"), nullptr);
  EXPECT_EQ(key->find("DisclaimerOutMessageMode"), nullptr);

  // sametime.ini, stconfig.nsf, notes.ini.
  EXPECT_EQ(sametimeIni(),
            "[Config]\r\nVPS_PORT=1533\r\n[Debug]\r\n[ST_BB_NAMES]\r\nST_CHAT_LOG=Parlantis\r\n"
            "[FileTransfer]\r\nVIRUS_SCAN_DLL=filewarden.so\r\n");
  // The two items must stand next to each other in nsfdb's listing; the search text spans the line
  // break and the indent of the second item.
  EXPECT_NE(stconfigDoc("CommunityServices").find("ChatLoggingFlag (text): 2\n  CaptureServiceType (text): 0x1000"),
            std::string::npos);
  EXPECT_NE(stconfigDoc("CommunityClient").find("Virus_Scan_Schedule (text): 0"), std::string::npos);
  EXPECT_EQ(notesIni("ServerTasks"), "Replica,Router,Update,AMgr,parlantis");

  // The databases, their titles and the configuration database's replica ID.
  EXPECT_EQ(nsfdb("title prlchatlog5.nsf"), "Velkora Parlantis 5 Chat Logs\n");
  EXPECT_EQ(nsfdb("title prlconfig.nsf"), "Velkora Parlantis 5 Configuration\n");
  EXPECT_NE(nsfdb("views prlconfig.nsf").find("Rules|$vwWall"), std::string::npos) << "the template's design";
  // With no ReplicaIDBaseOffset set, word 0 of the configuration database is the directory's plus
  // 100100, and word 1 is the same as the directory's.
  EXPECT_EQ(replicaWord0("prlconfig.nsf"), replicaWord0("names.nsf") + 100100) << "ReplicaIDBaseOffset missing";
  EXPECT_EQ(replicaWord1("prlconfig.nsf"), replicaWord1("names.nsf"));

  // The install log.
  const DecodedLog l = log();
  // The file's first two bytes are the UTF-16 little-endian byte-order mark.
  EXPECT_EQ(readFile(logPath()).substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(l.nBoms, 1);
  for (const std::string& sStamp : l.vStamps) EXPECT_TRUE(testsupport::hasShape(sStamp, "99/99/99 99:99:99")) << sStamp;
  ASSERT_GT(l.vLines.size(), 12u);
  // The first ten lines are fixed: start mark, name and version, tool folder, command line as
  // typed with its blanks, server path, a blank line, then the registration step traced with ->
  // and <- around its result.
  const std::vector<std::string> vHead(l.vLines.begin(), l.vLines.begin() + 10);
  EXPECT_EQ(vHead, (std::vector<std::string>{"--------- Log start ---------", "Velkora Parlantis 5.6.5",
                                             "App path: " + m_sTool, "Cmd line:   /install  ",
                                             "Sametime path: " + sametime() + "/", "", "->[RegisterCOMServer]",
                                             "  Succeeded", "<-[RegisterCOMServer]",
                                             "COM provider: " + sametime() + "/nlsxbe.so"}));
  for (const char* pLine :
       {"  Server name: CN=Domino1/O=Velkora", "  NotesInit(): 0: No error",
        "    Database 'prlchatlog.nsf' not found, unable to disable agent(s) '*'",
        "    prlconfig.nsf not found, creating it.", "    ReplicaID offset: 100100",
        "  Configuring Sametime version >= 8.5.x", "    Updated servertasks=Replica,Router,Update,AMgr,parlantis",
        "    Command: !restart task parlantis", "  NotesTerm()"})
    EXPECT_TRUE(contains(l.vLines, pLine)) << pLine;
  // The tool changes its working folder from where it was started to the server folder.
  EXPECT_TRUE(contains(l.vLines, "  Switch from '" + m_sElsewhere + "' to '" + sametime() + "/'"));
  EXPECT_EQ(l.vLines.back(), "--------- Log end -----------");
  // Terminate is the last traced step before the end mark.
  EXPECT_EQ(l.vLines[l.vLines.size() - 2], "<-[Terminate]");
}

TEST_F(Installer, OptionsWithAnotherWordOrWithoutTheSlashShowTheHelpAndWriteNoLog) {
  // Each must be rejected as a whole: an extra word, no slash, or two options run together.
  for (const std::string sArgs : {"/INSTALL now", "INSTALL", "/Install/Test"}) {
    const auto r = prlconfig(sArgs);
    // Exit code 2 marks an unknown option; the help lists the three accepted options.
    EXPECT_EQ(r.nExit, 2) << sArgs;
    EXPECT_EQ(r.sOut, "Velkora Parlantis 5.6.5: warning: Unknown command line option: " + sArgs +
                          "\n\nAvailable options are:\n/Install\n/Uninstall\n/SetLogDomainReplicaID\n");
  }
  // Rejected before the log is opened and before the tool's Path is written.
  EXPECT_FALSE(testsupport::fileExists(logPath()));
  EXPECT_EQ(regString("SOFTWARE\\Parlantis", "Path"), "<missing>");
}

TEST_F(Installer, TestStartsAndEndsTheConnectionAndChangesNothingElse) {
  // Snapshots taken before the run and compared byte for byte afterwards.
  const std::string sRegistry = readFile(machine() + "/registry.reg");
  const std::string sIni = readFile(sametime() + "/notes.ini");
  const std::string sStIni = sametimeIni();
  // Lower case is accepted like /TEST.
  const auto r = prlconfig("/test");
  EXPECT_EQ(r.nExit, 0) << r.sOut;
  const DecodedLog l = log();
  // The whole run writes exactly 25 lines, so any extra step would change the count.
  EXPECT_EQ(l.vLines.size(), 25u);
  for (const char* pLine : {"Cmd line: /test", "  Succeeded", "->[InitCOM]", "->[InitCAPI]", "  NotesInit(): 0: No error",
                            "->[Terminate]", "  NotesTerm()", "--------- Log end -----------"})
    EXPECT_TRUE(contains(l.vLines, pLine)) << pLine;
  EXPECT_EQ(readFile(machine() + "/registry.reg"), sRegistry);
  EXPECT_EQ(readFile(sametime() + "/notes.ini"), sIni);
  EXPECT_EQ(sametimeIni(), sStIni);
  EXPECT_FALSE(fs::exists(m_sTool + "/logs"));
  EXPECT_FALSE(fs::exists(data() + "/prlconfig.nsf"));
}

TEST_F(Installer, ConfiguredFoldersAreKeptAndOneWhoseParentIsMissingFallsBackToLogs) {
  const std::string sTransfers = m_root / "transfers";
  fs::create_directories(sTransfers);
  // A folder whose parent does not exist is not created along with its parents; the default under
  // the tool folder replaces it.
  setString(kSettingsKey, "LogFileFolderPath", m_root / "missing/parent/logs");
  setString(kSettingsKey, "FileTransferFolderPath", sTransfers);
  EXPECT_EQ(prlconfig("/INSTALL").nExit, 0);
  EXPECT_EQ(regString(kSettingsKey, "LogFileFolderPath"), m_sTool + "/logs");
  EXPECT_TRUE(fs::is_directory(m_sTool + "/logs"));
  EXPECT_FALSE(fs::exists(m_root / "missing"));
  // An existing folder is kept as configured, and the default one is not made.
  EXPECT_EQ(regString(kSettingsKey, "FileTransferFolderPath"), sTransfers);
  EXPECT_FALSE(fs::exists(m_sTool + "/files"));
}

TEST_F(Installer, AFolderThatCannotBeCreatedIsReportedAndTheInstallationGoesOn) {
  // A file stands where the default folder would be.
  writeFile(m_sTool + "/files", "not a folder");
  // This folder's parent is missing too, so the step falls back to the default, where the file
  // stands in the way.
  setString(kSettingsKey, "FileTransferFolderPath", m_root / "missing/transfers");
  const auto r = prlconfig("/INSTALL");
  // Exit code 3 reports a failed step while the remaining steps still run.
  EXPECT_EQ(r.nExit, 3) << r.sOut;
  EXPECT_EQ(r.sOut, "Velkora Parlantis 5.6.5: warning: Unable to create file transfer folder '" + m_sTool +
                        "/files':\nFile exists\n\nThe automatic configuration of the IBM Sametime environment did not "
                        "successfully complete.\nPlease refer to the documentation for suggestions on how to fix this "
                        "problem.\n");
  // -1 as the default tells a missing value from the stored 0.
  EXPECT_EQ(regDword("FileTransferEnabled", -1), 0) << "none of the step's values; the load and save add the default";
  EXPECT_EQ(regString(kSettingsKey, "FileTransferFolderPath"), m_root / "missing/transfers");
  EXPECT_EQ(regDword("LogFileEnabled"), 1);
  EXPECT_TRUE(contains(log().vLines, "->[RemoveObsoleteRegistryValues]")) << "the next step ran";
  EXPECT_EQ(notesIni("ServerTasks"), "Replica,Router,Update,AMgr,parlantis");
}

TEST_F(Installer, ASecondInstallFindsTheDatabasesAndAppendsASecondSection) {
  ASSERT_EQ(prlconfig("/INSTALL").nExit, 0);
  // Changes the title between the runs; the second install finds the database and sets the title
  // back.
  nsfdb("title prlconfig.nsf Renamed");
  ASSERT_EQ(prlconfig("/INSTALL").nExit, 0);
  EXPECT_EQ(nsfdb("title prlconfig.nsf"), "Velkora Parlantis 5 Configuration\n");
  const DecodedLog l = log();
  EXPECT_EQ(l.nBoms, 1);
  // Both runs write their own start and end marks into the same file.
  EXPECT_EQ(std::count(l.vLines.begin(), l.vLines.end(), "--------- Log start ---------"), 2);
  EXPECT_EQ(std::count(l.vLines.begin(), l.vLines.end(), "--------- Log end -----------"), 2);
  EXPECT_EQ(l.vLines.back(), "--------- Log end -----------");
  EXPECT_TRUE(contains(l.vLines, "    'prlconfig.nsf' already exists as 'Renamed'"));
  EXPECT_TRUE(contains(l.vLines, "    'prlchatlog5.nsf' already exists as 'Velkora Parlantis 5 Chat Logs'"));
  EXPECT_EQ(std::count(l.vLines.begin(), l.vLines.end(), "    Current servertasks=Replica,Router,Update,AMgr,parlantis"), 1)
      << "the second run finds the task";
  EXPECT_EQ(notesIni("ServerTasks"), "Replica,Router,Update,AMgr,parlantis");
}

TEST_F(Installer, AMissingTemplateFailsTheSametimeStepBeforeAnyDatabaseIsCreated) {
  fs::remove(data() + "/prlconfig.ntf");
  const auto r = prlconfig("/INSTALL");
  EXPECT_EQ(r.nExit, 3);
  EXPECT_EQ(r.sOut, "Velkora Parlantis 5.6.5: warning: Unable to configure IBM Sametime:\nUnable to open 'prlconfig.ntf'.\n\n"
                    "The automatic configuration of the IBM Sametime environment did not successfully complete.\n");
  // Neither database is created: the template is checked before either one.
  EXPECT_FALSE(fs::exists(data() + "/prlconfig.nsf"));
  EXPECT_FALSE(fs::exists(data() + "/prlchatlog5.nsf"));
  const DecodedLog l = log();
  // SignDatabaseDesign and SametimeConfig both end without their exit line.
  EXPECT_TRUE(contains(l.vLines, "    Unable to configure IBM Sametime:"));
  EXPECT_EQ(l.vLines.back(), "    --------- Log end -----------");
  EXPECT_TRUE(contains(l.vLines, "      NotesTerm()")) << "Terminate still runs, four blanks deeper";
}

TEST_F(Installer, AFailingTracedProcedureLeavesTheRestTwoBlanksDeeper) {
  fs::remove(data() + "/stconfig.nsf");
  const auto r = prlconfig("/INSTALL");
  EXPECT_EQ(r.nExit, 3);
  EXPECT_NE(r.sOut.find("Unable to open Sametime configuration database 'stconfig.nsf'."), std::string::npos) << r.sOut;
  const DecodedLog l = log();
  // Two blanks of indent before ->[Terminate] show that one traced procedure was left without its
  // exit line.
  const std::size_t nTerminate = indexOf(l.vLines, "  ->[Terminate]");
  ASSERT_LT(nTerminate, l.vLines.size());
  EXPECT_EQ(l.vLines[nTerminate + 1], "    NotesTerm()");
  // The end mark keeps that two-blank indent too.
  EXPECT_EQ(l.vLines.back(), "  --------- Log end -----------");
  EXPECT_FALSE(contains(l.vLines, "<-[SametimeConfig]"));
}

TEST_F(Installer, AMissingSametimePathStopsEveryOptionAfterTheFirstLines) {
  auto reg = registry();
  // Deleted once; each option then runs against the same registry.
  reg.deleteValue(kSametimeKey, "Path");
  for (const char* pOption : {"/INSTALL", "/UNINSTALL", "/SETLOGDOMAINREPLICAID", "/TEST"}) {
    // Removes the log before each option so the lines checked come from that run alone.
    fs::remove(logPath());
    const auto r = prlconfig(pOption);
    // Exit code 1 marks this failure, unlike the 3 of a failed step.
    EXPECT_EQ(r.nExit, 1) << pOption;
    EXPECT_EQ(r.sOut, "Velkora Parlantis 5.6.5: Unable to obtain IBM Sametime path from registry key "
                      "'SOFTWARE\\Lotus\\Sametime\\Community Server\\Path'.\n");
    EXPECT_EQ(log().vLines, (std::vector<std::string>{"--------- Log start ---------", "Velkora Parlantis 5.6.5",
                                                      "App path: " + m_sTool, std::string("Cmd line: ") + pOption,
                                                      "--------- Log end -----------"}));
  }
  EXPECT_EQ(regString("SOFTWARE\\Parlantis", "Path"), "<missing>");
}

// ------------------------------------------------------------ generations

struct GenerationCase {
  const char* pVersion;
  // Expected exit code: 0 when the version is configured, 3 when it is refused.
  int nExit;
  const char* pLogLine;            // the generation's line, or the version's failure
  std::string sSametimeIni;        // after the installation
  const char* pChatLoggingFlag;    // CommunityServices after the installation
};

// Prints only the version in failure messages instead of the struct's raw bytes.
void PrintTo(const GenerationCase& c, std::ostream* pOut) { *pOut << "version " << c.pVersion; }

// Joins the fixture's helpers with gtest's access to the current case.
class InstallerGenerations : public Installer, public ::testing::WithParamInterface<GenerationCase> {};

// The sections every case keeps; the cases differ in ST_CHAT_LOG, a [Chat] section and the
// [FileTransfer] section.
const std::string kIniBase = "[Config]\r\nVPS_PORT=1533\r\n[Debug]\r\n[ST_BB_NAMES]\r\n";
const std::string kFileTransfer = "[FileTransfer]\r\nVIRUS_SCAN_DLL=filewarden.so\r\n";

TEST_P(InstallerGenerations, ChangeTheGenerationsPlaces) {
  const GenerationCase& c = GetParam();
  // Replaces the 8.5.2 server laid out by SetUp with this case's version.
  layOut(c.pVersion);
  const auto r = prlconfig("/INSTALL");
  EXPECT_EQ(r.nExit, c.nExit) << r.sOut;
  const DecodedLog l = log();
  // Matched anywhere within a line, so prefixes and indent do not matter.
  EXPECT_TRUE(std::any_of(l.vLines.begin(), l.vLines.end(),
                          [&](const std::string& s) { return s.find(c.pLogLine) != std::string::npos; }))
      << c.pLogLine;
  EXPECT_EQ(sametimeIni(), c.sSametimeIni);
  EXPECT_NE(stconfigDoc("CommunityServices").find(std::string("ChatLoggingFlag (text): ") + c.pChatLoggingFlag),
            std::string::npos);
  if (c.nExit == 0) {
    EXPECT_NE(stconfigDoc("CommunityClient").find("Virus_Scan_Schedule (text): 0"), std::string::npos);
    EXPECT_EQ(notesIni("ServerTasks"), "Replica,Router,Update,AMgr,parlantis");
  } else {  // refused before anything was changed
    EXPECT_NE(r.sOut.find("Unable to configure IBM Sametime:"), std::string::npos);
    // Virus_Scan_Schedule still 1, ServerTasks without the task and no configuration database show
    // the server was left as it was.
    EXPECT_NE(stconfigDoc("CommunityClient").find("Virus_Scan_Schedule (text): 1"), std::string::npos);
    EXPECT_EQ(notesIni("ServerTasks"), "Replica,Router,Update,AMgr");
    EXPECT_FALSE(fs::exists(data() + "/prlconfig.nsf"));
  }
}

// 2.5 is the lowest accepted version and 2.1 is refused; 7.5.1, 8.0.2 and 8.10 share one
// generation, 8.5.2 and above another, and a version with a single number is refused.
INSTANTIATE_TEST_SUITE_P(
    Versions, InstallerGenerations,
    ::testing::Values(
        GenerationCase{"2.5", 0, "Configuring Sametime version 2.x",
                       kIniBase + "ST_CHAT_LOG=N/A\r\n[Chat]\r\nCHAT_LOG_SUPPORT=1\r\n" + kFileTransfer, "0"},
        GenerationCase{"2.1", 3, "IBM Sametime Server 2.5 or higher is required. The currently installed version '2.1' "
                                 "is not supported.",
                       kIniBase + "ST_CHAT_LOG=N/A\r\n", "0"},
        GenerationCase{"7.5.1", 0, "Configuring Sametime version <= 7", kIniBase + "ST_CHAT_LOG=N/A\r\n" + kFileTransfer, "2"},
        GenerationCase{"8.0.2", 0, "Configuring Sametime version 8.0.x", kIniBase + "ST_CHAT_LOG=N/A\r\n" + kFileTransfer, "2"},
        GenerationCase{"8.10", 0, "Configuring Sametime version 8.0.x", kIniBase + "ST_CHAT_LOG=N/A\r\n" + kFileTransfer, "2"},
        GenerationCase{"8.5.2", 0, "Configuring Sametime version >= 8.5.x",
                       kIniBase + "ST_CHAT_LOG=Parlantis\r\n" + kFileTransfer, "2"},
        GenerationCase{"9.0", 0, "Configuring Sametime version >= 8.5.x",
                       kIniBase + "ST_CHAT_LOG=Parlantis\r\n" + kFileTransfer, "2"},
        GenerationCase{"10.0", 0, "Configuring Sametime version >= 8.5.x",
                       kIniBase + "ST_CHAT_LOG=Parlantis\r\n" + kFileTransfer, "2"},
        GenerationCase{"8", 3, "the IBM Sametime version '8' has no major and minor number", kIniBase + "ST_CHAT_LOG=N/A\r\n",
                       "0"}),
    [](const ::testing::TestParamInfo<GenerationCase>& p) {
      // Parameter names may hold only letters, digits and underscores, so 8.5.2 becomes V8_5_2.
      std::string s = std::string("V") + p.param.pVersion;
      for (char& ch : s)
        if (ch == '.') ch = '_';
      return s;
    });

TEST_F(Installer, VersionLinesShowMajorAndMinorAndTenReadsAsTen) {
  layOut("10.0");
  ASSERT_EQ(prlconfig("/INSTALL").nExit, 0);
  const DecodedLog l = log();
  // The two lines after the version line give major and minor separately.
  const std::size_t n = indexOf(l.vLines, "  Sametime version: 10.0");
  ASSERT_LT(n + 2, l.vLines.size());
  EXPECT_EQ(l.vLines[n + 1], "  Major: 10");
  EXPECT_EQ(l.vLines[n + 2], "  Minor: 0");
  layOut("8.10");
  fs::remove(logPath());
  ASSERT_EQ(prlconfig("/INSTALL").nExit, 0);
  // 8.10 is logged with minor 1, matching the table, where it is configured like 8.0.x.
  EXPECT_TRUE(contains(log().vLines, "  Minor: 1"));
}

// ------------------------------------------------------------ the uninstallation

TEST_F(Installer, UninstallUndoesTheServerConfigurationAndKeepsSettingsFoldersAndDatabases) {
  ASSERT_EQ(prlconfig("/INSTALL").nExit, 0);
  // Removes the first run's log so only the uninstall's lines are checked.
  fs::remove(logPath());
  // A key the system did not write goes with the whole section.
  testsupport::writeFile(sametime() + "/sametime.ini", sametimeIni() + "MAX_FILE_SIZE=1000\r\n[After]\r\nX=1\r\n");
  const auto r = prlconfig("/UNINSTALL");
  EXPECT_EQ(r.nExit, 0) << r.sOut;
  // The [FileTransfer] section goes with the added key, while the section after it stays, and
  // ST_CHAT_LOG is reset to N/A.
  EXPECT_EQ(sametimeIni(), "[Config]\r\nVPS_PORT=1533\r\n[Debug]\r\n[ST_BB_NAMES]\r\nST_CHAT_LOG=N/A\r\n[After]\r\nX=1\r\n");
  EXPECT_NE(stconfigDoc("CommunityServices").find("ChatLoggingFlag (text): 0\n  CaptureServiceType (text): \n"),
            std::string::npos)
      << stconfigDoc("CommunityServices");
  EXPECT_NE(stconfigDoc("CommunityClient").find("Virus_Scan_Schedule (text): 1"), std::string::npos);
  EXPECT_EQ(notesIni("ServerTasks"), "Replica,Router,Update,AMgr");
  // What stays.
  EXPECT_EQ(regDword("LogFileEnabled"), 1);
  EXPECT_EQ(regString(kSettingsKey, "LogFileFolderPath"), m_sTool + "/logs");
  EXPECT_TRUE(fs::is_directory(m_sTool + "/logs"));
  // The databases are kept as well as the settings and folders.
  EXPECT_TRUE(fs::exists(data() + "/prlconfig.nsf"));
  EXPECT_TRUE(fs::exists(data() + "/prlchatlog5.nsf"));
  const DecodedLog l = log();
  for (const char* pLine : {"Resetting Sametime version >= 8.5.x", "  Command: !tell parlantis quit", "->[ServiceStop]",
                            "    Service: ST Chat Logging", "    State: not running", "<-[ServiceStop]"})
    EXPECT_TRUE(contains(l.vLines, pLine)) << pLine;
  // No service of that name exists here, so no stop is attempted.
  EXPECT_FALSE(std::any_of(l.vLines.begin(), l.vLines.end(),
                           [](const std::string& s) { return s.find("Stopping the") != std::string::npos; }));
}

TEST_F(Installer, UninstallOnTwoFiveRemovesTheChatSection) {
  layOut("2.5");
  ASSERT_EQ(prlconfig("/INSTALL").nExit, 0);
  ASSERT_NE(sametimeIni().find("[Chat]"), std::string::npos);
  ASSERT_EQ(prlconfig("/UNINSTALL").nExit, 0);
  EXPECT_EQ(sametimeIni(), kIniBase + "ST_CHAT_LOG=N/A\r\n");
  EXPECT_TRUE(contains(log().vLines, "Resetting Sametime version 2.x"));
}

TEST_F(Installer, UninstallStopsTheChatLoggingServiceOnlyWhenItRuns) {
  // Created with a long-running command so it can be started later; before that it is stopped.
  ASSERT_EQ(tool(SC_EXE, "create \"ST Chat Logging\" binPath= \"/bin/sleep 120\"").nExit, 0);
  // Stopped: only its state is logged.
  ASSERT_EQ(prlconfig("/UNINSTALL").nExit, 0);
  EXPECT_TRUE(contains(log().vLines, "    State: stopped"));
  EXPECT_FALSE(contains(log().vLines, "  Stopping the ST Chat Logging service..."));

  ASSERT_EQ(tool(SC_EXE, "start \"ST Chat Logging\"").nExit, 0);
  fs::remove(logPath());
  ASSERT_EQ(prlconfig("/UNINSTALL").nExit, 0);
  const DecodedLog l = log();
  const std::size_t n = indexOf(l.vLines, "    State: running");
  // Prints all lines on failure, since the checks below rely on their order.
  ASSERT_LT(n + 3, l.vLines.size()) << testing::PrintToString(l.vLines);
  EXPECT_EQ(l.vLines[n + 1], "  <-[ServiceGetState]");
  EXPECT_EQ(l.vLines[n + 2], "  Stopping the ST Chat Logging service...");
  // The stop's result is appended to a repeat of the previous line.
  EXPECT_EQ(l.vLines[n + 3], "  Stopping the ST Chat Logging service...The operation completed successfully.");
  // Polls up to 100 times, 50 ms apart, about five seconds, for the service to reach STOPPED.
  bool bStopped = false;
  for (int i = 0; i < 100 && !bStopped; ++i) {
    bStopped = tool(SC_EXE, "query \"ST Chat Logging\"").sOut.find("STOPPED") != std::string::npos;
    if (!bStopped) ::usleep(50000);
  }
  EXPECT_TRUE(bStopped);
}

// ------------------------------------------------------------ ServerTasks

struct TasksCase {
  // Used as the case's name in test output.
  const char* pName;
  std::string sBefore;
  std::string sInstalled;
  bool bUpdated;  // the installation writes the value
  // ServerTasks after the following uninstall.
  std::string sUninstalled;
};

void PrintTo(const TasksCase& c, std::ostream* pOut) { *pOut << "ServerTasks=" << c.sBefore; }

class InstallerServerTasks : public Installer, public ::testing::WithParamInterface<TasksCase> {};

// Runs install and then uninstall on the same notes.ini, so each case covers adding and removing.
TEST_P(InstallerServerTasks, JoinAndLeaveAsWholeEntries) {
  const TasksCase& c = GetParam();
  setNotesIni("ServerTasks", c.sBefore);
  ASSERT_EQ(prlconfig("/INSTALL").nExit, 0);
  EXPECT_EQ(notesIni("ServerTasks"), c.sInstalled);
  // The Updated line appears only when the value had to change.
  EXPECT_EQ(contains(log().vLines, "    Updated servertasks=" + c.sInstalled), c.bUpdated);
  ASSERT_EQ(prlconfig("/UNINSTALL").nExit, 0);
  EXPECT_EQ(notesIni("ServerTasks"), c.sUninstalled);
}

// Matching ignores case and blanks around an entry but not extra letters: PARLANTIS and '
// Parlantis ' count as present, parlantisx does not. An empty value gains ',parlantis', and
// uninstall removes the entry wherever it stands, dropping a trailing comma too.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallerServerTasks,
    ::testing::Values(TasksCase{"Appended", "Replica,Router,AMgr", "Replica,Router,AMgr,parlantis", true,
                                "Replica,Router,AMgr"},
                      TasksCase{"TrailingComma", "Replica,Router,", "Replica,Router,parlantis", true, "Replica,Router"},
                      TasksCase{"Empty", "", ",parlantis", true, ""},
                      TasksCase{"OtherCaseInTheMiddle", "Replica,PARLANTIS,Router", "Replica,PARLANTIS,Router", false,
                                "Replica,Router"},
                      TasksCase{"FirstPosition", "parlantis,Replica", "parlantis,Replica", false, "Replica"},
                      TasksCase{"BlanksAroundTheEntry", "Replica, Parlantis ,Router", "Replica, Parlantis ,Router", false,
                                "Replica,Router"},
                      TasksCase{"LongerNameIsAnotherTask", "parlantisx,Replica", "parlantisx,Replica,parlantis", true,
                                "parlantisx,Replica"}),
    [](const ::testing::TestParamInfo<TasksCase>& p) { return std::string(p.param.pName); });

// ------------------------------------------------------------ replica IDs

TEST_F(Installer, ReplicaIdBaseOffsetZeroDerivesTheDirectorysIdForTheLogDatabase) {
  // Zero differs from an unset offset: the configuration database then gets the directory's word 0
  // plus 100.
  setDword("ReplicaIDBaseOffset", 0);
  ASSERT_EQ(prlconfig("/INSTALL").nExit, 0);
  EXPECT_EQ(replicaWord0("prlconfig.nsf"), replicaWord0("names.nsf") + 100);
  // The install alone does not give the log database the directory's ID; the separate option below
  // does.
  EXPECT_NE(replicaWord0("prlchatlog5.nsf"), replicaWord0("names.nsf"));

  const auto r = prlconfig("/SetLogDomainReplicaID");
  EXPECT_EQ(r.nExit, 0) << r.sOut;
  const std::string sId = nsfdb("replica prlchatlog5.nsf");
  // After the option the log database carries the directory's whole replica ID.
  EXPECT_EQ(sId, nsfdb("replica names.nsf"));
  // The ID's two eight-digit halves with the colon dropped, e.g. 00000001:00000002 gives
  // 0000000100000002.
  std::string sHex = sId.substr(0, 8) + sId.substr(9, 8);
  EXPECT_EQ(r.sOut, "Velkora Parlantis 5.6.5: information: Successfully set the domain-wide replica ID of "
                    "prlchatlog5.nsf to " + sHex + "\n");
  const DecodedLog l = log();
  EXPECT_TRUE(contains(l.vLines, "    ReplicaID offset: 0"));
  EXPECT_TRUE(contains(l.vLines, "  Successfully set the domain-wide replica ID of prlchatlog5.nsf to " + sHex));
  EXPECT_TRUE(contains(l.vLines, "<-[SetLogDomainReplicaID]"));
}

TEST_F(Installer, AnOffsetBeyondThirtyTwoBitsFailsTheStepInsteadOfWrapping) {
  // 0x7FFFFFF0 is 2147483632; adding the 100 seen in the zero-offset test gives 2147483732,
  // already past 2147483647 before word 0 is added.
  setDword("ReplicaIDBaseOffset", 0x7FFFFFF0);
  const std::int64_t nBefore = replicaWord0("names.nsf");
  const auto r = prlconfig("/INSTALL");
  EXPECT_EQ(r.nExit, 3);
  EXPECT_NE(r.sOut.find("Unable to configure IBM Sametime:\nOverflow"), std::string::npos) << r.sOut;
  // The directory's own replica ID is left unchanged.
  EXPECT_EQ(replicaWord0("names.nsf"), nBefore);
  EXPECT_NE(replicaWord0("prlconfig.nsf"), nBefore + 0x7FFFFFF0LL + 100);
}

TEST_F(Installer, SetLogDomainReplicaIdWithoutTheLogDatabaseReportsItAndEndsNormally) {
  const auto r = prlconfig("/SETLOGDOMAINREPLICAID");
  EXPECT_EQ(r.nExit, 3);
  EXPECT_EQ(r.sOut, "Velkora Parlantis 5.6.5: warning: Error: Unable to set the domain-wide replica ID for the log "
                    "database:\nUnable to open database 'prlchatlog5.nsf'\n");
  const DecodedLog l = log();
  EXPECT_TRUE(contains(l.vLines, "  Error: Unable to set the domain-wide replica ID for the log database:"));
  EXPECT_TRUE(contains(l.vLines, "    NotesTerm()"));
  EXPECT_EQ(l.vLines.back(), "  --------- Log end -----------");
}

// ------------------------------------------------------------ old agents

// The log database of earlier versions, made with the Notes API in this
// process (nsfdb makes no agents).
void makeOldLogDatabase(const std::string& sIni, const std::vector<notes::AgentDesign>& vAgents) {
  ::setenv("NOTES_INI", sIni.c_str(), 1);
  // The Notes API reads NOTES_INI from this process's environment, so it is set just before and
  // removed after termination.
  notes::INotesApi& api = notes::notesApi();
  ASSERT_EQ(api.NotesInit(), notes::NOERROR);
  ASSERT_EQ(api.NSFDbCreate("prlchatlog.nsf", "Old Chat Logs"), notes::NOERROR);
  notes::DBHANDLE h = 0;
  ASSERT_EQ(api.NSFDbOpen("prlchatlog.nsf", &h), notes::NOERROR);
  // EXPECT lets the remaining agents be created when one fails.
  for (const auto& a : vAgents) EXPECT_EQ(notes::createAgent(api, h, a, nullptr), notes::NOERROR);
  api.NSFDbClose(h);
  api.NotesTerm();
  ::unsetenv("NOTES_INI");
}

TEST_F(Installer, DisableAgentSwitchesOffOnlyEnabledScheduledAgents) {
  // Three agents: scheduled and on, scheduled and already off, manual and on; only the first may
  // change.
  makeOldLogDatabase(sametime() + "/notes.ini",
                     {{"agImport", notes::AGENT_TRIGGER_SCHEDULED, true, notes::kRecordRunImplementation},
                      {"agPurge", notes::AGENT_TRIGGER_SCHEDULED, false, notes::kRecordRunImplementation},
                      {"agManual", notes::AGENT_TRIGGER_MANUAL, true, notes::kRecordRunImplementation}});
  ASSERT_EQ(prlconfig("/INSTALL").nExit, 0);
  const DecodedLog l = log();
  // The lines after the Found line are checked by position.
  const std::size_t n = indexOf(l.vLines, "    Found database 'prlchatlog.nsf' (Old Chat Logs)");
  ASSERT_LT(n + 5, l.vLines.size());
  EXPECT_EQ(std::vector<std::string>(l.vLines.begin() + static_cast<std::ptrdiff_t>(n) + 1,
                                     l.vLines.begin() + static_cast<std::ptrdiff_t>(n) + 6),
            (std::vector<std::string>{"    Found 3 agent(s)", "    Disabling scheduled agent 'agImport'",
                                      "    Disabling scheduled agent 'agImport'...OK",
                                      "    Agent 'agPurge' was already disabled",
                                      "    Ignoring non-scheduled agent 'agManual'"}));
  // The manual agent keeps enabled=yes; nsfdb lists its trigger as the number 3.
  EXPECT_EQ(nsfdb("agents prlchatlog.nsf"),
            "agImport  trigger=scheduled enabled=no implementation=prl.recordrun\n"
            "agPurge  trigger=scheduled enabled=no implementation=prl.recordrun\n"
            "agManual  trigger=3 enabled=yes implementation=prl.recordrun\n");
}

TEST_F(Installer, AnOldLogDatabaseWithoutAgentsIsOnlyLogged) {
  makeOldLogDatabase(sametime() + "/notes.ini", {});
  ASSERT_EQ(prlconfig("/INSTALL").nExit, 0);
  const DecodedLog l = log();
  const std::size_t n = indexOf(l.vLines, "    Found database 'prlchatlog.nsf' (Old Chat Logs)");
  ASSERT_LT(n + 1, l.vLines.size());
  EXPECT_EQ(l.vLines[n + 1], "    No agents found");
}

TEST_F(Installer, TheChatLogVariableOfNotesIniNamesTheLogDatabase) {
  // A path relative to the data folder, whose subfolder must exist beforehand.
  setNotesIni("parlantis_chatlog", "archive/chats.nsf");
  fs::create_directories(data() + "/archive");
  ASSERT_EQ(prlconfig("/INSTALL").nExit, 0);
  EXPECT_TRUE(contains(log().vLines, "  Using notes.ini parlantis_chatlog=archive/chats.nsf"));
  EXPECT_EQ(nsfdb("title archive/chats.nsf"), "Velkora Parlantis 5 Chat Logs\n");
  // With the variable set, the default file name is not used.
  EXPECT_FALSE(fs::exists(data() + "/prlchatlog5.nsf"));
}

// ------------------------------------------------------------ hostile paths

TEST_F(Installer, ASametimeFolderWithBlanksAndQuotesIsNeverACommand) {
  // Blanks, double quotes, a command substitution and a single quote in the server folder; if a
  // shell ever ran the path unquoted, touch would create pwned in the working folder.
  m_sServer = m_root / "Lotus Domino \"$(touch pwned)\" it's";
  layOut("8.5.2");
  const auto r = prlconfig("/TEST");
  EXPECT_EQ(r.nExit, 0) << r.sOut;
  EXPECT_TRUE(contains(log().vLines, "COM provider: " + sametime() + "/nlsxbe.so"));
  EXPECT_FALSE(fs::exists(m_sElsewhere + "/pwned"));
  EXPECT_FALSE(fs::exists(m_sTool + "/pwned"));
}

// ------------------------------------------------------------ end to end

TEST_F(Installer, AfterInstallTheChatLandsInTheInstalledLogFolderAndUninstallKeepsIt) {
  ASSERT_EQ(prlconfig("/INSTALL").nExit, 0);
  // Plays a two-party chat through the host tool from the project folder, where the scenario path
  // is relative.
  const auto play = testsupport::runCommand(
      "cd " + quote(PROJECT_DIR) + " && MACHINE_DIR=" + quote(machine()) + " NOTES_INI=" +
      quote(sametime() + "/notes.ini") + " DEBUG_OUTPUT=" + quote(m_root / "debug.txt") + " " + quote(STHOST_EXE) +
      " play platform/sametime/scenarios/two-party.scn 2>&1");
  ASSERT_EQ(play.nExit, 0) << play.sOut;
  std::vector<std::string> vFiles;
  for (const auto& e : fs::directory_iterator(m_sTool + "/logs")) vFiles.push_back(e.path().filename().string());
  // Exactly one log file, whose GUID part is masked before its name is compared.
  ASSERT_EQ(vFiles.size(), 1u) << testing::PrintToString(vFiles);
  EXPECT_EQ(testsupport::maskGuids(vFiles[0]), "prl5_GUID_single.xml");
  // The chat text from the scenario must appear in the file.
  EXPECT_NE(readFile(m_sTool + "/logs/" + vFiles[0]).find("Hi Bob, did you get the Q3 numbers?"), std::string::npos);

  ASSERT_EQ(prlconfig("/UNINSTALL").nExit, 0);
  EXPECT_TRUE(fs::exists(m_sTool + "/logs/" + vFiles[0]));
  // Uninstall leaves both the file and the logging setting.
  EXPECT_EQ(regDword("LogFileEnabled"), 1);
}

// With the Domino server running, the installation's console command
// restarts the server task it added to ServerTasks.
TEST_F(Installer, TheRunningServerStartsTheInstalledTask) {
  // Skips when the build did not produce the server task.
  if (!testsupport::fileExists(NPARLANTIS_EXE)) GTEST_SKIP() << "the build has no server task " NPARLANTIS_EXE;
  fs::copy_file(NPARLANTIS_EXE, sametime() + "/nparlantis");
  const std::string sServerLog = m_root / "server.out";
  // Starts the server in its own session in the background; echo $! prints its process ID, the
  // command's only output.
  const auto start = testsupport::runCommand("MACHINE_DIR=" + quote(machine()) + " NOTES_INI=" +
                                             quote(sametime() + "/notes.ini") + " setsid " + quote(DOMINOSRV_EXE) +
                                             " run > " + quote(sServerLog) + " 2>&1 & echo $!");
  const int nPid = std::stoi(start.sOut);
  ASSERT_EQ(prlconfig("/INSTALL").nExit, 0);
  bool bRunning = false;
  // Polls up to 100 times, 100 ms apart, for the task to show in the server's task list; arlantis
  // matches either case of the first letter.
  for (int i = 0; i < 100 && !bRunning; ++i) {
    bRunning = tool(DOMINOSRV_EXE, "console \"show tasks\"").sOut.find("arlantis") != std::string::npos;
    if (!bRunning) ::usleep(100000);
  }
  ::kill(nPid, SIGTERM);
  // Waits up to ten seconds for the server to exit; signal 0 only tests whether the process still
  // exists.
  for (int i = 0; i < 100 && ::kill(nPid, 0) == 0; ++i) ::usleep(100000);
  // Checked after stopping the server, so this check's failure does not leave it running.
  EXPECT_TRUE(bRunning) << readFile(sServerLog);
  // The console reply to the installer's restart command is logged.
  EXPECT_TRUE(contains(log().vLines, "    Reply: Restarting task parlantis"));
}

}  // namespace
}  // namespace prlconfig
