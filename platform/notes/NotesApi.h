// The Notes C API as the system uses it, and the stand-in Domino runtime
// behind it.
//
// One abstract interface (INotesApi) with one operation per call the plug-in,
// the server task and the installer make, Notes-shaped: 16-bit statuses (0 =
// success), handles, summary buffers led by their 16-bit length, text lists
// with 16-bit counts, names lists with a 14-byte header and 8-byte time
// stamps. Code under test takes an INotesApi& so a fake can stand in; the
// real, process-wide runtime is notesApi().
//
// The real runtime keeps each .nsf/.ntf database in one SQLite file (WAL),
// finds notes.ini through NOTES_INI or in the working directory at NotesInit,
// and resolves relative database paths in notes.ini's Directory= (the data
// folder). Everything the stand-in server shares between processes lives in
// the data folder: statistics, status lines and requests for the supervising
// server (server.db), the console log (console.log), the record of agent
// runs (agentruns.log), the task queues (.mq/) and the supervisor's lock
// (.server.lock). A task queue is a folder of message files with its
// creator's lock beside it, so two stand-in servers never share a queue, a
// queue holds as many messages as its quota (not the kernel's ten of a
// POSIX queue), and a queue left behind by a crashed creator is gone for
// senders and replaced by the next creator.
//
// Memory handed out in a handle (view entry batches, names lists, text
// lists) belongs to the caller, who locks it for a pointer and frees it with
// OSMemFree. Notes-shaped results are in host byte order.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "notes/NotesTypes.h"

namespace notes {

// One item that matched a full-text search.
struct FT_MATCH {
  NOTEID noteId = 0;
  std::string sItem;
  std::string sText;  // the item's indexed text, matching words marked
};

// The Notes C API operations. Every operation is safe to call from several
// threads; handles are process-wide.
class INotesApi {
 public:
  virtual ~INotesApi() = default;

  // --- runtime ---
  // Starts the runtime (counted: every successful call needs one NotesTerm).
  // Finds notes.ini through NOTES_INI or in the working directory and reads
  // Directory= from it. ERR_NO_NOTES_INI when there is none.
  virtual STATUS NotesInitExtended(int argc, char** argv) = 0;
  virtual STATUS NotesInit() = 0;
  // Stops the runtime when the last start is undone; open handles of this
  // process are closed then.
  virtual void NotesTerm() = 0;
  // The text of STATUS (flag bits ignored) into BUFFER, NUL-terminated and
  // cut to LEN-1 characters. Returns the text's length, 0 for a status
  // without a text.
  virtual WORD OSLoadString(HMODULE hModule, STATUS status, char* pBuffer, WORD nLen) = 0;

  // --- databases ---
  // Opens a database file; a relative PATH resolves in the data folder.
  // ERR_NOEXIST (no file), ERR_NOT_NSF (not a database), ERR_LOCKED.
  virtual STATUS NSFDbOpen(const char* pPath, DBHANDLE* phDb) = 0;
  virtual STATUS NSFDbClose(DBHANDLE hDb) = 0;
  // Creates an empty database file with a new replica ID. ERR_EXISTS when the
  // file is there already.
  virtual STATUS NSFDbCreate(const char* pPath, const char* pTitle) = 0;
  // Creates PATH from the template TEMPLATE: its design notes are copied and,
  // with bInherit, the new database remembers the template's name.
  virtual STATUS NSFDbCreateFromTemplate(const char* pTemplatePath, const char* pPath, bool bInherit) = 0;
  // The database's title.
  virtual STATUS NSFDbTitleGet(DBHANDLE hDb, std::string* pTitle) = 0;
  virtual STATUS NSFDbTitleSet(DBHANDLE hDb, const char* pTitle) = 0;
  // The path as given to NSFDbOpen (canonical) and the absolute file path.
  virtual STATUS NSFDbPathGet(DBHANDLE hDb, std::string* pCanonical, std::string* pExpanded) = 0;
  // Data-modified time (moves with every note change) and the time of the
  // last design change.
  virtual STATUS NSFDbModifiedTime(DBHANDLE hDb, TIMEDATE* pDataModified, TIMEDATE* pNonDataModified) = 0;
  virtual STATUS NSFDbReplicaInfoGet(DBHANDLE hDb, DBREPLICAINFO* pInfo) = 0;
  virtual STATUS NSFDbReplicaInfoSet(DBHANDLE hDb, const DBREPLICAINFO* pInfo) = 0;
  // Signs the notes of the classes in nNoteClassMask with the server's ID.
  virtual STATUS NSFDbSign(DBHANDLE hDb, WORD nNoteClassMask) = 0;
  // Replaces the design notes of hDb by copies of hTemplateDb's.
  virtual STATUS DesignReplace(DBHANDLE hTemplateDb, DBHANDLE hDb, DWORD dwFlags, DWORD dwFlags2, void* pReserved1,
                               void* pReserved2) = 0;
  // Note ids of the notes of the given classes, in note id order.
  virtual STATUS NSFDbGetNoteIds(DBHANDLE hDb, WORD nNoteClassMask, std::vector<NOTEID>* pIds) = 0;

  // --- notes and items ---
  virtual STATUS NSFNoteCreate(DBHANDLE hDb, NOTEHANDLE* phNote) = 0;
  // ERR_NOT_FOUND for an unknown or deleted note.
  virtual STATUS NSFNoteOpen(DBHANDLE hDb, NOTEID noteId, WORD nFlags, NOTEHANDLE* phNote) = 0;
  // Stores the note (a new note gets its id here) and moves the database's
  // data time and the last-modified time of every view that shows or showed
  // it.
  virtual STATUS NSFNoteUpdate(NOTEHANDLE hNote, WORD nFlags) = 0;
  virtual STATUS NSFNoteClose(NOTEHANDLE hNote) = 0;
  virtual STATUS NSFNoteDelete(DBHANDLE hDb, NOTEID noteId, WORD nFlags) = 0;
  // Note id (0 before the first update) and class of an open note.
  virtual STATUS NSFNoteGetInfo(NOTEHANDLE hNote, NOTEID* pNoteId, WORD* pNoteClass) = 0;
  virtual STATUS NSFNoteSetClass(NOTEHANDLE hNote, WORD nNoteClass) = 0;
  // Sets an item to a raw value of TYPE (value bytes without the type word),
  // replacing an item of the same name (case ignored).
  virtual STATUS NSFItemSetValue(NOTEHANDLE hNote, const char* pName, WORD nType, const void* pValue,
                                 DWORD nLen) = 0;
  // The raw value and type of an item. ERR_ITEM_NOT_FOUND when absent.
  virtual STATUS NSFItemGetValue(NOTEHANDLE hNote, const char* pName, WORD* pType, std::string* pValue) = 0;
  virtual STATUS NSFItemDelete(NOTEHANDLE hNote, const char* pName) = 0;
  virtual STATUS NSFItemNames(NOTEHANDLE hNote, std::vector<std::string>* pNames) = 0;

  // --- attachments ---
  // Attaches the bytes of the file at pPathName to the open note under
  // pOriginalName (its name in the note), replacing an attachment of that
  // name. The bytes are read now and stored with the note by its next
  // NSFNoteUpdate, in the same transaction. ERR_NOEXIST when the file
  // cannot be read.
  virtual STATUS NSFNoteAttachFile(NOTEHANDLE hNote, const char* pPathName, const char* pOriginalName) = 0;
  // Removes an attachment (at the next NSFNoteUpdate). ERR_NOT_FOUND.
  virtual STATUS NSFNoteDetachFile(NOTEHANDLE hNote, const char* pOriginalName) = 0;
  // The names of the note's attachments, sorted.
  virtual STATUS NSFNoteAttachmentNames(NOTEHANDLE hNote, std::vector<std::string>* pNames) = 0;
  // The bytes of one attachment. ERR_NOT_FOUND.
  virtual STATUS NSFNoteReadAttachment(NOTEHANDLE hNote, const char* pOriginalName, std::string* pData) = 0;

  // --- full-text index ---
  // Creates or brings up to date the database's full-text index: every text
  // item of every document whose name does not begin with "$" (a text list
  // as one text, entries separated by line feeds). FT_INDEX_REINDEX builds
  // it anew. Only documents changed since the last update are read.
  virtual STATUS FTIndex(DBHANDLE hDb, WORD nOptions, FT_INDEX_STATS* pStats) = 0;
  // Removes the index. NOERROR also when there was none.
  virtual STATUS FTDeleteIndex(DBHANDLE hDb) = 0;
  // Searches the index: QUERY is words (a word in double quotes may hold
  // blanks, a phrase); an item matches when it holds every one of them,
  // case and accents ignored. At most nLimit matches (0: all), most
  // recently indexed first; each names the note and item, and its text with
  // every matching word between FT_MARK_START and FT_MARK_END.
  // ERR_FT_NOT_INDEXED without an index, ERR_FT_QUERY for a query without
  // words.
  virtual STATUS FTSearch(DBHANDLE hDb, const char* pQuery, DWORD nLimit, std::vector<FT_MATCH>* pMatches) = 0;

  // --- design and views ---
  // Finds a design note by title or alias ("Title|alias"), case ignored, of
  // class 8 (views) or 0x200 (agents). The flags pattern ("-G40n^" for
  // views) is accepted and needs no further check here. ERR_NOT_FOUND.
  virtual STATUS NIFFindDesignNoteExt(DBHANDLE hDb, const char* pName, WORD nNoteClass, const char* pFlagsPattern,
                                      NOTEID* pNoteId) = 0;
  // Opens a view; the index is built at once. hViewDb and hDataDb name the
  // same database here.
  virtual STATUS NIFOpenCollection(DBHANDLE hViewDb, DBHANDLE hDataDb, NOTEID viewNoteId, WORD nFlags,
                                   HCOLLECTION* phCollection) = 0;
  // Brings the index up to date with the documents.
  virtual STATUS NIFUpdateCollection(HCOLLECTION hCollection) = 0;
  virtual STATUS NIFCloseCollection(HCOLLECTION hCollection) = 0;
  // Reads entries from pPos after skipping nSkipCount of them (navigators:
  // NAVIGATE_NEXT or NAVIGATE_CURRENT, both read forward), at most
  // nReturnCount and as many as fit the batch limit (at least one);
  // *phBuffer receives, per entry, the 4-byte note id (READ_MASK_NOTEID)
  // followed by its ITEM_TABLE (READ_MASK_SUMMARY). pPos moves past the
  // last entry returned; *pSignalFlags has SIGNAL_MORE_TO_DO when the limit
  // stopped the batch before the end. No entries: *phBuffer is NULLHANDLE.
  // The caller frees the buffer.
  virtual STATUS NIFReadEntries(HCOLLECTION hCollection, COLLECTIONPOSITION* pPos, WORD nSkipNavigator,
                                DWORD nSkipCount, WORD nReturnNavigator, DWORD nReturnCount, DWORD nReturnMask,
                                DHANDLE* phBuffer, WORD* pBufferLength, DWORD* pSkipped, DWORD* pReturned,
                                WORD* pSignalFlags) = 0;
  // Last time a note shown (or formerly shown) by the view changed, or the
  // view's design did.
  virtual STATUS NIFGetLastModifiedTime(HCOLLECTION hCollection, TIMEDATE* pTime) = 0;
  // Finds ITEMNAME in an ITEM_TABLE (pSummary points at its Length word).
  // *ppValue points past the type word; *pLen excludes it.
  virtual bool NSFLocateSummaryValue(const void* pSummary, const char* pName, const char** ppValue, WORD* pLen,
                                     WORD* pType) = 0;

  // --- memory ---
  virtual STATUS OSMemAlloc(DWORD nSize, DHANDLE* phMem) = 0;
  // nullptr for an unknown handle.
  virtual void* OSLockObject(DHANDLE hMem) = 0;
  virtual void OSUnlockObject(DHANDLE hMem) = 0;
  virtual STATUS OSMemFree(DHANDLE hMem) = 0;
  virtual DWORD OSMemGetSize(DHANDLE hMem) = 0;

  // --- text lists ---
  // A one-entry list (no type prefix) holding TEXT, in a new handle.
  virtual STATUS ListFromText(const char* pText, WORD nLen, DHANDLE* phList, WORD* pListSize) = 0;
  // A copy of LIST (no type prefix) in a new handle.
  virtual STATUS ListCopy(const void* pList, DHANDLE* phList, WORD* pListSize) = 0;
  virtual WORD ListGetNumEntries(const void* pList, bool bPrefixDataType) = 0;
  // Entry nEntry (0-based): pointer into the list and its length, no NUL.
  // ERR_LIST_INDEX past the end.
  virtual STATUS ListGetText(const void* pList, bool bPrefixDataType, WORD nEntry, char** ppText, WORD* pLen) = 0;

  // --- names ---
  // The names under which the directory (names.nsf, or notes.ini names=)
  // knows USER ("/"-separated, canonical or abbreviated): its canonical
  // name, its other full names, the hierarchical wildcards (*/OU=../O=..,
  // */O=.., *) and every group containing it directly or through nested
  // groups (each once; cycles end there). ERR_NAMES_TOO_DEEP when nesting
  // goes beyond kMaxGroupDepth. The handle holds a NAMES_LIST.
  virtual STATUS NSFBuildNamesList(const char* pUserName, DWORD nFlags, DHANDLE* phNamesList) = 0;
  // CN=A/OU=B/O=C -> A/B/C; other names unchanged. ERR_BUFFER_TOO_SMALL.
  virtual STATUS DNAbbreviate(DWORD nFlags, const char* pTemplate, const char* pName, char* pBuffer, WORD nBufLen,
                              WORD* pRetLen) = 0;

  // --- time ---
  virtual void OSCurrentTIMEDATE(TIMEDATE* pTime) = 0;
  // -1, 0 or 1.
  virtual int TimeDateCompare(const TIMEDATE* pT1, const TIMEDATE* pT2) = 0;
  // T1 - T2 in whole seconds.
  virtual std::int32_t TimeDateDifference(const TIMEDATE* pT1, const TIMEDATE* pT2) = 0;
  // "YYYY-MM-DD HH:MM:SS.hh" (UTC) into BUFFER (80 is enough).
  virtual STATUS ConvertTIMEDATEToText(const TIMEDATE* pTime, char* pBuffer, WORD nBufLen, WORD* pRetLen) = 0;

  // --- server task ---
  // The task's module and the default status line the server made for it.
  virtual void AddInQueryDefaults(HMODULE* phModule, DHANDLE* phStatusLine) = 0;
  virtual DHANDLE AddInCreateStatusLine(const char* pTaskName) = 0;
  virtual void AddInDeleteStatusLine(DHANDLE hStatusLine) = 0;
  virtual void AddInSetDefaults(HMODULE hModule, DHANDLE hStatusLine) = 0;
  // Shows TEXT on the default status line (visible to "show tasks").
  virtual void AddInSetStatusText(const char* pText) = 0;
  // One time-stamped line on the console and in the log file: the formatted
  // pattern, followed by the text of STATUS when it is not 0.
  virtual void AddInLogMessageTextV(const char* pPattern, STATUS status, va_list args) = 0;
  virtual void AddInLogErrorTextV(const char* pPattern, STATUS status, va_list args) = 0;
  // Non-zero once a termination signal came or a quit is pending on a queue
  // this process created.
  virtual bool AddInShouldTerminate() = 0;
  // True when N seconds have passed since the last true answer for
  // *pTimer (the first call with a new timer starts it and answers false).
  // Each timer keeps its own time, whatever N the other timers use.
  virtual bool AddInSecondsHaveElapsed(DWORD nSeconds, AddInTimer* pTimer) = 0;

  // --- message queues ---
  // Creates the queue NAME holding up to nQuota messages (0: up to
  // MQ_DEFAULT_CAPACITY). ERR_DUPLICATE_MQ when a live process already
  // created NAME.
  virtual STATUS MQCreate(const char* pName, WORD nQuota, DWORD nOptions) = 0;
  // ERR_NOSUCH_MQ when no live process created NAME.
  virtual STATUS MQOpen(const char* pName, DWORD nOptions, MQHANDLE* phQueue) = 0;
  // Closing the creator's handle removes the queue with what it still holds.
  virtual STATUS MQClose(MQHANDLE hQueue, DWORD nOptions) = 0;
  virtual bool MQIsQuitPending(MQHANDLE hQueue) = 0;
  virtual STATUS MQPutQuitMsg(MQHANDLE hQueue) = 0;
  // Adds a message; higher priorities are taken first, equal ones in the
  // order they came. ERR_MQ_FULL when the queue holds its quota,
  // ERR_MQ_TOO_BIG (more than MQ_MAX_MSGSIZE).
  virtual STATUS MQPut(MQHANDLE hQueue, WORD nPriority, const char* pBuffer, WORD nLen, DWORD nOptions) = 0;
  // Takes the next message (cut to nBufLen). ERR_MQ_EMPTY when there is
  // none (no waiting).
  virtual STATUS MQGet(MQHANDLE hQueue, char* pBuffer, WORD nBufLen, DWORD nOptions, DWORD nTimeout,
                       WORD* pRetLen) = 0;
  // Blocks (without taking anything) until the queue holds a message, a quit
  // is pending on it or the process was asked to terminate: NOERROR; or until
  // nTimeoutMs passed: ERR_MQ_TIMEOUT. The waiting costs no processor time.
  virtual STATUS MQWait(MQHANDLE hQueue, DWORD nTimeoutMs) = 0;

  // --- notes.ini ---
  // 0 when unset or not a number.
  virtual long OSGetEnvironmentLong(const char* pName) = 0;
  // False and an empty buffer when unset; the value is cut to nBufLen-1.
  virtual bool OSGetEnvironmentString(const char* pName, char* pBuffer, WORD nBufLen) = 0;
  // Rewrites notes.ini atomically (temporary file, rename), CR LF lines.
  virtual void OSSetEnvironmentInt(const char* pName, int nValue) = 0;
  virtual void OSSetEnvironmentVariable(const char* pName, const char* pValue) = 0;

  // --- statistics (shared by every process of the data folder) ---
  // nFlags ST_UPDATE_REPLACE or ST_UPDATE_ADD (VT_LONG only); pValue points
  // at a 32-bit number, a NUL-terminated text or a TIMEDATE.
  virtual STATUS StatUpdate(const char* pFacility, const char* pStatName, WORD nFlags, WORD nValueType,
                            const void* pValue) = 0;
  virtual void StatDelete(const char* pFacility, const char* pStatName) = 0;
  // The value of one statistic as text (a number in decimal) and its type.
  // ERR_NOT_FOUND when it is not set.
  virtual STATUS StatQuery(const char* pFacility, const char* pStatName, WORD* pValueType, std::string* pValue) = 0;

  // --- agents ---
  virtual STATUS AgentOpen(DBHANDLE hDb, NOTEID agentNoteId, HAGENT* phAgent) = 0;
  virtual STATUS AgentCreateRunContext(HAGENT hAgent, void* pSelection, DWORD nFlags, HAGENTCTX* phContext) = 0;
  // Runs the registered implementation the agent names, in this process,
  // and returns its status (ERR_AGENT_NO_WORK counts as success for
  // callers). A run that outlives notes.ini AgentRunTimeLimit seconds
  // (kDefaultAgentRunTimeLimit when unset or not positive) is left behind
  // and answered with ERR_AGENT_TIME_LIMIT; until it ends, further runs of
  // that agent handle answer ERR_AGENT_BUSY at once.
  virtual STATUS AgentRun(HAGENT hAgent, HAGENTCTX hContext, DHANDLE hSelection, DWORD nFlags) = 0;
  virtual void AgentDestroyRunContext(HAGENTCTX hContext) = 0;
  virtual void AgentClose(HAGENT hAgent) = 0;

  // --- console of the stand-in server ---
  // Carries out one console command ("tell TASK TEXT", "restart task TASK",
  // "show stat PATTERN", "show tasks"; a leading "!" is accepted) and returns
  // the reply ("show stat": one "Facility.Name = value (type)" line per
  // statistic). ERR_CONSOLE with the reply text for a command it rejects;
  // the queue's status (ERR_MQ_FULL, ERR_NOSUCH_MQ) for a tell it could not
  // deliver.
  virtual STATUS NSFRemoteConsole(const char* pServer, const char* pCommand, std::string* pReply) = 0;
};

// Group nesting beyond this depth fails a names list.
constexpr int kMaxGroupDepth = 8;

// The process-wide real runtime.
INotesApi& notesApi();

}  // namespace notes
