// The Domino objects over a temporary stand-in server: what the installer
// does with the session, databases, views, documents and agents.
#include "dominoobjects/DominoObjects.h"

#include "notes/NotesForwarding.h"
#include "NotesFixture.h"

namespace domino {
namespace {

using notes::testing::TempServer;
using namespace notes;

// Builds three databases on a TempServer before each test and opens an initialised session. server
// is declared first, so it is constructed before api and session and destroyed after them.
class DominoObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every C API call below needs the runtime started; ASSERT stops SetUp if it is not.
    ASSERT_EQ(api.NotesInit(), NOERROR);
    DBHANDLE h = 0;
    // names.nsf: a public directory.
    api.NSFDbCreate("names.nsf", "Acme's Directory");
    api.NSFDbOpen("names.nsf", &h);
    // The ($Users) view is what makes isPublicAddressBook true for this database.
    createView(api, h, {"($Users)", {"Person"}, {"FullName"}, {"FullName"}}, nullptr);
    api.NSFDbClose(h);
    // stconfig.nsf with its configuration documents.
    api.NSFDbCreate("stconfig.nsf", "Sametime Configuration");
    api.NSFDbOpen("stconfig.nsf", &h);
    // The view is sorted on Form, so getDocumentByKey matches against each document's Form item.
    createView(api, h, {"All_byForm_Uncategorized", {}, {"Form"}, {"Form"}}, nullptr);
    // CommunityServicesExtra is created before CommunityServices, and both start with
    // "CommunityS". The partial lookup returning CommunityServices therefore rests on view order,
    // not creation order.
    for (const char* pForm : {"CommunityServicesExtra", "CommunityClient", "CommunityServices"}) {
      NOTEHANDLE hNote = 0;
      api.NSFNoteCreate(h, &hNote);
      setText(api, hNote, "Form", pForm);
      setText(api, hNote, "ChatLoggingFlag", "0");
      api.NSFNoteUpdate(hNote, 0);
      api.NSFNoteClose(hNote);
    }
    api.NSFDbClose(h);
    // An old log database with three agents.
    api.NSFDbCreate("prlchatlog.nsf", "Old Logs");
    api.NSFDbOpen("prlchatlog.nsf", &h);
    // SetUp creates a scheduled enabled agent, a scheduled disabled one and a manual one;
    // AgentsListedAndDisabled expects them in this order.
    createAgent(api, h, {"agScheduledOn", AGENT_TRIGGER_SCHEDULED, true, kRecordRunImplementation}, nullptr);
    createAgent(api, h, {"agScheduledOff", AGENT_TRIGGER_SCHEDULED, false, kRecordRunImplementation}, nullptr);
    createAgent(api, h, {"agManual", AGENT_TRIGGER_MANUAL, true, kRecordRunImplementation}, nullptr);
    api.NSFDbClose(h);
    session = createSession("Lotus.NotesSession");
    session->initialize("");
  }
  void TearDown() override {
    // The session goes before NotesTerm, so its objects are released while the runtime still runs.
    session.reset();
    api.NotesTerm();
  }

  TempServer server;
  INotesApi& api = notesApi();
  std::unique_ptr<ISession> session;
};

TEST_F(DominoObjectsTest, SessionNeedsTheRightProgIdAndInitialisation) {
  EXPECT_THROW(createSession("Lotus.Other"), DominoError);
  auto fresh = createSession("lotus.notessession");
  // A session that has not been initialised refuses getDatabase with a DominoError.
  EXPECT_THROW(fresh->getDatabase("", "names.nsf", false), DominoError);
  fresh->initialize("");
  EXPECT_NE(fresh->getDatabase("", "names.nsf", false), nullptr);
}

TEST_F(DominoObjectsTest, NotesIniVariables) {
  // Servername comes from the TempServer's notes.ini; ServerTasks starts unset, so it reads as "".
  EXPECT_EQ(session->getEnvironmentString("Servername", true), "CN=Test/O=Org");
  EXPECT_EQ(session->getEnvironmentString("ServerTasks", true), "");
  session->setEnvironmentVar("ServerTasks", "Replica,Router,parlantis", true);
  // The name is looked up without regard to case, so "servertasks" reads the value just set.
  EXPECT_EQ(session->getEnvironmentString("servertasks", true), "Replica,Router,parlantis");
  session->setEnvironmentVar("Private", "x", false);  // stored as $Private
  EXPECT_EQ(session->getEnvironmentString("$Private", true), "x");
  // The variable is written to the ini file itself, between CRLF line ends.
  EXPECT_NE(notes::testing::readFile(server.ini()).find("\r\nServerTasks=Replica,Router,parlantis\r\n"),
            std::string::npos);
}

TEST_F(DominoObjectsTest, DatabasesTitlesPathsReplicaIdsAndAddressBooks) {
  EXPECT_EQ(session->getDatabase("", "missing.nsf", false), nullptr);
  EXPECT_THROW(session->getDatabase("Other/Acme", "names.nsf", false), DominoError);
  auto pNames = session->getDatabase("", "names.nsf", false);
  ASSERT_NE(pNames, nullptr);
  EXPECT_TRUE(pNames->isPublicAddressBook());
  auto pConfig = session->getDatabase("", "stconfig.nsf", false);
  EXPECT_FALSE(pConfig->isPublicAddressBook());
  EXPECT_EQ(pConfig->title(), "Sametime Configuration");
  pConfig->setTitle("Renamed");
  // A fresh database object sees the new title, so setTitle reached the database.
  EXPECT_EQ(session->getDatabase("", "stconfig.nsf", false)->title(), "Renamed");

  // The path opens with the C API and names the same replica.
  DBHANDLE h = 0;
  // filePath must be usable as-is by NSFDbOpen, and the replica ID is compared in the same
  // Innards[1], Innards[0] order.
  ASSERT_EQ(api.NSFDbOpen(pNames->filePath().c_str(), &h), NOERROR);
  DBREPLICAINFO info{};
  api.NSFDbReplicaInfoGet(h, &info);
  api.NSFDbClose(h);
  char aExpected[17];
  std::snprintf(aExpected, sizeof aExpected, "%08X%08X", info.ID.Innards[1], info.ID.Innards[0]);
  EXPECT_EQ(pNames->replicaId(), aExpected);
  EXPECT_EQ(pNames->replicaId().size(), 16u);

  auto vBooks = session->addressBooks();
  ASSERT_EQ(vBooks.size(), 1u);
  EXPECT_EQ(vBooks[0]->filePath(), "names.nsf");
  // With NAMES naming only a missing database, addressBooks is empty; the names.nsf default
  // applies only when NAMES is empty.
  session->setEnvironmentVar("NAMES", "gone.nsf", true);
  EXPECT_TRUE(session->addressBooks().empty());
}

TEST_F(DominoObjectsTest, DocumentByKeyChangedAndSaved) {
  auto pDb = session->getDatabase("", "stconfig.nsf", false);
  EXPECT_EQ(pDb->getView("NoSuchView"), nullptr);
  auto pView = pDb->getView("All_byForm_Uncategorized");
  ASSERT_NE(pView, nullptr);
  // An exact lookup needs the whole value, and "Community" is only a prefix of each Form.
  EXPECT_EQ(pView->getDocumentByKey("Community", true), nullptr);
  auto pDoc = pView->getDocumentByKey("communityservices", true);  // exact, case ignored
  ASSERT_NE(pDoc, nullptr);
  EXPECT_EQ(pDoc->getItemValueString("Form"), "CommunityServices");
  auto pPartial = pView->getDocumentByKey("CommunityS", false);
  ASSERT_NE(pPartial, nullptr);
  EXPECT_EQ(pPartial->getItemValueString("Form"), "CommunityServices");  // first in view order

  pDoc->replaceItemValue("ChatLoggingFlag", "2");
  pDoc->replaceItemValue("CaptureServiceType", "0x1000");
  EXPECT_TRUE(pDoc->save(true, false, false));
  pDoc.reset();
  // A lookup through new objects shows the saved items reached the database.
  auto pAgain = session->getDatabase("", "stconfig.nsf", false)
                    ->getView("All_byForm_Uncategorized")
                    ->getDocumentByKey("CommunityServices", true);
  EXPECT_EQ(pAgain->getItemValueString("ChatLoggingFlag"), "2");
  EXPECT_EQ(pAgain->getItemValueString("CaptureServiceType"), "0x1000");
}

TEST_F(DominoObjectsTest, AgentsListedAndDisabled) {
  auto pDb = session->getDatabase("", "prlchatlog.nsf", false);
  auto vAgents = pDb->agents();
  ASSERT_EQ(vAgents.size(), 3u);
  struct Expected {
    const char* pName;
    int nTrigger;
    bool bEnabled;
  } aExpected[] = {{"agScheduledOn", 1, true}, {"agScheduledOff", 1, false}, {"agManual", 3, true}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(vAgents[i]->name(), aExpected[i].pName);
    EXPECT_EQ(vAgents[i]->trigger(), aExpected[i].nTrigger);
    EXPECT_EQ(vAgents[i]->isEnabled(), aExpected[i].bEnabled);
  }
  vAgents[0]->setEnabled(false);
  vAgents[0]->save();
  // The agents are reread from a new database object, so the change to $Enabled must have been
  // stored.
  auto vAfter = session->getDatabase("", "prlchatlog.nsf", false)->agents();
  EXPECT_FALSE(vAfter[0]->isEnabled());
  EXPECT_TRUE(vAfter[2]->isEnabled());
  // A database with no filter notes lists no agents.
  EXPECT_TRUE(session->getDatabase("", "names.nsf", false)->agents().empty());
}

TEST_F(DominoObjectsTest, CreateFromTemplateInheritsDesign) {
  auto pTemplate = session->getDatabase("", "prlchatlog.nsf", false);
  auto pNew = pTemplate->createFromTemplate("", "prlchatlog5.nsf", true, 0);
  ASSERT_NE(pNew, nullptr);
  EXPECT_EQ(pNew->agents().size(), 3u);
  // The database made from the template gets a replica ID of its own.
  EXPECT_NE(pNew->replicaId(), pTemplate->replicaId());
  EXPECT_EQ(pTemplate->createFromTemplate("", "prlchatlog5.nsf", true, 0), nullptr) << "exists already";
}

TEST_F(DominoObjectsTest, ConsoleCommandsReachTheServer) {
  // Creates and opens the task's queue, so MQIsQuitPending can show that the console command
  // reached the server.
  ASSERT_EQ(api.MQCreate("MQ$PARLANTIS", 0, 0), NOERROR);
  MQHANDLE hQueue = 0;
  api.MQOpen("MQ$PARLANTIS", 0, &hQueue);
  session->sendConsoleCommand("CN=Test/O=Org", "!tell parlantis quit");
  EXPECT_TRUE(api.MQIsQuitPending(hQueue));
  api.MQClose(hQueue, 0);
  EXPECT_THROW(session->sendConsoleCommand("", "tell parlantis pause"), DominoError) << "the task is gone";
}

// The runtime failing underneath: a save that the store refuses reports
// false, other failures raise the platform's text.
class FailingStore final : public ForwardingNotesApi {
 public:
  using ForwardingNotesApi::ForwardingNotesApi;
  // Every note update reports ERR_LOCKED and every title read ERR_NOT_NSF; all other calls pass
  // through to the real api.
  STATUS NSFNoteUpdate(NOTEHANDLE, WORD) override { return ERR_LOCKED; }
  STATUS NSFDbTitleGet(DBHANDLE, std::string*) override { return ERR_NOT_NSF; }
};

TEST_F(DominoObjectsTest, PlatformFailuresSurface) {
  FailingStore failing(api);
  auto pSession = createSession("Lotus.NotesSession", failing);
  pSession->initialize("");
  auto pDb = pSession->getDatabase("", "stconfig.nsf", false);
  auto pDoc = pDb->getView("All_byForm_Uncategorized")->getDocumentByKey("CommunityClient", true);
  ASSERT_NE(pDoc, nullptr);
  pDoc->replaceItemValue("Virus_Scan_Schedule", "0");
  // A refused store gives false from save instead of a throw.
  EXPECT_FALSE(pDoc->save(true, false, false));
  try {
    pDb->title();
    ADD_FAILURE() << "no error raised";
  } catch (const DominoError& e) {
    EXPECT_EQ(e.code(), ERR_NOT_NSF);
    // The message is the runtime's text for the status, not the hex fallback.
    EXPECT_STREQ(e.what(), "File is not a database");
  }
}

}  // namespace
}  // namespace domino

namespace domino {
namespace {

// Without NOTES_INI the session finds notes.ini in the Domino program
// folder the registry names, whatever the working folder.
TEST(DominoSession, FindsNotesIniWhereTheRegistrySaysDominoIsInstalled) {
  notes::testing::TempServer server;  // sets NOTES_INI; unset below
  const std::string sIniBefore = std::getenv("NOTES_INI");
  ::unsetenv("NOTES_INI");
  testsupport::TempDir elsewhere;
  const std::string sOldCwd = std::filesystem::current_path();
  // The working folder moves to an empty directory, so plain NotesInit finds no notes.ini there.
  std::filesystem::current_path(elsewhere.path());

  testsupport::MemoryRegistry reg;
  auto unregistered = createSession("Lotus.NotesSession", notes::notesApi(), reg);
  EXPECT_THROW(unregistered->initialize(""), DominoError) << "no notes.ini in the working folder";

  // With the registry's Path pointing at the server root, the session finds that root's notes.ini.
  win::Registry::WriteStringValue(reg, win::RegRoot::LocalMachine, notes::kDominoKey, "Path", server.root() + "/");
  auto session = createSession("Lotus.NotesSession", notes::notesApi(), reg);
  session->initialize("");
  EXPECT_EQ(session->getEnvironmentString("Servername", true), "CN=Test/O=Org");
  session.reset();

  std::filesystem::current_path(sOldCwd);
  ::setenv("NOTES_INI", sIniBefore.c_str(), 1);
}

}  // namespace
}  // namespace domino
