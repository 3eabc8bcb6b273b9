// The documents of the log database: one per chat (form "Chat") and one per
// file transfer (form "FileTransfer"), as the import writes them and the
// archive tools read them.
//
// A chat keeps its records as items "Event.<n>", each a text list (kind,
// part, date, from, to, text, entity, scope, scope type, file, size,
// pieces), numbered in the order they were imported; readers order them by
// part, then by number, so a part that arrives late still takes its place.
// A text longer than one list entry holds continues in text items
// "Event.<n>.<piece>". Every imported source file is listed with its
// SHA-256 digest and whether the document holds it as an attachment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "notes/NotesApi.h"

namespace logarchive {

inline constexpr const char* kChatForm = "Chat";
inline constexpr const char* kTransferForm = "FileTransfer";
inline constexpr const char* kEventPrefix = "Event.";
inline constexpr const char* kGuidView = "($Guids)";
inline constexpr const char* kChatsView = "Chats";
inline constexpr const char* kTransfersView = "Transfers";

// Item names.
namespace item {
inline constexpr const char* kForm = "Form";
inline constexpr const char* kGuid = "GUID";
inline constexpr const char* kStarted = "Started";  // earliest record time, "%Y%m%dT%H%M%S"
inline constexpr const char* kEnded = "Ended";
inline constexpr const char* kParticipants = "Participants";
inline constexpr const char* kComplete = "Complete";    // "1" once every part up to the last is in
inline constexpr const char* kRecovered = "Recovered";  // "1": holds a part recovered from an unfinished file
inline constexpr const char* kParts = "Parts";          // part numbers held
inline constexpr const char* kRecoveredParts = "RecoveredParts";
inline constexpr const char* kLastPart = "LastPart";  // the number of the chat's last part, once known
inline constexpr const char* kEncrypted = "Encrypted";
inline constexpr const char* kNextEvent = "NextEvent";
inline constexpr const char* kSourceFiles = "SourceFiles";
inline constexpr const char* kSourceDigests = "SourceDigests";
inline constexpr const char* kSourceAttached = "SourceAttached";
// File transfers.
inline constexpr const char* kFrom = "From";
inline constexpr const char* kTo = "To";
inline constexpr const char* kFileName = "FileName";
inline constexpr const char* kFileSize = "FileSize";
inline constexpr const char* kSession = "Session";
inline constexpr const char* kCopyName = "CopyName";
inline constexpr const char* kCopyMissing = "CopyMissing";
}  // namespace item

struct ChatEvent {
  std::string sKind;  // "joined", "left", "message", "image"
  int nPart = 0;
  std::string sDate, sFrom, sTo, sText, sEntity, sScope, sScopeType, sFile;
  std::uint64_t nSize = 0;
  int nNumber = 0;  // its n in "Event.<n>"
  bool isDisclaimer() const { return sKind == "message" && sFrom == "Disclaimer" && sTo == "All"; }
};

struct SourceFile {
  std::string sName;
  std::string sDigest;  // SHA-256, lower-case hexadecimal
  bool bAttached = false;
};

// SHA-256 of DATA as 64 lower-case hexadecimal digits.
std::string sha256Hex(const std::string& sData);

// Reading and writing items of an open note.
std::string readText(notes::INotesApi& api, notes::NOTEHANDLE h, const char* pName);
std::vector<std::string> readList(notes::INotesApi& api, notes::NOTEHANDLE h, const char* pName);
notes::STATUS writeList(notes::INotesApi& api, notes::NOTEHANDLE h, const char* pName,
                        const std::vector<std::string>& v);

// Appends EVENT as the next "Event.<n>" of a chat note.
notes::STATUS appendEvent(notes::INotesApi& api, notes::NOTEHANDLE h, const ChatEvent& event);
// Removes every event of part nPart.
notes::STATUS removePartEvents(notes::INotesApi& api, notes::NOTEHANDLE h, int nPart);
// The chat's events in transcript order (by part, then as imported).
std::vector<ChatEvent> readEvents(notes::INotesApi& api, notes::NOTEHANDLE h);
// The event stored under ITEM ("Event.<n>" or one of its pieces), or false.
bool eventNumberOfItem(const std::string& sItem, int* pNumber);
// The entries of one event as they are stored (the full-text index sees
// them joined by line feeds): ENTRIES receives them, the text whole.
bool readEvent(notes::INotesApi& api, notes::NOTEHANDLE h, int nNumber, ChatEvent* pEvent,
               std::vector<std::string>* pEntries);

std::vector<SourceFile> readSources(notes::INotesApi& api, notes::NOTEHANDLE h);
notes::STATUS writeSources(notes::INotesApi& api, notes::NOTEHANDLE h, const std::vector<SourceFile>& v);

// One entry of a view: its note and the summary values asked for (a text
// list's entries joined by ", " where one text is wanted, and whole in
// vLists).
struct ViewEntry {
  notes::NOTEID noteId = 0;
  std::vector<std::string> vValues;
  std::vector<std::vector<std::string>> vLists;
};
// Every entry of the view, in the view's order. False when the view is
// missing or cannot be read.
bool readViewEntries(notes::INotesApi& api, notes::DBHANDLE hDb, const char* pView,
                     const std::vector<std::string>& vItems, std::vector<ViewEntry>* pEntries);

// "20261212T143000" -> "2026-12-12 14:30:00"; anything else unchanged.
std::string displayDate(const std::string& sStamp);

}  // namespace logarchive
