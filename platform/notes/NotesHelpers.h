// Helpers over any INotesApi: status texts, log lines, item encodings, time
// stamps and design notes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "notes/NotesApi.h"

namespace notes {

// The status text (empty for none).
std::string statusText(INotesApi& api, STATUS status);
// printf-style wrappers of the V operations.
void AddInLogMessageText(INotesApi& api, const char* pPattern, STATUS status, ...);
void AddInLogErrorText(INotesApi& api, const char* pPattern, STATUS status, ...);

// Encoders for item values (bytes without the type word).
std::string encodeTextList(const std::vector<std::string>& vTexts);
std::vector<std::string> decodeTextList(const void* pList, std::size_t nLen);
STATUS setText(INotesApi& api, NOTEHANDLE hNote, const std::string& sName, const std::string& sText);
STATUS setTextList(INotesApi& api, NOTEHANDLE hNote, const std::string& sName, const std::vector<std::string>& vTexts);
STATUS setNumber(INotesApi& api, NOTEHANDLE hNote, const std::string& sName, double dNumber);
STATUS setTime(INotesApi& api, NOTEHANDLE hNote, const std::string& sName, const TIMEDATE& td);
// Item as text: a text, the entries of a text list joined with ", ", a
// number ("%g"), a time (ConvertTIMEDATEToText). Empty when absent.
std::string itemAsText(INotesApi& api, NOTEHANDLE hNote, const std::string& sName);
TIMEDATE timeDateFromUnix(std::int64_t nSeconds, int nHundredths = 0);
// AddInSecondsHaveElapsed's answer for rTimer at nNowMs (milliseconds of
// any monotonic clock): the first call starts the timer and answers false;
// later, true once N seconds passed since the last true answer.
bool secondsHaveElapsed(AddInTimer& rTimer, DWORD nSeconds, std::int64_t nNowMs);
std::int64_t unixFromTimeDate(const TIMEDATE& td);

// Design notes. A view selects documents whose Form item is one of vForms
// (empty: every document), sorts them by vSort (item names; a leading "-"
// sorts that item descending; ties by note id) and carries vSummary as the
// summary items of its entries.
struct ViewDesign {
  std::string sTitle;  // "Title" or "Title|alias"
  std::vector<std::string> vForms;
  std::vector<std::string> vSort;
  std::vector<std::string> vSummary;
};
struct AgentDesign {
  std::string sTitle;
  WORD nTrigger = AGENT_TRIGGER_SCHEDULED;
  bool bEnabled = true;
  std::string sImplementation;  // the registered implementation it runs
};
STATUS createView(INotesApi& api, DBHANDLE hDb, const ViewDesign& design, NOTEID* pNoteId);
STATUS createAgent(INotesApi& api, DBHANDLE hDb, const AgentDesign& design, NOTEID* pNoteId);
// Reads an agent's design note.
STATUS readAgent(INotesApi& api, DBHANDLE hDb, NOTEID noteId, AgentDesign* pDesign);

}  // namespace notes
