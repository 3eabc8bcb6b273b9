// The Notes C API's types, constants and statuses, as the stand-in runtime
// and every caller share them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace notes {

using STATUS = std::uint16_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using BYTE = std::uint8_t;
using DHANDLE = std::uint32_t;      // memory handle
using DBHANDLE = std::uint32_t;     // open database
using HCOLLECTION = std::uint16_t;  // open view
using NOTEID = std::uint32_t;
using NOTEHANDLE = std::uint32_t;  // open note
using MQHANDLE = std::uint32_t;
using HAGENT = std::uint32_t;
using HAGENTCTX = std::uint32_t;
using HMODULE = void*;
constexpr DHANDLE NULLHANDLE = 0;

// 8-byte time stamp: Innards[0] hundredths of a second since midnight UTC,
// Innards[1] the Julian day number. Ordered by (Innards[1], Innards[0]).
struct TIMEDATE {
  DWORD Innards[2];
};
static_assert(sizeof(TIMEDATE) == 8);

// Replica information, 20 bytes: the replica ID (two 32-bit words), flags,
// cut-off interval (days) and cut-off date.
struct DBREPLICAINFO {
  TIMEDATE ID;
  WORD Flags;
  WORD CutoffInterval;
  TIMEDATE Cutoff;
};
static_assert(sizeof(DBREPLICAINFO) == 20);

// Position in a view. Tumbler[0] is the 1-based index of the next entry to
// read (0 counts as the first); NIFReadEntries moves it past what it returned.
struct COLLECTIONPOSITION {
  WORD Level;
  BYTE MinLevel;
  BYTE MaxLevel;
  DWORD Tumbler[32];
};

#pragma pack(push, 1)
// Names list header (14 bytes), followed by NumNames NUL-terminated names.
struct NAMES_LIST {
  WORD NumNames;
  BYTE License[8];
  DWORD Authenticated;
};
// Text list: ListEntries, then ListEntries 16-bit lengths, then the texts
// (no NULs). A list "with data type prefix" is led by the type word 0x0501.
struct LIST {
  WORD ListEntries;
};
// Summary buffer of one view entry: Length is the size of the whole table in
// bytes (this header included); Items ITEM headers follow, then each item's
// name and value (the value led by its 16-bit type) in the same order.
struct ITEM_TABLE {
  WORD Length;
  WORD Items;
};
struct ITEM {
  WORD NameLength;
  WORD ValueLength;  // includes the 2-byte type word
};
#pragma pack(pop)
static_assert(sizeof(NAMES_LIST) == 14);

// Item types.
constexpr WORD TYPE_NUMBER = 0x0300;     // 8-byte double
constexpr WORD TYPE_TIME = 0x0400;       // TIMEDATE
constexpr WORD TYPE_TEXT = 0x0500;       // bytes, no NUL
constexpr WORD TYPE_TEXT_LIST = 0x0501;  // LIST

// Note classes.
constexpr WORD NOTE_CLASS_DOCUMENT = 0x0001;
constexpr WORD NOTE_CLASS_VIEW = 0x0008;
constexpr WORD NOTE_CLASS_FILTER = 0x0200;  // agents
constexpr WORD NOTE_CLASS_ALL = 0x7FFF;
constexpr WORD NOTE_CLASS_ALLNONDATA = 0x7FFE;

// View reading.
constexpr WORD NAVIGATE_CURRENT = 0;
constexpr WORD NAVIGATE_NEXT = 1;
constexpr DWORD READ_MASK_NOTEID = 0x00000001;
constexpr DWORD READ_MASK_SUMMARY = 0x00000002;
constexpr DWORD MAXDWORD = 0xFFFFFFFF;
constexpr WORD SIGNAL_MORE_TO_DO = 0x0020;
constexpr WORD OPEN_NOUPDATE = 0;

// Full-text index.
constexpr WORD FT_INDEX_REINDEX = 0x0002;
struct FT_INDEX_STATS {
  DWORD DocsAdded;    // documents indexed for the first time
  DWORD DocsUpdated;  // documents indexed again after a change
  DWORD DocsDeleted;  // documents whose entries were dropped
  DWORD BytesIndexed;
};
// Around each matching word in FT_MATCH::sText.
inline constexpr char FT_MARK_START = '\x02';
inline constexpr char FT_MARK_END = '\x03';

// Statistics.
constexpr WORD ST_UPDATE_REPLACE = 1;
constexpr WORD ST_UPDATE_ADD = 2;
constexpr WORD VT_LONG = 0;
constexpr WORD VT_TEXT = 1;
constexpr WORD VT_TIMEDATE = 2;
constexpr WORD VT_NUMBER = 3;  // double

// Agent triggers as the Domino objects report them.
constexpr WORD AGENT_TRIGGER_NONE = 0;
constexpr WORD AGENT_TRIGGER_SCHEDULED = 1;
constexpr WORD AGENT_TRIGGER_MANUAL = 3;

// Statuses. The top two bits are flags; texts are looked up with them
// cleared (OSLoadString, statusText).
constexpr STATUS NOERROR = 0;
constexpr STATUS ERR_MASK = 0x3FFF;
constexpr STATUS ERR_NOT_INITIALIZED = 0x0101;
constexpr STATUS ERR_NO_NOTES_INI = 0x0102;
constexpr STATUS ERR_NOEXIST = 0x0103;
constexpr STATUS ERR_INVALID_HANDLE = 0x0106;
constexpr STATUS ERR_MEMORY = 0x0107;
constexpr STATUS ERR_EXISTS = 0x0108;
constexpr STATUS ERR_NOT_NSF = 0x0111;
constexpr STATUS ERR_LOCKED = 0x0112;
constexpr STATUS ERR_DB_IO = 0x0113;
constexpr STATUS ERR_BAD_ARGUMENT = 0x0114;
constexpr STATUS ERR_NOT_FOUND = 0x0115;         // design note, note or entry not found
constexpr STATUS ERR_ITEM_NOT_FOUND = 0x0207;    // also the rule store's missing or mistyped field
constexpr STATUS ERR_WRONG_TYPE = 0x0208;
constexpr STATUS ERR_LIST_INDEX = 0x0209;
constexpr STATUS ERR_AGENT_NO_WORK = 0x0227;     // an agent run with nothing to do: success
constexpr STATUS ERR_AGENT_NO_IMPL = 0x0228;
constexpr STATUS ERR_AGENT_FAILED = 0x0229;
constexpr STATUS ERR_AGENT_TIME_LIMIT = 0x022A;  // the run outlived AgentRunTimeLimit
constexpr STATUS ERR_AGENT_BUSY = 0x022B;        // an earlier run that outlived its limit still runs
constexpr STATUS ERR_SUMMARY_TOO_LARGE = 0x0230;  // a save whose summary data would not fit a view entry
constexpr STATUS ERR_NAMES_TOO_DEEP = 0x0301;
constexpr STATUS ERR_NAMES_TOO_MANY = 0x0302;
constexpr STATUS ERR_BUFFER_TOO_SMALL = 0x0303;
constexpr STATUS ERR_DUPLICATE_MQ = 0x0461;
constexpr STATUS ERR_NOSUCH_MQ = 0x0462;
constexpr STATUS ERR_MQ_QUIT = 0x0463;
constexpr STATUS ERR_MQ_EMPTY = 0x0464;
constexpr STATUS ERR_MQ_FULL = 0x0465;
constexpr STATUS ERR_MQ_TOO_BIG = 0x0466;
constexpr STATUS ERR_MQ_SYSTEM = 0x0467;
constexpr STATUS ERR_MQ_TIMEOUT = 0x0468;
constexpr STATUS ERR_STATS = 0x0501;
constexpr STATUS ERR_FT_NOT_INDEXED = 0x0510;
constexpr STATUS ERR_FT_QUERY = 0x0511;
constexpr STATUS ERR_INI_WRITE = 0x0502;
constexpr STATUS ERR_CONSOLE = 0x0503;
constexpr STATUS ERR_INVALID_ALLOW_DENY = 0x3D42;  // the rule store's own

// Largest message a task queue carries.
constexpr WORD MQ_MAX_MSGSIZE = 256;
// Messages a queue created with quota 0 holds.
constexpr WORD MQ_DEFAULT_CAPACITY = 1000;

// An agent run that takes longer than notes.ini AgentRunTimeLimit seconds
// (default below) fails with ERR_AGENT_TIME_LIMIT.
constexpr DWORD kDefaultAgentRunTimeLimit = 600;

// The state of one caller's elapsed-time check, kept by the caller so that
// two checks of the same length never share a timer.
struct AddInTimer {
  std::int64_t nLastMs = -1;  // runtime's monotonic milliseconds of the last true answer; -1 not started
};

}  // namespace notes

