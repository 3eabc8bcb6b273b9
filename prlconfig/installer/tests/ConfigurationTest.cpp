// The installer in this process, over fakes where a failure cannot be
// brought about on a real machine: the log's file calls, a registration
// command that never ends, a session without an address-book list.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "FormRig.h"
#include "dominoobjects/DominoObjects.h"
#include "installer/Configuration.h"
#include "notes/NotesApi.h"
#include "win/ProfileFiles.h"
#include "win/ProgramRunner.h"

namespace prlconfig {
namespace {

using testing::FormRig;

// Answers every command with a chosen outcome and records what it was given.
class ScriptedRunner final : public win::IProgramRunner {
 public:
  // Keeps only the latest call's arguments and time limit, so a test sees the last command the
  // installer ran; an empty m_vArgv means no command ran at all.
  win::ProgramRun runAndWait(const std::vector<std::string>& vArgv, std::chrono::milliseconds timeout) override {
    m_vArgv = vArgv;
    m_timeout = timeout;
    return m_result;
  }
  // Defaults to a normal exit with code 0; tests replace it before a run to make the command time
  // out or exit with an error.
  win::ProgramRun m_result{win::ProgramRun::Outcome::Exited, 0, 0, 0};
  std::vector<std::string> m_vArgv;
  std::chrono::milliseconds m_timeout{0};
};

// A session that hands everything to the stand-in's, except the list of
// address books, which it reports empty.
class NoAddressBooks final : public domino::ISession {
 public:
  // Takes ownership of the wrapped session and forwards every call to it except addressBooks.
  explicit NoAddressBooks(std::unique_ptr<domino::ISession> p) : m_p(std::move(p)) {}
  void initialize(const std::string& s) override { m_p->initialize(s); }
  std::string getEnvironmentString(const std::string& n, bool b) override { return m_p->getEnvironmentString(n, b); }
  void setEnvironmentVar(const std::string& n, const std::string& v, bool b) override { m_p->setEnvironmentVar(n, v, b); }
  std::string sendConsoleCommand(const std::string& s, const std::string& c) override {
    return m_p->sendConsoleCommand(s, c);
  }
  std::shared_ptr<domino::IDatabase> getDatabase(const std::string& s, const std::string& p, bool b) override {
    return m_p->getDatabase(s, p, b);
  }
  // An empty list leaves the installer to find the directory another way; the last test checks
  // that it then uses the first file of the NAMES entry in notes.ini.
  std::vector<std::shared_ptr<domino::IDatabase>> addressBooks() override { return {}; }

 private:
  std::unique_ptr<domino::ISession> m_p;
};

// Members are built in declaration order: configForm needs form's platform and profiles needs
// files, so reordering them would hand over objects not yet built.
struct InstallerRig {
  FormRig form;
  ConfigForm configForm{form.platform()};
  win::FaultInjectingFileSystem files{win::posixFileSystem()};
  win::FileProfiles profiles{files};
  ScriptedRunner runner;
  testsupport::TempDir tool;

  // Writes the server folder, form.dir/sametime/, into the rig's registry, since every option
  // stops after the first log lines when this value is missing.
  InstallerRig() {
    win::Registry::WriteStringValue(form.registry, win::RegRoot::LocalMachine, kSametimeKey, "Path",
                                    form.dir / "sametime/");
  }
  // Built afresh for each run; every session the installer creates is wrapped in NoAddressBooks,
  // and tool.path() is the tool folder, where parlantis.log is written.
  InstallerPlatform platform() {
    return InstallerPlatform{&form.registry,  &form.clock, &form.locale,  &win::posixFolders(),
                             &form.services,  &files,      &profiles,     &runner,
                             &notes::notesApi(), &form.messages,
                             [](const std::string& sProgId) {
                               return std::make_unique<NoAddressBooks>(domino::createSession(sProgId));
                             },
                             tool.path()};
  }
  int run(std::string_view sCommandLine) { return RunCommandLine(configForm, platform(), sCommandLine); }
  std::string logText() { return testsupport::readFile(tool / "parlantis.log"); }
  // Reads the most recent message shown; call it only after at least one message, since back() on
  // an empty vector is undefined.
  const std::string& lastMessage() { return form.messages.m_vShown.back().sText; }
};

TEST(Configuration, AnInstallLogThatCannotBeOpenedEndsTheRunWithTheSystemsText) {
  InstallerRig r;
  // Only the first open of parlantis.log fails, with ENOSPC, so the run fails while opening its
  // log, before any step.
  r.files.failCall(win::FileOp::Open, 1, ENOSPC, "parlantis.log");
  EXPECT_EQ(r.run("/INSTALL"), kExitEndedEarly);
  ASSERT_EQ(r.form.messages.m_vShown.size(), 1u);
  EXPECT_EQ(r.lastMessage(), "No space left on device");
  EXPECT_EQ(r.form.messages.m_vShown[0].eIcon, MsgIcon::None);
  EXPECT_TRUE(r.runner.m_vArgv.empty()) << "no step ran";
  // The form's LogFileEnabled setting stays unset, showing that no configuration step ran either.
  EXPECT_EQ(r.form.text("LogFileEnabled"), "<missing>");
}

TEST(Configuration, ALineThatCannotBeWrittenFailsItsStep) {
  InstallerRig r;
  r.files.failCall(win::FileOp::Write, 6, EIO, "parlantis.log");  // mark, four header lines, "Sametime path"
  EXPECT_EQ(r.run("/TEST"), kExitEndedEarly);
  EXPECT_EQ(r.lastMessage(), "Input/output error");
  EXPECT_TRUE(r.runner.m_vArgv.empty());
}

TEST(Configuration, ARegistrationPastItsTimeLimitFailsTheRunWithTheManualCommand) {
  InstallerRig r;
  // TimedOut with exit code -1 makes the registration command look as if it never ended.
  r.runner.m_result = win::ProgramRun{win::ProgramRun::Outcome::TimedOut, -1, 0, 0};
  EXPECT_EQ(r.run("/install"), kExitEndedEarly);
  const std::string sLibrary = r.form.dir / "sametime/nlsxbe.so";
  EXPECT_EQ(r.runner.m_vArgv, (std::vector<std::string>{"regsvr32", "/s", sLibrary}));
  // Two minutes is the 120 seconds named in the log line checked below.
  EXPECT_EQ(r.runner.m_timeout, std::chrono::minutes(2));
  EXPECT_EQ(r.lastMessage(), "Unable to register " + sLibrary + "\r\nRun regsvr32 /s \"" + sLibrary +
                                 "\" manually, then re-run this installer again.");
  const std::string sLog = r.logText();
  EXPECT_NE(sLog.find(utf16le("  No end within 120 seconds; stopped\r\n")), std::string::npos);
  EXPECT_NE(sLog.find(utf16le("  Failed\r\n")), std::string::npos);
  EXPECT_NE(sLog.find(utf16le(": --------- Log end -----------\r\n")), std::string::npos)
      << "RegisterCOMServer itself ended normally";
  EXPECT_EQ(r.form.text("LogFileEnabled"), "<missing>") << "no step after InitEnvironment ran";

  // A second run on the same rig, appending to the same log: an ordinary exit with code 3 also
  // ends the run early.
  r.runner.m_result = win::ProgramRun{win::ProgramRun::Outcome::Exited, 3, 0, 0};
  EXPECT_EQ(r.run("/TEST"), kExitEndedEarly);
}

TEST(Configuration, WithoutAnAddressBookListTheDirectoryIsTheFirstFileOfNamesInNotesIni) {
  testsupport::TempDir server;
  // A fresh test server outside any fixture; its notes.ini is then edited in place.
  const auto init = testsupport::runCommand(std::string(DOMINOSRV_EXE) + " init " + server.path() + " 2>&1");
  ASSERT_EQ(init.nExit, 0) << init.sOut;
  const std::string sIni = server / "sametime/notes.ini";
  std::string sText = testsupport::readFile(sIni);
  const std::size_t nNames = sText.find("NAMES=names.nsf\r\n");
  ASSERT_NE(nNames, std::string::npos) << sText;
  // 17 is the length of NAMES=names.nsf plus its CRLF, so the whole line is replaced by one that
  // names a second file.
  sText.replace(nNames, 17, "NAMES=names.nsf,second.nsf\r\n");
  testsupport::writeFile(sIni, sText);
  ::setenv("NOTES_INI", sIni.c_str(), 1);
  {
    InstallerRig r;
    // Calls single steps directly instead of RunCommandLine; the log is opened first so the scan's
    // lines can be read back from it.
    Configuration config(r.platform(), r.configForm, "/TEST");
    config.OpenInstallLog();
    config.InitCOM();
    auto pDirectory = config.GetDominoDirectory();
    ASSERT_NE(pDirectory, nullptr);
    // The first file of the list is chosen although a second one is named.
    EXPECT_EQ(pDirectory->filePath(), "names.nsf");
    const std::string sLog = r.logText();
    for (const char* pLine : {"->[GetDominoDirectory]\r\n", "  Scanning names=names.nsf,second.nsf\r\n",
                              "  Using names.nsf\r\n", "<-[GetDominoDirectory]\r\n"})
      EXPECT_NE(sLog.find(utf16le(pLine)), std::string::npos) << pLine;
  }
  ::unsetenv("NOTES_INI");
}

}  // namespace
}  // namespace prlconfig
