// Reading a transcript part or a file-transfer log back into its records,
// every name and text byte for byte as the plug-in received it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace logformat {

struct LogRecord {
  enum class Kind { Joined, Left, Message, Image, FileTransfer };
  Kind eKind = Kind::Message;
  std::string sDate;  // "%Y%m%dT%H%M%S" as written; empty for an image
  // Joined, Left: the entity; Message, FileTransfer: the sender.
  std::string sFrom;
  // Message, FileTransfer: the receiver ("All" for everybody).
  std::string sTo;
  std::string sText;        // Message: the body
  std::string sEntity;      // Joined, Left: the entity's type name
  std::string sScope;       // Joined with a scope: the scope's id
  std::string sScopeType;   // and its type name
  std::string sFile;        // Image: the image file's name; FileTransfer: the file's name
  std::string sCopyPath;    // FileTransfer: the path of the copy
  std::uint64_t nSize = 0;  // Image, FileTransfer: the bytes
};

struct TranscriptDocument {
  std::string sGuid;
  int nPart = -1;
  bool bHasCompletion = false;  // the ibm:log line is there
  bool bComplete = false;       // and says "true"
  bool bFileTransfer = false;
  std::string sSession;  // the file-transfer log's session number
  std::vector<LogRecord> vRecords;
};

// Reads a clear (decrypted) part or file-transfer log. Names and texts come
// back byte for byte, also bytes that are not UTF-8 or not allowed in XML
// (control characters): the file is parsed with libxml2 in recovering mode
// with huge texts allowed after every such byte has been carried over in a
// form the parser keeps, and put back afterwards. Line ends written as
// CR LF inside values read back as LF. False, with SERROR, when the bytes
// are not a log document with a GUID and a part number.
bool readTranscript(const std::string& sXml, TranscriptDocument& doc, std::string& sError);

// The length of the part of an unfinished (active) file that holds its head
// and whole records only: what a crash left is cut there. 0 when even the
// head (ibm:file, and ibm:crypto when present) is not whole.
std::size_t wholeRecordsLength(const std::string& sXml);

// An unfinished file made readable: its whole records followed by the
// completion lines of an incomplete part. Empty when the head is not whole.
std::string closeUnfinished(const std::string& sXml);

}  // namespace logformat
