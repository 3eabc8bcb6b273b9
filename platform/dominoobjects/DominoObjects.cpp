/*
 * Implements the Domino session, database, view, document and agent objects over an INotesApi
 * runtime, turning each status other than NOERROR into a DominoError through fail and check.
 * createSession hands out a Session, and initialize must run before its other calls, which
 * otherwise fail with ERR_NOT_INITIALIZED. Each opened database is wrapped once in a DbRef held by
 * shared_ptr. Every Database, View, Document and Agent made from it copies that pointer, so
 * NSFDbClose runs only when the last of them is destroyed. Documents own an open note handle,
 * while agents and views keep a note ID and reopen the note on each call.
 */
#include "dominoobjects/DominoObjects.h"

#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include <cstdlib>

#include "notes/NotesHelpers.h"
#include "notes/StandInServer.h"

namespace domino {

using namespace notes;

namespace {

// Uses the runtime's text for S when it has one. Otherwise it builds a fallback padded to four hex
// digits, so status 0x2A gives "Notes error 0x002A" and the exception never carries an empty
// message.
[[noreturn]] void fail(INotesApi& api, STATUS s) {
  std::string sText = statusText(api, s);
  if (sText.empty()) {
    char aBuf[32];
    std::snprintf(aBuf, sizeof aBuf, "Notes error 0x%04X", s);
    sText = aBuf;
  }
  throw DominoError(s, sText);
}

// Any status other than NOERROR becomes a thrown DominoError; NOERROR returns with no effect.
void check(INotesApi& api, STATUS s) {
  if (s != NOERROR) fail(api, s);
}

// An open database handle shared by the objects that use it.
class DbRef {
 public:
  // Takes ownership of H, since the destructor closes it; each handle must therefore be wrapped in
  // exactly one DbRef.
  DbRef(INotesApi& api, DBHANDLE h) : m_rApi(api), m_hDb(h) {}
  ~DbRef() { m_rApi.NSFDbClose(m_hDb); }
  // A copy would close the same handle a second time, so sharing goes through
  // std::shared_ptr<DbRef> instead.
  DbRef(const DbRef&) = delete;
  DbRef& operator=(const DbRef&) = delete;
  DBHANDLE handle() const { return m_hDb; }

 private:
  INotesApi& m_rApi;
  DBHANDLE m_hDb;
};

// Holds a copy of the agent's design read when the agents were listed. name, trigger and isEnabled
// answer from that copy, and setEnabled changes only the copy until save writes it.
class Agent final : public IAgent {
 public:
  Agent(INotesApi& api, std::shared_ptr<DbRef> pDb, NOTEID id, AgentDesign design)
      : m_rApi(api), m_pDb(std::move(pDb)), m_id(id), m_design(std::move(design)) {}
  std::string name() override { return m_design.sTitle; }
  int trigger() override { return m_design.nTrigger; }
  bool isEnabled() override { return m_design.bEnabled; }
  void setEnabled(bool bEnabled) override { m_design.bEnabled = bEnabled; }
  // Reopens the design note by ID and writes only $Enabled, as 1 or 0, from the cached design.
  void save() override {
    NOTEHANDLE h = 0;
    check(m_rApi, m_rApi.NSFNoteOpen(m_pDb->handle(), m_id, 0, &h));
    setNumber(m_rApi, h, "$Enabled", m_design.bEnabled ? 1 : 0);
    STATUS s = m_rApi.NSFNoteUpdate(h, 0);
    // The note is closed before the update status is checked, so a failed update still releases
    // the handle before check throws.
    m_rApi.NSFNoteClose(h);
    check(m_rApi, s);
  }

 private:
  INotesApi& m_rApi;
  // Keeps the database open for as long as this agent lives.
  std::shared_ptr<DbRef> m_pDb;
  NOTEID m_id;
  AgentDesign m_design;
};

// Owns the open note handle passed in by getDocumentByKey and closes it in the destructor. Edits
// go to that open note and reach the database only on save.
class Document final : public IDocument {
 public:
  Document(INotesApi& api, std::shared_ptr<DbRef> pDb, NOTEHANDLE h) : m_rApi(api), m_pDb(std::move(pDb)), m_hNote(h) {}
  ~Document() override { m_rApi.NSFNoteClose(m_hNote); }
  void replaceItemValue(const std::string& sName, const std::string& sValue) override {
    check(m_rApi, setText(m_rApi, m_hNote, sName, sValue));
  }
  std::string getItemValueString(const std::string& sName) override { return itemAsText(m_rApi, m_hNote, sName); }
  // The three flags are not used. The result is whether NSFNoteUpdate returned NOERROR, so a
  // refused store gives false instead of a throw.
  bool save(bool, bool, bool) override { return m_rApi.NSFNoteUpdate(m_hNote, 0) == NOERROR; }

 private:
  INotesApi& m_rApi;
  std::shared_ptr<DbRef> m_pDb;
  NOTEHANDLE m_hNote;
};

class View final : public IView {
 public:
  // Holds only the view's note ID; each lookup reopens the view note and its collection.
  View(INotesApi& api, std::shared_ptr<DbRef> pDb, NOTEID id) : m_rApi(api), m_pDb(std::move(pDb)), m_id(id) {}

  std::shared_ptr<IDocument> getDocumentByKey(const std::string& sKey, bool bExact) override {
    DBHANDLE hDb = m_pDb->handle();
    std::string sSortItem;
    {
      NOTEHANDLE h = 0;
      check(m_rApi, m_rApi.NSFNoteOpen(hDb, m_id, 0, &h));
      WORD nType = 0;
      std::string sValue;
      if (m_rApi.NSFItemGetValue(h, "$Sort", &nType, &sValue) == NOERROR && nType == TYPE_TEXT_LIST) {
        std::vector<std::string> v = decodeTextList(sValue.data(), sValue.size());
        if (!v.empty()) sSortItem = v[0][0] == '-' ? v[0].substr(1) : v[0];
      }
      m_rApi.NSFNoteClose(h);
    }
    if (sSortItem.empty()) return nullptr;  // a view without a sorted item has no keys
    HCOLLECTION hColl = 0;
    // The same database handle is passed as both the view database and the data database.
    check(m_rApi, m_rApi.NIFOpenCollection(hDb, hDb, m_id, 0, &hColl));
    std::vector<NOTEID> vIds;
    COLLECTIONPOSITION pos{};
    WORD nSignal = 0;
    // Collects every note ID in view order, batch by batch, while the runtime signals
    // SIGNAL_MORE_TO_DO; a call that returns no buffer ends the loop.
    do {
      DHANDLE hBuf = 0;
      DWORD nReturned = 0;
      STATUS s = m_rApi.NIFReadEntries(hColl, &pos, NAVIGATE_NEXT, 0, NAVIGATE_NEXT, MAXDWORD, READ_MASK_NOTEID, &hBuf,
                                       nullptr, nullptr, &nReturned, &nSignal);
      // The collection is closed before fail throws, so an error here does not leave it open.
      if (s != NOERROR) {
        m_rApi.NIFCloseCollection(hColl);
        fail(m_rApi, s);
      }
      if (!hBuf) break;
      const char* p = static_cast<const char*>(m_rApi.OSLockObject(hBuf));
      for (DWORD i = 0; i < nReturned; ++i) {
        NOTEID id;
        // With READ_MASK_NOTEID alone, each entry is a 4-byte note ID, so entry i starts at byte
        // 4*i.
        std::memcpy(&id, p + 4 * i, 4);
        vIds.push_back(id);
      }
      m_rApi.OSMemFree(hBuf);
    } while (nSignal & SIGNAL_MORE_TO_DO);
    m_rApi.NIFCloseCollection(hColl);

    // Both sides are lowered. With KEY "CommunityS" and bExact false, a value "CommunityServices"
    // becomes "communityservices", and its first 10 characters equal "communitys", so it matches.
    // With bExact true, only the whole lowered value can match.
    std::string sWanted = lower(sKey);
    for (NOTEID id : vIds) {
      NOTEHANDLE h = 0;
      // A note that cannot be opened is skipped rather than failing the lookup.
      if (m_rApi.NSFNoteOpen(hDb, id, 0, &h) != NOERROR) continue;
      std::string sValue = lower(itemAsText(m_rApi, h, sSortItem));
      if (bExact ? sValue == sWanted : sValue.compare(0, sWanted.size(), sWanted) == 0)
        return std::make_shared<Document>(m_rApi, m_pDb, h);
      m_rApi.NSFNoteClose(h);
    }
    return nullptr;
  }

 private:
  // Lowers only A to Z; every other byte is left as it is.
  static std::string lower(std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  }
  INotesApi& m_rApi;
  std::shared_ptr<DbRef> m_pDb;
  NOTEID m_id;
};

class Database final : public IDatabase {
 public:
  Database(INotesApi& api, std::shared_ptr<DbRef> pDb) : m_rApi(api), m_pDb(std::move(pDb)) {}

  // A successful lookup of the ($Users) view means a directory. Any failing status, not only
  // not-found, gives false.
  bool isPublicAddressBook() override {
    NOTEID id = 0;
    return m_rApi.NIFFindDesignNoteExt(m_pDb->handle(), "($Users)", NOTE_CLASS_VIEW, "", &id) == NOERROR;
  }
  std::string title() override {
    std::string s;
    check(m_rApi, m_rApi.NSFDbTitleGet(m_pDb->handle(), &s));
    return s;
  }
  void setTitle(const std::string& sTitle) override { check(m_rApi, m_rApi.NSFDbTitleSet(m_pDb->handle(), sTitle.c_str())); }
  std::string filePath() override {
    std::string s;
    check(m_rApi, m_rApi.NSFDbPathGet(m_pDb->handle(), &s, nullptr));
    return s;
  }
  std::string replicaId() override {
    DBREPLICAINFO info{};
    check(m_rApi, m_rApi.NSFDbReplicaInfoGet(m_pDb->handle(), &info));
    char aBuf[17];
    // Prints Innards[1] before Innards[0], each as eight upper-case hex digits. The buffer holds
    // 17 bytes: 16 digits and the terminator.
    std::snprintf(aBuf, sizeof aBuf, "%08X%08X", info.ID.Innards[1], info.ID.Innards[0]);
    return aBuf;
  }
  std::vector<std::shared_ptr<IAgent>> agents() override {
    std::vector<NOTEID> vIds;
    // Agents are the notes of class NOTE_CLASS_FILTER. A failure reading any one design throws, so
    // the whole listing fails.
    check(m_rApi, m_rApi.NSFDbGetNoteIds(m_pDb->handle(), NOTE_CLASS_FILTER, &vIds));
    std::vector<std::shared_ptr<IAgent>> v;
    for (NOTEID id : vIds) {
      AgentDesign d;
      check(m_rApi, readAgent(m_rApi, m_pDb->handle(), id, &d));
      v.push_back(std::make_shared<Agent>(m_rApi, m_pDb, id, d));
    }
    return v;
  }
  std::shared_ptr<IDatabase> createFromTemplate(const std::string& sServer, const std::string& sPath, bool bInherit,
                                                int) override {
    // A named server yields nullptr here instead of a throw, unlike Session::getDatabase.
    if (!sServer.empty()) return nullptr;
    // The template is this database's own path. A failed creation, such as when the target already
    // exists, gives nullptr.
    if (m_rApi.NSFDbCreateFromTemplate(filePath().c_str(), sPath.c_str(), bInherit) != NOERROR) return nullptr;
    DBHANDLE h = 0;
    if (m_rApi.NSFDbOpen(sPath.c_str(), &h) != NOERROR) return nullptr;
    // The new database gets its own DbRef, apart from the template's.
    return std::make_shared<Database>(m_rApi, std::make_shared<DbRef>(m_rApi, h));
  }
  std::shared_ptr<IView> getView(const std::string& sName) override {
    NOTEID id = 0;
    // ERR_NOT_FOUND means there is no such view and yields nullptr; any other failing status
    // throws.
    STATUS s = m_rApi.NIFFindDesignNoteExt(m_pDb->handle(), sName.c_str(), NOTE_CLASS_VIEW, "-G40n^", &id);
    if (s == ERR_NOT_FOUND) return nullptr;
    check(m_rApi, s);
    return std::make_shared<View>(m_rApi, m_pDb, id);
  }

 private:
  INotesApi& m_rApi;
  std::shared_ptr<DbRef> m_pDb;
};

class Session final : public ISession {
 public:
  // Starts the runtime at most once in initialize; the destructor calls NotesTerm only if a start
  // succeeded.
  Session(INotesApi& api, win::IRegistry& reg) : m_rApi(api), m_rRegistry(reg) {}
  ~Session() override {
    if (m_bInitialized) m_rApi.NotesTerm();
  }

  void initialize(const std::string&) override {
    if (m_bInitialized) return;
    // When an installed notes.ini is found, the runtime is started with its path passed as an
    // "=path" argument; otherwise plain NotesInit is used.
    const std::string sIni = installedNotesIni();
    if (sIni.empty()) {
      check(m_rApi, m_rApi.NotesInit());
    } else {
      std::string sProgram = "nlsxbe", sArg = "=" + sIni;
      // argv needs mutable char*, hence the local strings; the trailing nullptr ends the array
      // while argc stays 2.
      char* aArgv[] = {sProgram.data(), sArg.data(), nullptr};
      check(m_rApi, m_rApi.NotesInitExtended(2, aArgv));
    }
    // Set only after a successful start, so a failed initialize can be retried.
    m_bInitialized = true;
  }
  std::string getEnvironmentString(const std::string& sName, bool bSystem) override {
    requireInit();
    // Reads into a zeroed 4096-byte buffer and trims at the first NUL, so an unset variable comes
    // back as "".
    std::string sBuf(4096, '\0');
    std::string sVar = bSystem ? sName : "$" + sName;
    m_rApi.OSGetEnvironmentString(sVar.c_str(), sBuf.data(), static_cast<WORD>(sBuf.size()));
    sBuf.resize(std::strlen(sBuf.c_str()));
    return sBuf;
  }
  void setEnvironmentVar(const std::string& sName, const std::string& sValue, bool bSystem) override {
    requireInit();
    std::string sVar = bSystem ? sName : "$" + sName;
    m_rApi.OSSetEnvironmentVariable(sVar.c_str(), sValue.c_str());
  }
  std::string sendConsoleCommand(const std::string& sServer, const std::string& sCommand) override {
    requireInit();
    std::string sReply;
    STATUS s = m_rApi.NSFRemoteConsole(sServer.c_str(), sCommand.c_str(), &sReply);
    // Prefers the server's reply as the error text and uses the status text when the reply is
    // empty.
    if (s != NOERROR) throw DominoError(s, sReply.empty() ? statusText(m_rApi, s) : sReply);
    return sReply;
  }
  std::shared_ptr<IDatabase> getDatabase(const std::string& sServer, const std::string& sPath,
                                         bool bCreateOnFail) override {
    requireInit();
    if (!sServer.empty()) throw DominoError(ERR_BAD_ARGUMENT, "Only the local server is available: " + sServer);
    DBHANDLE h = 0;
    STATUS s = m_rApi.NSFDbOpen(sPath.c_str(), &h);
    // A missing database is created with an empty title and opened again; a second ERR_NOEXIST
    // still yields nullptr.
    if (s == ERR_NOEXIST && bCreateOnFail) {
      check(m_rApi, m_rApi.NSFDbCreate(sPath.c_str(), ""));
      s = m_rApi.NSFDbOpen(sPath.c_str(), &h);
    }
    if (s == ERR_NOEXIST) return nullptr;
    check(m_rApi, s);
    return std::make_shared<Database>(m_rApi, std::make_shared<DbRef>(m_rApi, h));
  }
  // Splits NAMES on commas and keeps only the entries that open. For "a,b", the first pass takes
  // "a" and moves nStart to 2. The next finds no comma, takes "b" and moves nStart to 4, past the
  // size of 3, which ends the loop. Empty entries are skipped.
  std::vector<std::shared_ptr<IDatabase>> addressBooks() override {
    std::string sNames = getEnvironmentString("NAMES", true);
    if (sNames.empty()) sNames = "names.nsf";
    std::vector<std::shared_ptr<IDatabase>> v;
    std::size_t nStart = 0;
    while (nStart <= sNames.size()) {
      std::size_t nEnd = sNames.find(',', nStart);
      if (nEnd == std::string::npos) nEnd = sNames.size();
      std::string sPath = sNames.substr(nStart, nEnd - nStart);
      if (!sPath.empty())
        if (auto p = getDatabase("", sPath, false)) v.push_back(p);
      nStart = nEnd + 1;
    }
    return v;
  }

 private:
  void requireInit() {
    if (!m_bInitialized) fail(m_rApi, ERR_NOT_INITIALIZED);
  }
  // notes.ini of the installed server when NOTES_INI does not name one:
  // the program folder's, when the registry names a folder that holds it.
  std::string installedNotesIni() {
    // A set, non-empty NOTES_INI wins: returning "" makes initialize use plain NotesInit.
    if (const char* p = std::getenv("NOTES_INI"); p != nullptr && *p != '\0') return {};
    std::string sFolder =
        win::Registry::ReadStringValue(m_rRegistry, win::RegRoot::LocalMachine, kDominoKey, "Path", "");
    if (sFolder.empty()) return {};
    // Adds a missing trailing '/', so "/opt/domino" and "/opt/domino/" both give
    // "/opt/domino/notes.ini".
    if (sFolder.back() != '/') sFolder += '/';
    struct stat st {};
    const std::string sIni = sFolder + "notes.ini";
    // Only a regular file counts; a missing file or a directory gives "".
    return ::stat(sIni.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? sIni : std::string();
  }
  INotesApi& m_rApi;
  win::IRegistry& m_rRegistry;
  bool m_bInitialized = false;
};

}  // namespace

// Lowers the ProgID with an ASCII-only loop so any casing of the accepted name passes; anything
// else throws ERR_BAD_ARGUMENT.
std::unique_ptr<ISession> createSession(const std::string& sProgId, INotesApi& api, win::IRegistry& reg) {
  std::string sLower = sProgId;
  for (char& c : sLower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (sLower != "lotus.notessession") throw DominoError(ERR_BAD_ARGUMENT, "Invalid class string: " + sProgId);
  return std::make_unique<Session>(api, reg);
}

}  // namespace domino
