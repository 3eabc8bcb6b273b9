/*
 * Builds a throwaway Notes data folder for tests and fills it with people, groups and policy
 * documents through the Notes API. The constructor writes an ini, points NOTES_INI at it and
 * creates names.nsf, plus prlconfig.nsf unless told not to, each with its views. Every public
 * helper opens its own counted Session, opens the database, changes one note and closes everything
 * again. rule, disclaimer, person and group translate their arguments into items and pass them to
 * add.
 */
#include "NotesStandIn.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "notes/NotesHelpers.h"

namespace testsupport {

using namespace notes;

namespace {

// The runtime for one helper call (counted: the plug-in may hold it too).
struct Session {
  // NotesTerm runs only when NotesInit succeeded, so each successful init is matched by one term
  // even while the plug-in holds the runtime too.
  Session() { m_nStatus = notesApi().NotesInit(); }
  ~Session() {
    if (m_nStatus == NOERROR) notesApi().NotesTerm();
  }
  STATUS m_nStatus;
};

// Views are created in order and creation stops at the first failing one. The database is still
// closed, and that first error is returned.
STATUS makeDb(INotesApi& api, const std::string& sPath, const std::vector<ViewDesign>& vViews) {
  STATUS s = api.NSFDbCreate(sPath.c_str(), sPath.c_str());
  if (s != NOERROR) return s;
  DBHANDLE h = 0;
  if ((s = api.NSFDbOpen(sPath.c_str(), &h)) != NOERROR) return s;
  for (const ViewDesign& v : vViews)
    if (s == NOERROR) s = createView(api, h, v, nullptr);
  api.NSFDbClose(h);
  return s;
}

STATUS applyItems(INotesApi& api, NOTEHANDLE h, const std::vector<NotesItem>& vItems) {
  for (const NotesItem& item : vItems) {
    STATUS s = NOERROR;
    // An item with no values deletes the item from the note. A List item is the exception: with no
    // values it writes an empty list.
    if (item.vValues.empty() && item.kind != NotesItem::Kind::List) {
      api.NSFItemDelete(h, item.sName.c_str());
      continue;
    }
    switch (item.kind) {
      case NotesItem::Kind::Text: s = setText(api, h, item.sName, item.vValues[0]); break;
      case NotesItem::Kind::List: s = setTextList(api, h, item.sName, item.vValues); break;
      // Numbers arrive as text and go through atof, so text that is not a number is stored as 0.
      case NotesItem::Kind::Number: s = setNumber(api, h, item.sName, std::atof(item.vValues[0].c_str())); break;
    }
    if (s != NOERROR) return s;
  }
  return NOERROR;
}

}  // namespace

NotesStandIn::NotesStandIn(bool bWithConfig) : m_sRoot(m_dir.path()) {
  std::filesystem::create_directories(data());
  // The ini uses CRLF line ends, and its Directory entry names the data folder the databases are
  // created in.
  std::ofstream(ini(), std::ios::binary) << "[Notes]\r\nDirectory=" << data()
                                         << "\r\nServername=CN=Test/O=Org\r\n";
  activate();
  Session session;
  INotesApi& api = notesApi();
  makeDb(api, "names.nsf",
         {{"People|($Users)", {"Person"}, {"FullName"}, {"FullName", "ShortName"}},
          {"Groups|($VIMGroups)", {"Group"}, {"ListName"}, {"ListName", "Members"}}});
  if (bWithConfig) {
    const std::vector<std::string> vRule = {"rule.name", "rule.from", "rule.to", "rule.message", "rule.access"};
    const std::vector<std::string> vDisclaimer = {"rule.name", "rule.from", "rule.to", "rule.message", "rule.nway"};
    makeDb(api, "prlconfig.nsf",
           {{"Rules|$vwWall", {"Rule"}, {"rule.name"}, vRule},
            {"Disclaimers|$vwDisclaimer", {"Disclaimer"}, {"rule.name"}, vDisclaimer}});
  }
}

NotesStandIn::~NotesStandIn() = default;

void NotesStandIn::activate() const { ::setenv("NOTES_INI", ini().c_str(), 1); }

// Each step runs only if the one before it succeeded. The note and the database are closed on
// every path once they were opened. The call returns 0 on any failure and reports the status
// through pStatus when one is given.
NOTEID NotesStandIn::add(const std::string& sDb, const std::string& sForm, const std::vector<NotesItem>& vItems,
                         STATUS* pStatus) {
  Session session;
  INotesApi& api = notesApi();
  DBHANDLE hDb = 0;
  STATUS s = api.NSFDbOpen(sDb.c_str(), &hDb);
  NOTEID id = 0;
  if (s == NOERROR) {
    NOTEHANDLE h = 0;
    s = api.NSFNoteCreate(hDb, &h);
    if (s == NOERROR) {
      s = setText(api, h, "Form", sForm);
      if (s == NOERROR) s = applyItems(api, h, vItems);
      if (s == NOERROR) s = api.NSFNoteUpdate(h, 0);
      // The note id is read only after NSFNoteUpdate succeeds.
      if (s == NOERROR) api.NSFNoteGetInfo(h, &id, nullptr);
      api.NSFNoteClose(h);
    }
    api.NSFDbClose(hDb);
  }
  if (pStatus) *pStatus = s;
  return s == NOERROR ? id : 0;
}

STATUS NotesStandIn::set(const std::string& sDb, NOTEID id, const std::vector<NotesItem>& vItems) {
  Session session;
  INotesApi& api = notesApi();
  DBHANDLE hDb = 0;
  STATUS s = api.NSFDbOpen(sDb.c_str(), &hDb);
  if (s != NOERROR) return s;
  NOTEHANDLE h = 0;
  s = api.NSFNoteOpen(hDb, id, 0, &h);
  if (s == NOERROR) {
    s = applyItems(api, h, vItems);
    if (s == NOERROR) s = api.NSFNoteUpdate(h, 0);
    api.NSFNoteClose(h);
  }
  api.NSFDbClose(hDb);
  return s;
}

STATUS NotesStandIn::remove(const std::string& sDb, NOTEID id) {
  Session session;
  INotesApi& api = notesApi();
  DBHANDLE hDb = 0;
  STATUS s = api.NSFDbOpen(sDb.c_str(), &hDb);
  if (s != NOERROR) return s;
  s = api.NSFNoteDelete(hDb, id, 0);
  api.NSFDbClose(hDb);
  return s;
}

NOTEID NotesStandIn::rule(const std::string& sName, const std::vector<std::string>& vFrom,
                          const std::vector<std::string>& vTo, const std::string& sAccess, const std::string& sMessage) {
  std::vector<NotesItem> v = {NotesItem::text("rule.name", sName), NotesItem::list("rule.from", vFrom),
                              NotesItem::list("rule.to", vTo)};
  // An empty access or message is left out, so the document lacks the item instead of holding
  // empty text.
  if (!sAccess.empty()) v.push_back(NotesItem::text("rule.access", sAccess));
  if (!sMessage.empty()) v.push_back(NotesItem::text("rule.message", sMessage));
  return add("prlconfig.nsf", "Rule", v);
}

NOTEID NotesStandIn::disclaimer(const std::string& sName, const std::vector<std::string>& vFrom,
                                const std::vector<std::string>& vTo, const std::string& sMessage, bool bNway) {
  std::vector<NotesItem> v = {NotesItem::text("rule.name", sName), NotesItem::list("rule.from", vFrom),
                              NotesItem::list("rule.to", vTo), NotesItem::text("rule.nway", bNway ? "1" : "0")};
  if (!sMessage.empty()) v.push_back(NotesItem::text("rule.message", sMessage));
  return add("prlconfig.nsf", "Disclaimer", v);
}

NOTEID NotesStandIn::person(const std::vector<std::string>& vFullNames) {
  return add("names.nsf", "Person", {NotesItem::list("FullName", vFullNames)});
}

NOTEID NotesStandIn::group(const std::string& sName, const std::vector<std::string>& vMembers) {
  return add("names.nsf", "Group", {NotesItem::text("ListName", sName), NotesItem::list("Members", vMembers)});
}

}  // namespace testsupport
