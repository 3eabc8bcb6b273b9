// What administrators and auditors ask of the log archive: searching chats
// and transfers, one chat as a transcript, exports in the forms e-discovery
// tools take in, and the proof that attached source files are unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ArchiveDocument.h"
#include "notes/NotesApi.h"

namespace logarchive {

struct SearchOptions {
  std::string sText;   // words every hit's message holds (full-text index); empty: any
  std::string sUser;   // a participant matching this pattern ("*" any run, case ignored)
  std::string sSince;  // "%Y%m%dT%H%M%S" bounds of the start time, inclusive; empty: open
  std::string sUntil;
  std::size_t nLimit = 0;  // 0: every hit
};

struct SearchHit {
  notes::NOTEID noteId = 0;
  bool bTransfer = false;
  std::string sGuid, sStarted;
  std::vector<std::string> vParticipants;
  std::string sFileName;  // transfers
  // With a text: the matching message, the words marked with kMarkStart
  // and kMarkEnd, and who sent it when.
  std::string sMatch, sMatchFrom, sMatchDate;
};

inline constexpr const char* kMarkStart = ">>";
inline constexpr const char* kMarkEnd = "<<";

// Parses "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM:SS" into a stamp; a date alone
// stands for its first second (bEnd clear) or its last (bEnd set). False
// for anything else.
bool parseDateOption(const std::string& sText, bool bEnd, std::string* pStamp);

// Case-insensitive match with "*" as the only wildcard.
bool matchNamePattern(const std::string& sName, const std::string& sPattern);

// Hits newest first. False with SERROR when the search cannot run (a text
// search needs the full-text index).
bool search(notes::INotesApi& api, notes::DBHANDLE hDb, const SearchOptions& options, std::vector<SearchHit>* pHits,
            std::string* pError);

// The note of a chat or transfer by its GUID; 0 when there is none.
notes::NOTEID findByGuid(notes::INotesApi& api, notes::DBHANDLE hDb, const std::string& sGuid);

// A chat (or transfer) as a readable transcript.
std::string transcriptText(notes::INotesApi& api, notes::NOTEHANDLE hNote);

// One document as JSON (names and texts that are not UTF-8 as
// {"base64": ...}); as one RFC 5322 message with the transcript as body and
// the images and transferred files attached.
std::string exportJson(notes::INotesApi& api, notes::NOTEHANDLE hNote);
std::string exportEml(notes::INotesApi& api, notes::NOTEHANDLE hNote);

// One attached source file that no longer matches its recorded digest.
struct VerifyProblem {
  std::string sGuid, sFile;
  bool bMissing = false;
};
struct VerifyResult {
  int nDocuments = 0;
  int nFiles = 0;
  std::vector<VerifyProblem> vProblems;
};
VerifyResult verifyArchive(notes::INotesApi& api, notes::DBHANDLE hDb);

}  // namespace logarchive
