// The system's Notes databases: signing the templates, creating or finding
// the databases, replacing their design, switching off the old log
// database's agents and deriving replica IDs from the Domino Directory.
#include <limits>

#include "common/Common.h"
#include "dominoobjects/DominoObjects.h"
#include "installer/Configuration.h"
#include "installer/ErrorTrap.h"
#include "notes/NotesApi.h"
#include "win/Registry.h"

namespace prlconfig {
namespace {

// A database opened with the C API, closed when the scope ends (on success
// in the order the procedures close them, on failure as well).
class CApiDb {
 public:
  // Handle 0 means "not open"; only the INotesApi given here opens and closes the handle.
  explicit CApiDb(notes::INotesApi& api) : m_rApi(api) {}
  // The destructor closes the handle, so a raise between open and the explicit close still
  // releases the database.
  ~CApiDb() { close(); }
  CApiDb(const CApiDb&) = delete;
  CApiDb& operator=(const CApiDb&) = delete;
  // Returns the API status unchanged, and callers treat any non-zero value as failure.
  notes::STATUS open(const std::string& sPath) { return m_rApi.NSFDbOpen(sPath.c_str(), &m_hDb); }
  notes::DBHANDLE handle() const { return m_hDb; }
  // Resetting to 0 makes a second close do nothing, so the explicit close followed by the
  // destructor closes only once.
  void close() {
    if (m_hDb != 0) m_rApi.NSFDbClose(m_hDb);
    m_hDb = 0;
  }

 private:
  notes::INotesApi& m_rApi;
  notes::DBHANDLE m_hDb = 0;
};

// The status is shown as a signed 16-bit number, so 65535 would be logged as -1.
std::string signedStatus(notes::STATUS status) { return std::to_string(static_cast<std::int16_t>(status)); }

}  // namespace

void Configuration::DisableAgent(const std::string& sDbPath, const std::string& sAgent) {
  trapped("DisableAgent", [&] {
    LogEnter("DisableAgent");
    LogWrite("Database: " + sDbPath);
    LogWrite("Agent   : " + sAgent);
    auto pDb = session().getDatabase("", sDbPath, false);
    // A missing database is only logged; the procedure still runs to LogLeave.
    if (!pDb) {
      LogWrite(prlconfig::sprintf("Database '%s1' not found, unable to disable agent(s) '%s2'", sDbPath, sAgent));
    } else {
      LogWrite(prlconfig::sprintf("Found database '%s1' (%s2)", sDbPath, pDb->title()));
      const auto vAgents = pDb->agents();
      if (vAgents.empty()) {
        LogWrite("No agents found");
      } else {
        LogWrite(prlconfig::sprintf("Found %s1 agent(s)", std::to_string(vAgents.size())));
        for (const auto& pAgent : vAgents) {
          const std::string sName = pAgent->name();
          // Only agents whose trigger is 1 are changed; the log calls every other agent
          // non-scheduled.
          if (pAgent->trigger() != 1) {
            LogWrite(prlconfig::sprintf("Ignoring non-scheduled agent '%s1'", sName));
          } else if (!pAgent->isEnabled()) {
            LogWrite(prlconfig::sprintf("Agent '%s1' was already disabled", sName));
          } else {
            LogWrite(prlconfig::sprintf("Disabling scheduled agent '%s1'", sName));
            std::string sError;
            // A failure on one agent is caught and logged, so the remaining agents are still
            // processed.
            try {
              pAgent->setEnabled(false);
              pAgent->save();
            } catch (const std::exception& e) {
              sError = e.what();
              // An empty sError marks success, so an exception with an empty message still needs
              // some text.
              if (sError.empty()) sError = "Unknown error";
            }
            if (!sError.empty()) LogWrite(prlconfig::sprintf("Unable to disable agent: %s1", sError));
            else LogWrite(prlconfig::sprintf("Disabling scheduled agent '%s1'...OK", sName));
          }
        }
      }
    }
    LogLeave("DisableAgent");
  });
}

void Configuration::SignDatabaseDesign(const std::string& sName) {
  trapped("SignDatabaseDesign", [&] {
    LogEnter("SignDatabaseDesign");
    LogWrite(prlconfig::sprintf("Open %s1", sName));
    auto pDb = session().getDatabase("", sName, false);
    // raise ends the procedure here, before any C API handle is opened.
    if (!pDb) raise("SignDatabaseDesign", "Unable to open '" + sName + "'.");
    const std::string sPath = pDb->filePath();
    LogWrite(prlconfig::sprintf("Database: %s1", sPath));
    CApiDb db(*m_platform.pNotes);
    // The C API opens the path reported by the session, not the name passed in.
    if (notes::STATUS s = db.open(sPath))
      raise("SignDatabaseDesign", "Unable to open '" + sPath + "': " + GetNotesErrorText(s));
    // A non-zero signing status is only logged; it does not end the step.
    const notes::STATUS s = m_platform.pNotes->NSFDbSign(db.handle(), notes::NOTE_CLASS_ALL);
    LogWrite(prlconfig::sprintf("%s1: %s2", signedStatus(s), GetNotesErrorText(s)));
    db.close();
    LogLeave("SignDatabaseDesign");
  });
}

std::shared_ptr<domino::IDatabase> Configuration::CreateDatabase(const std::string& sTemplate,
                                                                 const std::string& sDbPath,
                                                                 const std::string& sTitle) {
  return trapped("CreateDatabase", [&] {
    LogEnter("CreateDatabase");
    LogWrite("Template: " + sTemplate);
    LogWrite("Database: " + sDbPath);
    auto pTemplate = session().getDatabase("", sTemplate, false);
    // The template must open even when the target database already exists; otherwise the procedure
    // fails.
    if (!pTemplate) raise("CreateDatabase", prlconfig::sprintf("Unable to open template '%s1'.", sTemplate));
    auto pDb = session().getDatabase("", sDbPath, false);
    if (pDb) {
      LogWrite(prlconfig::sprintf("'%s1' already exists as '%s2'", sDbPath, pDb->title()));
    } else {
      LogWrite(prlconfig::sprintf("%s1 not found, creating it.", sDbPath));
      pDb = pTemplate->createFromTemplate("", sDbPath, true, 0);
      if (!pDb) raise("CreateDatabase", prlconfig::sprintf("Unable to create database '%s1'.", sDbPath));
    }
    // The title is set both for a found database and for a newly created one, so an existing
    // database is renamed too.
    pDb->setTitle(sTitle);
    LogLeave("CreateDatabase");
    return pDb;
  });
}

void Configuration::ReplaceDatabaseDesign(domino::IDatabase& db, const std::string& sTemplate) {
  trapped("ReplaceDatabaseDesign", [&] {
    LogEnter("ReplaceDatabaseDesign");
    const std::string sPath = db.filePath();
    LogWrite(prlconfig::sprintf("Database: %s1", sPath));
    LogWrite(prlconfig::sprintf("Template: %s1", sTemplate));
    // Both holders exist before either open, so whichever of them has opened is closed by its
    // destructor if the other open raises.
    CApiDb target(*m_platform.pNotes), source(*m_platform.pNotes);
    if (notes::STATUS s = target.open(sPath))
      raise("ReplaceDatabaseDesign", "Unable to open '" + sPath + "': " + GetNotesErrorText(s));
    if (notes::STATUS s = source.open(sTemplate))
      raise("ReplaceDatabaseDesign", "Unable to open '" + sTemplate + "': " + GetNotesErrorText(s));
    // The result of the design replacement is only logged, like the signing status.
    const notes::STATUS s = m_platform.pNotes->DesignReplace(source.handle(), target.handle(), 1, 1, nullptr, nullptr);
    LogWrite(prlconfig::sprintf("%s1: %s2", signedStatus(s), GetNotesErrorText(s)));
    source.close();
    target.close();
    LogLeave("ReplaceDatabaseDesign");
  });
}

std::shared_ptr<domino::IDatabase> Configuration::GetDominoDirectory() {
  return trapped("GetDominoDirectory", [&] {
    LogEnter("GetDominoDirectory");
    std::shared_ptr<domino::IDatabase> pDirectory;
    // Address books listed by the session come first. Only when the list is empty is the "names"
    // environment value used.
    const auto vBooks = session().addressBooks();
    if (vBooks.empty()) {
      const std::string sNames = session().getEnvironmentString("names", true);
      LogWrite("Scanning names=" + sNames);
      // Only the part before the first comma is used: "names.nsf,extra.nsf" gives "names.nsf", and
      // an empty value also gives "names.nsf".
      const std::string sCandidate = sNames.empty() ? std::string("names.nsf") : sNames.substr(0, sNames.find(','));
      LogWrite("Using " + sCandidate);
      pDirectory = session().getDatabase("", sCandidate, false);
    } else {
      // The first public book wins; when no listed book is public the result stays nullptr, which
      // is returned rather than raised.
      for (const auto& pBook : vBooks) {
        if (pBook->isPublicAddressBook()) {
          LogWrite("Using 1st public addressbook " + pBook->filePath());
          pDirectory = pBook;
          break;
        }
      }
    }
    LogLeave("GetDominoDirectory");
    return pDirectory;
  });
}

void Configuration::SetDerivedReplicaID(domino::IDatabase& source, domino::IDatabase& target, std::int32_t nDbOffset) {
  trapped("SetDerivedReplicaID", [&] {
    LogEnter("SetDerivedReplicaID");
    // The limits are held as 64-bit values so sums of two 32-bit numbers can be checked without
    // overflowing.
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    const std::int32_t nBase = win::Registry::ReadDWordValue(*m_platform.pRegistry, win::RegRoot::LocalMachine,
                                                             kSettingsKey, "ReplicaIDBaseOffset", 100000);
    // With the default base 100000 and offset 0 the sum is 100000. A base of 2147480000 plus
    // 100000 exceeds the maximum and throws before any database is opened.
    const std::int64_t nOffset = static_cast<std::int64_t>(nBase) + nDbOffset;
    if (nOffset < kMin || nOffset > kMax)
      throw ToolError(kErrOverflow, "SetDerivedReplicaID",
                      "Overflow: the replica ID offset " + std::to_string(nBase) + " + " + std::to_string(nDbOffset) +
                          " is beyond the range of a 32-bit number; correct ReplicaIDBaseOffset.");
    LogWrite("ReplicaID base offset: " + std::to_string(nBase));
    LogWrite("ReplicaID db offset: " + std::to_string(nDbOffset));
    LogWrite("ReplicaID offset: " + std::to_string(nOffset));
    const std::string sSource = source.filePath(), sTarget = target.filePath();
    LogWrite("SourceDb: " + sSource);
    LogWrite("TargetDb: " + sTarget);

    notes::INotesApi& api = *m_platform.pNotes;
    CApiDb src(api), tgt(api);
    if (notes::STATUS s = src.open(sSource))
      raise("SetDerivedReplicaID", "Unable to open '" + sSource + "': " + GetNotesErrorText(s));
    // The target's info is read from the target itself, so all of its fields except the two ID
    // words keep the target's own values.
    notes::DBREPLICAINFO srcInfo{}, tgtInfo{};
    if (notes::STATUS s = api.NSFDbReplicaInfoGet(src.handle(), &srcInfo))
      raise("SetDerivedReplicaID", "Unable to get replicaID (source): " + GetNotesErrorText(s));
    if (notes::STATUS s = tgt.open(sTarget))
      raise("SetDerivedReplicaID", "Unable to open '" + sTarget + "': " + GetNotesErrorText(s));
    if (notes::STATUS s = api.NSFDbReplicaInfoGet(tgt.handle(), &tgtInfo))
      raise("SetDerivedReplicaID", "Unable to get replicaID (target): " + GetNotesErrorText(s));

    // The source's first word is read as signed: 0xFFFFFFFF counts as -1, and moved by 100000
    // gives 99999.
    const std::int64_t nWord0 = static_cast<std::int64_t>(static_cast<std::int32_t>(srcInfo.ID.Innards[0])) + nOffset;
    // This check fails before NSFDbReplicaInfoSet is called, so the target has not been written at
    // that point.
    if (nWord0 < kMin || nWord0 > kMax)
      throw ToolError(kErrOverflow, "SetDerivedReplicaID",
                      "Overflow: the replica ID of '" + sSource + "' moved by " + std::to_string(nOffset) +
                          " is beyond the range of a 32-bit number.");
    // The second word is copied unchanged from the source.
    const auto nWord1 = static_cast<std::int32_t>(srcInfo.ID.Innards[1]);
    tgtInfo.ID.Innards[0] = static_cast<notes::DWORD>(static_cast<std::int32_t>(nWord0));
    tgtInfo.ID.Innards[1] = static_cast<notes::DWORD>(nWord1);
    LogWrite("Innards(0):" + std::to_string(nWord0));
    LogWrite("Innards(1):" + std::to_string(nWord1));
    // This is the only call that writes to the target.
    if (notes::STATUS s = api.NSFDbReplicaInfoSet(tgt.handle(), &tgtInfo))
      raise("SetDerivedReplicaID", "Unable to set new replicaID: " + GetNotesErrorText(s));
    // The target is closed before the source, the reverse of the order in which they were opened.
    tgt.close();
    src.close();
    LogLeave("SetDerivedReplicaID");
  });
}

void Configuration::SetLogDomainReplicaID() {
  // Errors from this step, and from the procedures it calls, are caught below. They are logged and
  // reported, and the run goes on.
  try {
    trapped("SetLogDomainReplicaID", [&] {
      LogEnter("SetLogDomainReplicaID");
      auto pDirectory = GetDominoDirectory();
      if (!pDirectory) raise("SetLogDomainReplicaID", "Unable to obtain replica ID from main Domino Directory");
      auto pLogDb = session().getDatabase("", "prlchatlog5.nsf", false);
      if (!pLogDb) raise("SetLogDomainReplicaID", prlconfig::sprintf("Unable to open database '%s1'", "prlchatlog5.nsf"));
      // An offset of 0 moves the directory's replica ID by ReplicaIDBaseOffset alone.
      SetDerivedReplicaID(*pDirectory, *pLogDb, 0);
      // The replica ID is read back after it has been set, so the message shows the new value.
      const std::string sText = prlconfig::sprintf("Successfully set the domain-wide replica ID of %s1 to %s2", pLogDb->filePath(),
                                        pLogDb->replicaId());
      LogWrite(sText);
      m_platform.pMessages->show(kProductTitle, sText, MsgIcon::Information, MsgButtons::OK);
      LogLeave("SetLogDomainReplicaID");
    });
  } catch (const ToolError& e) {
    // The error's description comes after a CRLF, following the fixed heading.
    const std::string sText = "Error: Unable to set the domain-wide replica ID for the log database:\r\n" + e.description();
    LogWrite(sText);
    reportStepFailure(sText, MsgIcon::Exclamation);
  }
}

}  // namespace prlconfig
