// A stand-in Domino server of one test: its own folder with notes.ini and a
// data folder holding the directory (names.nsf) and the configuration
// database (prlconfig.nsf) with the rule and disclaimer views, NOTES_INI
// pointing at it. Documents are added and changed through the Notes
// runtime, as administrators would with Notes.
#pragma once

#include <string>
#include <vector>

#include "TestSupport.h"
#include "notes/NotesApi.h"

namespace testsupport {

// One item of a document: a text, a text list or a number.
struct NotesItem {
  enum class Kind { Text, List, Number };
  std::string sName;
  Kind kind = Kind::Text;
  std::vector<std::string> vValues;  // one for a text or a number
  static NotesItem text(std::string sName, std::string sValue) { return {std::move(sName), Kind::Text, {std::move(sValue)}}; }
  static NotesItem list(std::string sName, std::vector<std::string> v) { return {std::move(sName), Kind::List, std::move(v)}; }
  static NotesItem number(std::string sName, double d) { return {std::move(sName), Kind::Number, {std::to_string(d)}}; }
};

class NotesStandIn {
 public:
  // WITHCONFIG false leaves prlconfig.nsf out (the installer has not run).
  explicit NotesStandIn(bool bWithConfig = true);
  ~NotesStandIn();
  NotesStandIn(const NotesStandIn&) = delete;
  NotesStandIn& operator=(const NotesStandIn&) = delete;

  const std::string& root() const { return m_sRoot; }
  std::string ini() const { return m_sRoot + "/notes.ini"; }
  std::string data() const { return m_sRoot + "/data"; }
  // Points NOTES_INI at this server again (another stand-in may have moved it).
  void activate() const;

  // Adds a document with FORM and ITEMS to DB (a name in the data folder);
  // returns its note id, 0 when the save failed (STATUS in *PSTATUS).
  notes::NOTEID add(const std::string& sDb, const std::string& sForm, const std::vector<NotesItem>& vItems,
                    notes::STATUS* pStatus = nullptr);
  // Sets (or with an empty value list removes) items of a document.
  notes::STATUS set(const std::string& sDb, notes::NOTEID id, const std::vector<NotesItem>& vItems);
  notes::STATUS remove(const std::string& sDb, notes::NOTEID id);

  // A chat rule: ACCESS "1" Allow, "0" Deny, or "" for none.
  notes::NOTEID rule(const std::string& sName, const std::vector<std::string>& vFrom, const std::vector<std::string>& vTo,
                     const std::string& sAccess, const std::string& sMessage = "");
  notes::NOTEID disclaimer(const std::string& sName, const std::vector<std::string>& vFrom,
                           const std::vector<std::string>& vTo, const std::string& sMessage, bool bNway = false);
  // Directory entries: a person under its full names, a group of members.
  notes::NOTEID person(const std::vector<std::string>& vFullNames);
  notes::NOTEID group(const std::string& sName, const std::vector<std::string>& vMembers);

 private:
  TempDir m_dir;
  std::string m_sRoot;
};

}  // namespace testsupport
