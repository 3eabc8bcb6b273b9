// A stand-in server for one test, laid out by "dominosrv init", with the
// log database made from its template, the settings of the plug-ins and the
// import in its registry, transcripts played through sthost (so the files
// are what the plug-ins write) and the import run in this process.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ArchiveDocument.h"
#include "LogImporter.h"
#include "TestSupport.h"
#include "TranscriptReader.h"
#include "notes/NotesApi.h"
#include "notes/NotesHelpers.h"
#include "win/Registry.h"

namespace logarchive::testing {

namespace fs = std::filesystem;

inline constexpr const char* kKey = "SOFTWARE\\Parlantis\\Server";

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const testsupport::CommandRun r = testsupport::runCommand(std::string(DOMINOSRV) + " init " + m_dir.path() + " 2>&1");
    ASSERT_EQ(r.nExit, 0) << r.sOut;
    ::setenv("MACHINE_DIR", machine().c_str(), 1);
    ::setenv("NOTES_INI", (m_dir / "sametime/notes.ini").c_str(), 1);
    fs::create_directories(logs());
    fs::create_directories(files());
    m_pRegistry = std::make_unique<win::FileRegistry>(machine() + "/registry.reg", m_diag);
    setDWord("LogFileEnabled", 1);
    setDWord("LogFileFormat", 3);
    setDWord("FileTransferEnabled", 1);
    setText("LogFileFolderPath", logs());
    setText("FileTransferFolderPath", files());
    m_clock.set(std::time(nullptr));
    openDb();
  }
  void TearDown() override { closeDb(); }

  void openDb() {
    ASSERT_EQ(api.NotesInit(), notes::NOERROR);
    // The two databases the installer creates: the plug-in reads its rules
    // from the configuration database, and refuses to start without it.
    if (!fs::exists(data() + "/prlchatlog5.nsf")) {
      ASSERT_EQ(api.NSFDbCreateFromTemplate("prlchatlog5.ntf", "prlchatlog5.nsf", true), notes::NOERROR);
    }
    if (!fs::exists(data() + "/prlconfig.nsf")) {
      ASSERT_EQ(api.NSFDbCreateFromTemplate("prlconfig.ntf", "prlconfig.nsf", true), notes::NOERROR);
    }
    ASSERT_EQ(api.NSFDbOpen("prlchatlog5.nsf", &m_hDb), notes::NOERROR);
  }
  void closeDb() {
    if (!m_hDb) return;
    if (m_hOpen) api.NSFNoteClose(m_hOpen);
    m_hOpen = 0;
    api.NSFDbClose(m_hDb);
    m_hDb = 0;
    api.NotesTerm();
  }

  void setText(const std::string& sName, const std::string& sValue) {
    win::Registry::WriteStringValue(*m_pRegistry, win::RegRoot::LocalMachine, kKey, sName, sValue);
  }
  void setDWord(const std::string& sName, std::int32_t n) {
    win::Registry::WriteDWordValue(*m_pRegistry, win::RegRoot::LocalMachine, kKey, sName, n);
  }

  std::string root() const { return m_dir.path(); }
  std::string machine() const { return m_dir / "machine"; }
  std::string data() const { return m_dir / "sametime/data"; }
  std::string logs() const { return m_dir / "logs"; }
  std::string files() const { return m_dir / "files"; }
  std::string quarantine() const { return m_dir / "logs-quarantine"; }

  // Plays SCENARIO through sthost with both plug-ins, in the test's folder.
  void play(const std::string& sScenario) {
    testsupport::writeFile(root() + "/play.scn", sScenario);
    const testsupport::CommandRun r = testsupport::runCommand(
        "cd '" + root() + "' && MACHINE_DIR='" + machine() + "' DEBUG_OUTPUT=/dev/null '" STHOST "' play play.scn 2>&1");
    ASSERT_EQ(r.nExit, 0) << r.sOut;
  }

  // One import run with the settings in the registry.
  ImportStatistics import(ImportHooks hooks = {}) {
    win::OpenSslCryptoProvider crypto(machine() + "/keys");
    const ImportEnvironment env{&api, m_hDb, &m_files, &m_clock, &crypto, &win::programRunner()};
    LogImporter importer(env, ImportSettings::read(*m_pRegistry));
    importer.hooks = std::move(hooks);
    m_status = importer.run();
    m_vErrors = importer.errors();
    publishStatistics(api, importer.statistics(), m_clock.now());
    return importer.statistics();
  }

  // File names in FOLDER, sorted.
  static std::vector<std::string> names(const std::string& sFolder) {
    std::vector<std::string> v;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(sFolder, ec)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }
  std::vector<std::string> namesEnding(const std::string& sEnd) const {
    std::vector<std::string> v;
    for (const std::string& s : names(logs()))
      if (s.size() >= sEnd.size() && s.compare(s.size() - sEnd.size(), sEnd.size(), sEnd) == 0) v.push_back(s);
    return v;
  }
  static std::string guidOf(const std::string& sName) { return sName.substr(5, 36); }

  // The documents of a form.
  std::vector<notes::NOTEID> documents(const char* pForm) {
    std::vector<notes::NOTEID> vIds, vOut;
    api.NSFDbGetNoteIds(m_hDb, notes::NOTE_CLASS_DOCUMENT, &vIds);
    for (notes::NOTEID id : vIds) {
      notes::NOTEHANDLE h = 0;
      if (api.NSFNoteOpen(m_hDb, id, 0, &h) != notes::NOERROR) continue;
      if (readText(api, h, item::kForm) == pForm) vOut.push_back(id);
      api.NSFNoteClose(h);
    }
    return vOut;
  }

  // An open note of a document (closed with the fixture's next call).
  notes::NOTEHANDLE open(notes::NOTEID id) {
    if (m_hOpen) api.NSFNoteClose(m_hOpen);
    m_hOpen = 0;
    EXPECT_EQ(api.NSFNoteOpen(m_hDb, id, 0, &m_hOpen), notes::NOERROR);
    return m_hOpen;
  }
  notes::NOTEHANDLE openGuid(const std::string& sGuid) {
    for (const char* pForm : {kChatForm, kTransferForm})
      for (notes::NOTEID id : documents(pForm)) {
        notes::NOTEHANDLE h = open(id);
        if (readText(api, h, item::kGuid) == sGuid) return h;
      }
    return 0;
  }
  std::string attachment(notes::NOTEHANDLE h, const std::string& sName) {
    std::string s;
    EXPECT_EQ(api.NSFNoteReadAttachment(h, sName.c_str(), &s), notes::NOERROR) << sName;
    return s;
  }

  // The messages of a chat as "from|to|text", in transcript order.
  std::vector<std::string> messages(notes::NOTEHANDLE h) {
    std::vector<std::string> v;
    for (const ChatEvent& e : readEvents(api, h))
      if (e.sKind == "message") v.push_back(e.sFrom + "|" + e.sTo + "|" + e.sText);
    return v;
  }
  // The same, read straight from transcript files (clear ones).
  static std::vector<std::string> messagesOf(const std::vector<std::string>& vXml) {
    std::vector<std::string> v;
    for (const std::string& sXml : vXml) {
      logformat::TranscriptDocument doc;
      std::string sError;
      EXPECT_TRUE(logformat::readTranscript(sXml, doc, sError)) << sError;
      for (const auto& r : doc.vRecords)
        if (r.eKind == logformat::LogRecord::Kind::Message) v.push_back(r.sFrom + "|" + r.sTo + "|" + r.sText);
    }
    return v;
  }

  std::string consoleLog() const { return testsupport::readFile(data() + "/console.log"); }

  testsupport::TempDir m_dir;
  win::CapturingDebugOutput m_diag;
  std::unique_ptr<win::FileRegistry> m_pRegistry;
  win::FaultInjectingFileSystem m_files{win::posixFileSystem()};
  win::FakeClock m_clock;
  notes::INotesApi& api = notes::notesApi();
  notes::DBHANDLE m_hDb = 0;
  notes::NOTEHANDLE m_hOpen = 0;
  notes::STATUS m_status = 0;
  std::vector<std::string> m_vErrors;
};

}  // namespace logarchive::testing
