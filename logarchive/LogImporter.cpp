/*
 * Imports chat transcripts and file-transfer logs from the log folder into database documents
 * keyed by GUID. run lists the folder once, classifies each name and groups a chat's parts,
 * plain-text twin, images and active files into ChatFiles. It then imports each chat's parts in
 * part order, then the transfers, until the deadline. Each import checks the file's name and
 * SHA-256 digest against the SourceFile list stored on the document to skip repeats, verifies the
 * content against the name, builds and commits the document, and removes the imported files only
 * after the store succeeds. Unreadable files go to a quarantine folder with a .reason note;
 * passing failures leave the file for the next run.
 */
#include "LogImporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <set>

#include "ArchiveDocument.h"
#include "TranscriptDecrypt.h"
#include "TranscriptReader.h"
#include "XmlLogFormat.h"
#include "notes/NotesHelpers.h"

namespace logarchive {

using namespace notes;
namespace fs = std::filesystem;

namespace {

// Characters in the 8-4-4-4-12 GUID text, hyphens included.
constexpr std::size_t kGuidLength = 36;
constexpr const char* kPrefix = "prl5_";

// Kinds of log-folder entries. ActiveXml and ActiveText are unfinished files that can be recovered
// once stale, and run skips Other.
enum class FileKind { Single, Start, Part, Final, Transfer, Text, Image, ActiveXml, ActiveText, Other };

// Accepts only lowercase hex digits with hyphens at 8, 13, 18 and 23, so a name with an uppercase
// GUID becomes Other and run skips it.
bool isGuidText(std::string_view s) {
  if (s.size() != kGuidLength) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool bHyphen = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = s[i];
    if (bHyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// False on an empty string, so "_.gif" never reaches stoi.
bool allDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// What a file of the log folder is, from its name: "prl5_" GUID and a
// suffix. *pNumber receives the part number of "_partNNN" and the image
// number of "_N.ext".
FileKind classify(const std::string& sName, std::string* pGuid, int* pNumber) {
  *pNumber = -1;
  const std::size_t nPrefix = std::strlen(kPrefix);
  // Names shorter than the prefix plus a GUID, or with another prefix, are Other.
  if (sName.compare(0, nPrefix, kPrefix) != 0 || sName.size() < nPrefix + kGuidLength) return FileKind::Other;
  *pGuid = sName.substr(nPrefix, kGuidLength);
  if (!isGuidText(*pGuid)) return FileKind::Other;
  // Everything after the GUID decides the kind; "prl5_" + GUID + "_part007.xml" leaves
  // "_part007.xml".
  const std::string sRest = sName.substr(nPrefix + kGuidLength);
  if (sRest == "_single.xml") return FileKind::Single;
  if (sRest == "_start.xml") return FileKind::Start;
  if (sRest == "_final.xml") return FileKind::Final;
  if (sRest == "_file.xml") return FileKind::Transfer;
  if (sRest == ".txt") return FileKind::Text;
  if (sRest == ".active_xml") return FileKind::ActiveXml;
  if (sRest == ".active_txt") return FileKind::ActiveText;
  // The digits between "_part" and ".xml" must be 3 to 6 long. "_part007.xml" is part 7, while
  // "_part7.xml" falls through to the image test and ends as Other.
  if (sRest.size() > 9 && sRest.compare(0, 5, "_part") == 0 && sRest.compare(sRest.size() - 4, 4, ".xml") == 0) {
    const std::string sNumber = sRest.substr(5, sRest.size() - 9);
    if (sNumber.size() >= 3 && sNumber.size() <= 6 && allDigits(sNumber)) {
      *pNumber = std::stoi(sNumber);
      return FileKind::Part;
    }
  }
  // Takes "_N.ext" with at most 9 digits, so stoi cannot overflow an int; "_12.png" is image 12.
  // The extension is everything after the first dot, so "_1.png.bak" is Other.
  if (sRest.size() > 2 && sRest[0] == '_') {
    const std::size_t nDot = sRest.find('.');
    if (nDot != std::string::npos) {
      const std::string sNumber = sRest.substr(1, nDot - 1);
      const std::string sExt = sRest.substr(nDot + 1);
      if (sNumber.size() <= 9 && allDigits(sNumber) && (sExt == "gif" || sExt == "jpg" || sExt == "png" || sExt == "img")) {
        *pNumber = std::stoi(sNumber);
        return FileKind::Image;
      }
    }
  }
  return FileKind::Other;
}

// Returns the text after the last slash or backslash, or the whole path when it has neither.
std::string baseName(const std::string& sPath) {
  const std::size_t n = sPath.find_last_of("/\\");
  return n == std::string::npos ? sPath : sPath.substr(n + 1);
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// The attribute lets the compiler check the arguments against the format. vsnprintf cuts output
// longer than 2047 characters and still ends the buffer with a null.
std::string format(const char* pFormat, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pFormat, ...) {
  char aBuf[2048];
  va_list args;
  va_start(args, pFormat);
  std::vsnprintf(aBuf, sizeof aBuf, pFormat, args);
  va_end(args);
  return aBuf;
}

}  // namespace

// Strips trailing slashes but keeps a lone first character, then appends "-quarantine/". For
// example, "/data/logs/" gives "/data/logs-quarantine/" and "/" gives "/-quarantine/".
std::string quarantineFolderOf(const std::string& sLogFolder) {
  std::string s = sLogFolder;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s + "-quarantine/";
}

// One part file of a chat as listed in the folder; importChat sorts the files by order().
struct LogImporter::PartFile {
  std::string sName;
  FileKind eKind = FileKind::Other;
  int nNumber = -1;  // from the name; the final part's is read from the file
  // Start and single sort first (0), then numbered parts by number, then final and any other kind
  // at 1<<30, above any 6-digit part number.
  int order() const {
    switch (eKind) {
      case FileKind::Start:
      case FileKind::Single: return 0;
      case FileKind::Part: return nNumber;
      default: return 1 << 30;
    }
  }
};

// Everything run found for one chat GUID. A Stale flag is set when that active file has been
// unchanged for at least nRecoverAfterSeconds.
struct LogImporter::ChatFiles {
  std::vector<PartFile> vParts;
  std::string sText;  // the finished plain-text twin
  std::map<std::string, bool> mImages;  // name -> taken by a part of this run
  // Names of the unfinished active files, empty when none is present.
  std::string sActiveXml, sActiveText;
  bool bActiveXmlStale = false, bActiveTextStale = false;
};

// An open note with the source list read from it. vRemoveAfterCommit lists files that commit
// deletes once the note is stored, and bNew marks a note created by openDocument.
struct LogImporter::Document {
  NOTEHANDLE hNote = 0;
  NOTEID noteId = 0;
  bool bNew = false;
  std::vector<SourceFile> vSources;
  std::vector<std::string> vRemoveAfterCommit;  // paths
};

LogImporter::LogImporter(const ImportEnvironment& env, const ImportSettings& settings)
    : m_env(env), m_settings(settings) {}

// --- logging ---

void LogImporter::logError(const std::string& sText) {
  // Every error is counted and kept for mailErrors, even when the debug level keeps it out of the
  // server log.
  ++m_stats.nErrors;
  m_vErrors.push_back(sText);
  if (m_settings.eDebugLevel >= DebugLevel::Errors)
    AddInLogErrorText(*m_env.pApi, "%s Import error: %s", 0, kLogPrefix, sText.c_str());
}

// The enum grows with verbosity, so a message appears when the configured level is at least
// eLevel.
void LogImporter::logAt(DebugLevel eLevel, const std::string& sText) {
  if (m_settings.eDebugLevel >= eLevel) AddInLogMessageText(*m_env.pApi, "%s Import: %s", 0, kLogPrefix, sText.c_str());
}

// --- files ---

bool LogImporter::readSource(const std::string& sPath, std::string* pData) {
  // O_NOFOLLOW makes open fail on a symbolic link, so a link in the folder is never read through.
  const int nFd = ::open(sPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (nFd < 0) return false;
  struct stat st {};
  pData->clear();
  // The size only sizes the buffer; the loop reads until end of file either way.
  if (::fstat(nFd, &st) == 0 && st.st_size > 0) pData->reserve(static_cast<std::size_t>(st.st_size));
  char aBuf[65536];
  ssize_t n;
  while ((n = ::read(nFd, aBuf, sizeof aBuf)) > 0) pData->append(aBuf, static_cast<std::size_t>(n));
  ::close(nFd);
  // True only when the last read hit end of file; a failed read leaves n at -1.
  return n == 0;
}

bool LogImporter::readOrLeave(const std::string& sPath, std::string* pData) {
  if (readSource(sPath, pData)) return true;
  // A read failure may pass, so the file is not quarantined but left in place.
  logError(baseName(sPath) + " cannot be read: " + win::systemErrorText(errno) + "; it stays for the next run");
  return false;
}

// Reads the file only to hash it; the attachment itself is taken from the path. A repeated name
// replaces its old SourceFile entry, so the list keeps one digest per name. Any read failure
// returns ERR_NOEXIST.
STATUS LogImporter::attachSource(Document& doc, const std::string& sName, const std::string& sPath) {
  std::string sData;
  if (!readSource(sPath, &sData)) return ERR_NOEXIST;
  const STATUS s = m_env.pApi->NSFNoteAttachFile(doc.hNote, sPath.c_str(), sName.c_str());
  if (s != NOERROR) return s;
  // Drops an older entry of this name before the new digest is added.
  std::erase_if(doc.vSources, [&](const SourceFile& f) { return f.sName == sName; });
  doc.vSources.push_back(SourceFile{sName, sha256Hex(sData), true});
  doc.vRemoveAfterCommit.push_back(sPath);
  return NOERROR;
}

// Moves the file into the quarantine folder under a free name, appending .1 up to .999.
// symlink_status makes even a link that points nowhere count as taken.
void LogImporter::quarantine(const std::string& sPath, const std::string& sWhy) {
  const std::string sFolder = quarantineFolderOf(m_settings.sLogFolder);
  std::error_code ec;
  fs::create_directories(sFolder, ec);
  std::string sName = baseName(sPath);
  std::string sTarget = sFolder + sName;
  for (int i = 1; fs::exists(fs::symlink_status(sTarget, ec)) && i < 1000; ++i)
    sTarget = sFolder + sName + "." + std::to_string(i);
  int nErr = m_env.pFiles->rename(sPath, sTarget);
  // rename reports EXDEV across file systems; the copy then gets private file mode, and only a
  // successful copy removes the source.
  if (nErr == EXDEV) {
    nErr = m_env.pFiles->copyFile(sPath, sTarget, win::kPrivateFileMode);
    if (nErr == 0) nErr = m_env.pFiles->remove(sPath);
  }
  if (nErr != 0) {
    logError(format("%s cannot be read (%s) and cannot be moved to %s: %s; it stays where it is", sName.c_str(),
                    sWhy.c_str(), sFolder.c_str(), win::systemErrorText(nErr).c_str()));
    return;
  }
  // Syncs the folders at both ends so the move is durable before it is reported.
  m_env.pFiles->syncFolderOf(sTarget);
  m_env.pFiles->syncFolderOf(sPath);
  const std::string sNote = "Not imported: " + sWhy + "\n";
  const win::ConstBuffer piece{sNote.data(), sNote.size()};
  // The note is named after the chosen target, so numbered duplicates each get their own .reason
  // file.
  win::writeNewFile(*m_env.pFiles, sTarget + ".reason", &piece, 1, win::Existing::Replace);
  ++m_stats.nQuarantined;
  logError(format("%s cannot be read (%s); moved to %s", sName.c_str(), sWhy.c_str(), sTarget.c_str()));
}

// A file that is already gone counts as removed. A failure is only counted: the document already
// holds the file's digest, so the next run sees it as imported and removes it.
bool LogImporter::removeSource(const std::string& sPath) {
  const int nErr = m_env.pFiles->remove(sPath);
  if (nErr == 0 || nErr == ENOENT) return true;
  ++m_stats.nPendingDeletions;
  logError(format("%s is imported but cannot be removed: %s; the next run removes it", baseName(sPath).c_str(),
                  win::systemErrorText(nErr).c_str()));
  return false;
}

// --- documents ---

bool LogImporter::loadGuids() {
  // m_mGuids is filled once per LogImporter and then kept current by each commit, so later run
  // calls skip this scan.
  if (m_bGuidsLoaded) return true;
  std::vector<ViewEntry> vEntries;
  if (!readViewEntries(*m_env.pApi, m_env.hDb, kGuidView, {item::kGuid}, &vEntries)) {
    // A database without the view: every document is read once.
    std::vector<NOTEID> vIds;
    // If the note ids cannot be listed, the whole run fails.
    if (m_env.pApi->NSFDbGetNoteIds(m_env.hDb, NOTE_CLASS_DOCUMENT, &vIds) != NOERROR) return false;
    for (NOTEID id : vIds) {
      NOTEHANDLE h = 0;
      if (m_env.pApi->NSFNoteOpen(m_env.hDb, id, 0, &h) != NOERROR) continue;
      const std::string sGuid = readText(*m_env.pApi, h, item::kGuid);
      // Documents without a GUID are left out; for a repeated GUID the note read last wins.
      if (!sGuid.empty()) m_mGuids[sGuid] = id;
      m_env.pApi->NSFNoteClose(h);
    }
  } else {
    // vValues[0] is the GUID column, the only one requested.
    for (const ViewEntry& e : vEntries)
      if (!e.vValues[0].empty()) m_mGuids[e.vValues[0]] = e.noteId;
  }
  m_bGuidsLoaded = true;
  return true;
}

// Opens the note that m_mGuids maps sGuid to. With bCreate it can instead create one with its form
// and GUID set. A mapped note that no longer exists is dropped from the map and treated as absent.
// Any other open error is logged and returns false even with bCreate. Without bCreate, a missing
// document returns false without logging.
bool LogImporter::openDocument(const std::string& sGuid, bool bCreate, const char* pForm, Document* pDoc) {
  *pDoc = Document{};
  INotesApi& api = *m_env.pApi;
  auto it = m_mGuids.find(sGuid);
  STATUS s = NOERROR;
  if (it != m_mGuids.end()) {
    s = api.NSFNoteOpen(m_env.hDb, it->second, 0, &pDoc->hNote);
    if (s == NOERROR) {
      pDoc->noteId = it->second;
      pDoc->vSources = readSources(api, pDoc->hNote);
      return true;
    }
    if (s != ERR_NOT_FOUND) {
      logError(format("cannot open the document of chat %s: %s", sGuid.c_str(), statusText(api, s).c_str()));
      return false;
    }
    m_mGuids.erase(it);
  }
  if (!bCreate) return false;
  s = api.NSFNoteCreate(m_env.hDb, &pDoc->hNote);
  if (s == NOERROR) s = setText(api, pDoc->hNote, item::kForm, pForm);
  if (s == NOERROR) s = setText(api, pDoc->hNote, item::kGuid, sGuid);
  if (s != NOERROR) {
    logError(format("cannot create a document for %s: %s", sGuid.c_str(), statusText(api, s).c_str()));
    closeDocument(*pDoc);
    return false;
  }
  pDoc->bNew = true;
  return true;
}

// Zeroing the handle lets callers close a document more than once without closing the note twice.
void LogImporter::closeDocument(Document& doc) {
  if (doc.hNote) m_env.pApi->NSFNoteClose(doc.hNote);
  doc.hNote = 0;
}

// Writes the source list, stores the note and reads back its id, which a new note only gets when
// stored. Only then are the listed files removed. If storing fails every file stays, so the next
// run repeats the whole import. beforeCommit runs even when writing the source list failed.
bool LogImporter::commit(Document& doc, const std::string& sMainName) {
  INotesApi& api = *m_env.pApi;
  STATUS s = writeSources(api, doc.hNote, doc.vSources);
  if (hooks.beforeCommit) hooks.beforeCommit(sMainName);
  if (s == NOERROR) s = api.NSFNoteUpdate(doc.hNote, 0);
  if (s != NOERROR) {
    logError(format("%s: the document cannot be stored: %s; the files stay for the next run", sMainName.c_str(),
                    statusText(api, s).c_str()));
    return false;
  }
  api.NSFNoteGetInfo(doc.hNote, &doc.noteId, nullptr);
  ++m_stats.nDocuments;
  if (hooks.afterCommit) hooks.afterCommit(sMainName);
  // Removal failures are logged and counted but do not fail the commit.
  for (const std::string& sPath : doc.vRemoveAfterCommit) removeSource(sPath);
  return true;
}

// Decrypts an encrypted part with the machine's key container. *pRetry is
// set when the container itself cannot be used (the file is fine and stays
// for a later run); otherwise a failure means the file cannot be read.
bool LogImporter::decryptIfNeeded(const std::string& sData, std::string* pClear, std::string* pWhy, bool* pRetry) {
  *pRetry = false;
  // A part without the crypto marker is plain text and is copied unchanged.
  if (sData.find("<ibm:crypto ") == std::string::npos) {
    *pClear = sData;
    return true;
  }
  win::ICryptoProvider& crypto = *m_env.pCrypto;
  win::HCRYPTPROV hProv = 0;
  // The container is opened only to learn whether it can be used and then released;
  // decryptTranscript gets the provider, not this handle.
  if (!crypto.CryptAcquireContext(&hProv, logformat::kKeyContainer, win::MS_ENHANCED_PROV, win::PROV_RSA_FULL,
                                  win::CRYPT_MACHINE_KEYSET | win::CRYPT_SILENT)) {
    *pRetry = true;
    *pWhy = std::string("the key container '") + logformat::kKeyContainer + "' cannot be opened: " +
            win::ICryptoProvider::lastErrorText();
    return false;
  }
  crypto.CryptReleaseContext(hProv, 0);
  return logformat::decryptTranscript(sData, crypto, *pClear, *pWhy);
}

// --- the run ---

notes::STATUS LogImporter::run(std::chrono::steady_clock::time_point tDeadline) {
  // Statistics and errors start fresh each run, while m_mGuids and m_bGuidsLoaded carry over.
  m_tDeadline = tDeadline;
  m_stats = ImportStatistics{};
  m_vErrors.clear();
  // An unset folder is not an error; the run just reports no work.
  if (m_settings.sLogFolder.empty()) {
    logAt(DebugLevel::Debug, "no log folder is set (LogFileFolderPath); nothing to import");
    return ERR_AGENT_NO_WORK;
  }
  std::error_code ec;
  fs::directory_iterator it(m_settings.sLogFolder, ec);
  if (ec) {
    logError(format("cannot read the log folder %s: %s", m_settings.sLogFolder.c_str(), ec.message().c_str()));
    mailErrors();
    return ERR_AGENT_FAILED;
  }
  const std::time_t tNow = m_env.pClock->now();
  std::map<std::string, ChatFiles> mChats;
  std::vector<std::pair<std::string, std::string>> vTransfers;  // guid, name
  // The error_code overload keeps a listing error from throwing.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string sName = it->path().filename().string();
    std::string sGuid;
    int nNumber = -1;
    const FileKind eKind = classify(sName, &sGuid, &nNumber);
    if (eKind == FileKind::Other) continue;
    // Relies on sLogFolder ending with a slash, as ImportSettings::read makes it.
    const std::string sPath = m_settings.sLogFolder + sName;
    struct stat st {};
    // lstat does not follow links, so a link or folder with a log name is caught by the next test.
    // An entry that vanished since listing is skipped.
    if (::lstat(sPath.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode)) {
      // Active entries that are not regular files are skipped without quarantine.
      if (eKind != FileKind::ActiveXml && eKind != FileKind::ActiveText) quarantine(sPath, "not a regular file");
      continue;
    }
    // With 1440 minutes (86400 s), an active file last changed 90000 s ago is stale; a setting of
    // 0 never marks one stale.
    const bool bStale = m_settings.nRecoverAfterSeconds > 0 && tNow - st.st_mtime >= m_settings.nRecoverAfterSeconds;
    ChatFiles& chat = mChats[sGuid];
    switch (eKind) {
      case FileKind::Single:
      case FileKind::Start:
      case FileKind::Part:
      case FileKind::Final:
        // Only a numbered part keeps its name's number here. The other kinds get 0, and their part
        // numbers are checked against the file later.
        chat.vParts.push_back(PartFile{sName, eKind, eKind == FileKind::Part ? nNumber : 0});
        break;
      case FileKind::Transfer: vTransfers.emplace_back(sGuid, sName); break;
      case FileKind::Text: chat.sText = sName; break;
      case FileKind::Image: chat.mImages[sName] = false; break;
      case FileKind::ActiveXml:
        chat.sActiveXml = sName;
        chat.bActiveXmlStale = bStale;
        break;
      case FileKind::ActiveText:
        chat.sActiveText = sName;
        chat.bActiveTextStale = bStale;
        break;
      case FileKind::Other: break;
    }
  }
  for (const auto& [sGuid, chat] : mChats) {
    for (const PartFile& p : chat.vParts) {
      switch (p.eKind) {
        case FileKind::Single: ++m_stats.singles.nFound; break;
        case FileKind::Start: ++m_stats.starts.nFound; break;
        case FileKind::Part: ++m_stats.parts.nFound; break;
        // The default case counts final parts, the only other kind in vParts.
        default: ++m_stats.finals.nFound; break;
      }
    }
  }
  m_stats.transfers.nFound = static_cast<int>(vTransfers.size());

  // Work exists when there is a transfer, a part, a finished twin or a stale active XML, or when a
  // chat has images but no active XML.
  bool bWork = !vTransfers.empty();
  for (auto& [sGuid, chat] : mChats)
    bWork = bWork || !chat.vParts.empty() || !chat.sText.empty() || chat.bActiveXmlStale ||
            (chat.sActiveXml.empty() && !chat.mImages.empty());
  if (!bWork) {
    logAt(DebugLevel::Debug, "nothing to import in " + m_settings.sLogFolder);
    return ERR_AGENT_NO_WORK;
  }
  // The GUID map is loaded only once work is known, since without the view it reads every
  // document.
  if (!loadGuids()) {
    logError("cannot read the documents of the log database");
    mailErrors();
    return ERR_AGENT_FAILED;
  }
  // mChats is a std::map, so chats are imported in GUID order; transfers are sorted so they too go
  // by GUID, then name.
  for (auto& [sGuid, chat] : mChats) importChat(sGuid, chat);
  std::sort(vTransfers.begin(), vTransfers.end());
  for (const auto& [sGuid, sName] : vTransfers) {
    // Past the deadline each remaining file is only counted as skipped and stays for the next run.
    if (std::chrono::steady_clock::now() >= m_tDeadline) {
      ++m_stats.nSkipped;
      continue;
    }
    importTransfer(sGuid, sName);
  }
  // Syncing the log folder makes this run's removals durable; "." gives syncFolderOf a path whose
  // folder is the log folder itself.
  m_env.pFiles->syncFolderOf(m_settings.sLogFolder + ".");
  if (m_settings.bUpdateFullTextIndex) updateFullTextIndex();

  const int nImported = m_stats.singles.nImported + m_stats.starts.nImported + m_stats.parts.nImported +
                        m_stats.finals.nImported + m_stats.transfers.nImported;
  logAt(DebugLevel::Summary,
        format("%d of %d files imported (%d single, %d start, %d part, %d final, %d file-transfer logs), "
               "%d recovered, %d already imported, %d errors, %d quarantined, %d left for the next run",
               nImported,
               m_stats.singles.nFound + m_stats.starts.nFound + m_stats.parts.nFound + m_stats.finals.nFound +
                   m_stats.transfers.nFound,
               m_stats.singles.nImported, m_stats.starts.nImported, m_stats.parts.nImported, m_stats.finals.nImported,
               m_stats.transfers.nImported, m_stats.nRecovered, m_stats.nAlreadyImported, m_stats.nErrors,
               m_stats.nQuarantined, m_stats.nSkipped));
  mailErrors();
  // Any error logged during the run, including the full-text update, makes the run return failure.
  return m_stats.nErrors ? ERR_AGENT_FAILED : NOERROR;
}

// Imports the chat's parts in order, then a leftover twin, then removes leftover images the
// document already holds, and last recovers a stale active file. Each commit updates m_mGuids, so
// a later part of the same chat opens the document an earlier one created.
void LogImporter::importChat(const std::string& sGuid, ChatFiles& chat) {
  // Equal keys, such as two final parts, keep their listing order.
  std::stable_sort(chat.vParts.begin(), chat.vParts.end(),
                   [](const PartFile& a, const PartFile& b) { return a.order() < b.order(); });
  bool bEnded = false;
  for (const PartFile& part : chat.vParts) {
    // Parts past the deadline still pass through the loop only to be counted.
    if (std::chrono::steady_clock::now() >= m_tDeadline) {
      ++m_stats.nSkipped;
      continue;
    }
    if (importPart(sGuid, part, chat, false) &&
        (part.eKind == FileKind::Single || part.eKind == FileKind::Final))
      bEnded = true;
  }
  // The twin is also held back while an active XML exists for the chat.
  if (!chat.sText.empty() && chat.sActiveXml.empty() && std::chrono::steady_clock::now() < m_tDeadline) {
    // A twin its last part did not take along: the chat was logged in plain
    // text only, its last part came in an earlier run, or the twin stayed
    // behind when a run ended after its commit.
    importLooseText(sGuid, chat.sText, false);
  }
  (void)bEnded;
  // Images left behind by a run whose removals failed: the chat's document
  // holds them already.
  for (const auto& [sImage, bTaken] : chat.mImages) {
    // Images attached by a part during this run are marked taken.
    if (bTaken) continue;
    Document doc;
    // Without a document none of the images can be held, so the loop stops.
    if (!openDocument(sGuid, false, kChatForm, &doc)) break;
    std::string sData;
    const std::string sImagePath = m_settings.sLogFolder + sImage;
    // An image counts as held only when the document lists the same name with the same digest;
    // otherwise it stays in the folder.
    const bool bHeld = readSource(sImagePath, &sData) &&
                       std::any_of(doc.vSources.begin(), doc.vSources.end(), [&](const SourceFile& f) {
                         return f.sName == sImage && f.sDigest == sha256Hex(sData);
                       });
    closeDocument(doc);
    if (bHeld) {
      ++m_stats.nAlreadyImported;
      removeSource(sImagePath);
    }
  }
  // With an active XML present, importPart takes the stale active text along. The active text is
  // imported alone only when there is no active XML at all.
  if (chat.bActiveXmlStale && std::chrono::steady_clock::now() < m_tDeadline) {
    PartFile active{chat.sActiveXml, FileKind::ActiveXml, -1};
    // A recovered file counts in nRecovered instead of a per-kind count, since its kind is
    // ActiveXml.
    if (importPart(sGuid, active, chat, true)) ++m_stats.nRecovered;
  } else if (chat.sActiveXml.empty() && chat.bActiveTextStale) {
    importLooseText(sGuid, chat.sActiveText, true);
  }
}

// Imports one part into its chat's document and returns true when it is imported now or was
// imported already. bRecovered marks a stale active file that closeUnfinished makes readable.
bool LogImporter::importPart(const std::string& sGuid, const PartFile& part, ChatFiles& chat, bool bRecovered) {
  INotesApi& api = *m_env.pApi;
  const std::string sPath = m_settings.sLogFolder + part.sName;
  std::string sData;
  if (!readOrLeave(sPath, &sData)) return false;
  const std::string sDigest = sha256Hex(sData);
  Document doc;
  // The document is opened before any parsing, so a repeat is settled by name and digest alone.
  const bool bExists = openDocument(sGuid, false, kChatForm, &doc);
  if (bExists) {
    // Same name and same digest means an earlier commit succeeded but the removal did not, so the
    // file is just removed. Same name with other content is quarantined, so stored data is not
    // overwritten.
    for (const SourceFile& f : doc.vSources) {
      if (f.sName != part.sName) continue;
      closeDocument(doc);
      if (f.sDigest == sDigest) {
        ++m_stats.nAlreadyImported;
        logAt(DebugLevel::Details, part.sName + " is imported already; removed");
        removeSource(sPath);
        return true;
      }
      quarantine(sPath, "a different file of this name is imported already");
      return false;
    }
  }
  std::string sClear, sWhy;
  bool bRetry = false;
  const std::string sReadable = bRecovered ? logformat::closeUnfinished(sData) : sData;
  // An empty result means not even the head of the unfinished file was whole.
  if (sReadable.empty()) {
    closeDocument(doc);
    quarantine(sPath, "an unfinished file without a whole head");
    return false;
  }
  // Decryption works on sReadable, so a recovered file is closed off before it is decrypted.
  if (!decryptIfNeeded(sReadable, &sClear, &sWhy, &bRetry)) {
    closeDocument(doc);
    if (bRetry) {
      logError(part.sName + ": " + sWhy + "; it stays for the next run");
    } else {
      quarantine(sPath, sWhy);
    }
    return false;
  }
  logformat::TranscriptDocument t;
  if (!logformat::readTranscript(sClear, t, sWhy)) {
    closeDocument(doc);
    quarantine(sPath, sWhy);
    return false;
  }
  // What the name says must be what the file says.
  std::string sMismatch;
  if (t.sGuid != sGuid) sMismatch = "the file holds chat " + t.sGuid;
  else if (t.bFileTransfer) sMismatch = "a file-transfer log under a chat part's name";
  else if (!bRecovered && !t.bHasCompletion) sMismatch = "the part has no completion line";
  else if ((part.eKind == FileKind::Single || part.eKind == FileKind::Start) && t.nPart != 0)
    sMismatch = "the file says part " + std::to_string(t.nPart);
  else if (part.eKind == FileKind::Part && t.nPart != part.nNumber)
    sMismatch = "the file says part " + std::to_string(t.nPart);
  else if (part.eKind == FileKind::Final && t.nPart < 1)
    sMismatch = "a final part numbered " + std::to_string(t.nPart);
  else if (!bRecovered && (part.eKind == FileKind::Single || part.eKind == FileKind::Final) != t.bComplete)
    sMismatch = t.bComplete ? "an earlier part marked complete" : "a last part not marked complete";
  // Any mismatch quarantines the file. A recovered file skips the completion and complete-flag
  // checks, and none of the part-number checks covers its kind.
  if (!sMismatch.empty()) {
    closeDocument(doc);
    quarantine(sPath, sMismatch);
    return false;
  }
  // The document is created only after every check, so a rejected file never leaves an empty
  // document behind.
  if (!bExists && !openDocument(sGuid, true, kChatForm, &doc)) return false;

  std::vector<std::string> vParts = readList(api, doc.hNote, item::kParts);
  std::vector<std::string> vRecoveredParts = readList(api, doc.hNote, item::kRecoveredParts);
  const std::string sPart = std::to_string(t.nPart);
  // A recovered part number can be replaced by its finished file, but recovering it again is
  // refused. A number already imported under another file name is quarantined.
  if (contains(vRecoveredParts, sPart)) {
    if (bRecovered) {
      closeDocument(doc);
      quarantine(sPath, "this part was recovered already");
      return false;
    }
    // The finished part takes the place of what was recovered of it.
    removePartEvents(api, doc.hNote, t.nPart);
    std::erase(vRecoveredParts, sPart);
  } else if (contains(vParts, sPart)) {
    closeDocument(doc);
    quarantine(sPath, "part " + sPart + " of this chat is imported already from another file");
    return false;
  }

  // Participants, start and end merge with what earlier parts stored.
  std::vector<std::string> vParticipants = readList(api, doc.hNote, item::kParticipants);
  std::set<std::string> setParticipants(vParticipants.begin(), vParticipants.end());
  std::string sStarted = readText(api, doc.hNote, item::kStarted), sEnded = readText(api, doc.hNote, item::kEnded);
  STATUS s = NOERROR;
  // After the first failed appendEvent no more events are written, but the loop goes on, so
  // participants, dates and image attachments still cover every record.
  for (const logformat::LogRecord& r : t.vRecords) {
    ChatEvent e;
    e.nPart = t.nPart;
    e.sDate = r.sDate;
    switch (r.eKind) {
      case logformat::LogRecord::Kind::Joined:
      case logformat::LogRecord::Kind::Left:
        e.sKind = r.eKind == logformat::LogRecord::Kind::Joined ? "joined" : "left";
        e.sFrom = r.sFrom;
        e.sEntity = r.sEntity;
        e.sScope = r.sScope;
        e.sScopeType = r.sScopeType;
        // On a join or leave, only a User entity is added to the participants.
        if (r.sEntity == "User") setParticipants.insert(r.sFrom);
        break;
      case logformat::LogRecord::Kind::Message:
        e.sKind = "message";
        e.sFrom = r.sFrom;
        e.sTo = r.sTo;
        e.sText = r.sText;
        // Messages add both ends, except the Disclaimer sender and the recipient All.
        if (r.sFrom != "Disclaimer") setParticipants.insert(r.sFrom);
        if (r.sTo != "All" && !r.sTo.empty()) setParticipants.insert(r.sTo);
        break;
      case logformat::LogRecord::Kind::Image: {
        e.sKind = "image";
        e.sFile = r.sFile;
        e.nSize = r.nSize;
        // Only an image of this chat, by the name the plug-in gives it.
        std::string sImageGuid;
        int nNumber = -1;
        auto itImage = chat.mImages.find(r.sFile);
        // Attaches an image once per run, and only when its name is an image of this same GUID
        // found in the folder. A failed attach leaves it untaken for the leftover check in
        // importChat.
        if (classify(r.sFile, &sImageGuid, &nNumber) == FileKind::Image && sImageGuid == sGuid &&
            itImage != chat.mImages.end() && !itImage->second) {
          if (attachSource(doc, r.sFile, m_settings.sLogFolder + r.sFile) == NOERROR) itImage->second = true;
        }
        break;
      }
      case logformat::LogRecord::Kind::FileTransfer:
        // File-transfer records add no event and do not move the start or end date.
        continue;
    }
    if (!e.sDate.empty()) {
      // Start and end widen to the earliest and latest record date by text comparison.
      if (sStarted.empty() || e.sDate < sStarted) sStarted = e.sDate;
      if (sEnded.empty() || e.sDate > sEnded) sEnded = e.sDate;
    }
    if (s == NOERROR) s = appendEvent(api, doc.hNote, e);
  }
  // Part numbers are stored as text but sorted as numbers, so "10" follows "9". unique removes the
  // second copy left when a finished part replaces a recovered one.
  vParts.push_back(sPart);
  std::sort(vParts.begin(), vParts.end(), [](const std::string& a, const std::string& b) {
    return std::stoi(a) < std::stoi(b);
  });
  vParts.erase(std::unique(vParts.begin(), vParts.end()), vParts.end());
  if (bRecovered) vRecoveredParts.push_back(sPart);
  std::string sLastPart = readText(api, doc.hNote, item::kLastPart);
  if (part.eKind == FileKind::Single || part.eKind == FileKind::Final) sLastPart = sPart;
  // Complete only when the last part is known, nothing stays recovered, and every number from 0 to
  // the last is present. With last part 3 and parts 0, 1 and 3, the chat stays incomplete until 2
  // arrives.
  bool bComplete = !sLastPart.empty() && vRecoveredParts.empty();
  for (int i = 0; bComplete && i <= std::stoi(sLastPart); ++i) bComplete = contains(vParts, std::to_string(i));
  // Judged from the raw file; this flag is only ever set, never cleared.
  const bool bEncrypted = sData.find("<ibm:crypto ") != std::string::npos;
  if (s == NOERROR) s = setTextList(api, doc.hNote, item::kParticipants, {setParticipants.begin(), setParticipants.end()});
  if (s == NOERROR) s = setText(api, doc.hNote, item::kStarted, sStarted);
  if (s == NOERROR) s = setText(api, doc.hNote, item::kEnded, sEnded);
  if (s == NOERROR) s = setTextList(api, doc.hNote, item::kParts, vParts);
  if (s == NOERROR) s = setTextList(api, doc.hNote, item::kRecoveredParts, vRecoveredParts);
  if (s == NOERROR) s = setText(api, doc.hNote, item::kLastPart, sLastPart);
  if (s == NOERROR) s = setText(api, doc.hNote, item::kComplete, bComplete ? "1" : "0");
  if (s == NOERROR) s = setText(api, doc.hNote, item::kRecovered, vRecoveredParts.empty() ? "0" : "1");
  if (s == NOERROR && bEncrypted) s = setText(api, doc.hNote, item::kEncrypted, "1");
  // The plain-text twin comes with the last part (or what is left of the chat).
  const bool bLast = part.eKind == FileKind::Single || part.eKind == FileKind::Final;
  // A single or final part takes the finished twin, a recovered part takes the stale active text,
  // and other parts take none.
  const std::string sTextName = bLast ? chat.sText : (bRecovered && chat.bActiveTextStale ? chat.sActiveText : "");
  if (s == NOERROR && !sTextName.empty()) {
    // sText is cleared only for a last part, so importChat does not import the same twin again as
    // loose text. A failed twin attach does not stop the part.
    if (attachSource(doc, sTextName, m_settings.sLogFolder + sTextName) == NOERROR && bLast) chat.sText.clear();
  }
  // The part file is attached only with bAttachXml, but its SourceFile is recorded either way with
  // the matching attached flag.
  if (s == NOERROR && m_settings.bAttachXml) s = api.NSFNoteAttachFile(doc.hNote, sPath.c_str(), part.sName.c_str());
  if (s != NOERROR) {
    logError(format("%s: cannot build its document: %s; it stays for the next run", part.sName.c_str(),
                    statusText(api, s).c_str()));
    closeDocument(doc);
    return false;
  }
  doc.vSources.push_back(SourceFile{part.sName, sDigest, m_settings.bAttachXml});
  // The part is placed first in the removal list, ahead of the twin and images attached earlier.
  doc.vRemoveAfterCommit.insert(doc.vRemoveAfterCommit.begin(), sPath);
  const bool bOk = commit(doc, part.sName);
  if (bOk) {
    // Keeps the map current so the chat's next part opens this document, including one created
    // just now.
    m_mGuids[sGuid] = doc.noteId;
    switch (part.eKind) {
      case FileKind::Single: ++m_stats.singles.nImported; break;
      case FileKind::Start: ++m_stats.starts.nImported; break;
      case FileKind::Part: ++m_stats.parts.nImported; break;
      case FileKind::Final: ++m_stats.finals.nImported; break;
      default: break;
    }
    logAt(DebugLevel::Details, format("%s imported: part %d of chat %s, %zu records%s%s", part.sName.c_str(), t.nPart,
                                      sGuid.c_str(), t.vRecords.size(), bRecovered ? ", recovered" : "",
                                      bComplete ? ", chat complete" : ""));
  }
  closeDocument(doc);
  return bOk;
}

// Attaches a plain-text transcript on its own, to the chat's document or a new one. Only a new
// document gets the complete flag: 1 for a finished twin, 0 for a recovered active text. A repeat
// with the same name and digest is removed without a commit.
void LogImporter::importLooseText(const std::string& sGuid, const std::string& sName, bool bRecovered) {
  INotesApi& api = *m_env.pApi;
  const std::string sPath = m_settings.sLogFolder + sName;
  std::string sData;
  if (!readOrLeave(sPath, &sData)) return;
  const std::string sDigest = sha256Hex(sData);
  Document doc;
  if (!openDocument(sGuid, true, kChatForm, &doc)) return;
  for (const SourceFile& f : doc.vSources) {
    if (f.sName == sName && f.sDigest == sDigest) {
      closeDocument(doc);
      ++m_stats.nAlreadyImported;
      removeSource(sPath);
      return;
    }
  }
  STATUS s = attachSource(doc, sName, sPath);
  if (s == NOERROR && doc.bNew) s = setText(api, doc.hNote, item::kComplete, bRecovered ? "0" : "1");
  if (s == NOERROR && bRecovered) s = setText(api, doc.hNote, item::kRecovered, "1");
  if (s != NOERROR) {
    logError(sName + ": cannot build its document: " + statusText(api, s) + "; it stays for the next run");
    closeDocument(doc);
    return;
  }
  if (commit(doc, sName)) {
    m_mGuids[sGuid] = doc.noteId;
    logAt(DebugLevel::Details, sName + " imported as the plain-text transcript of chat " + sGuid);
  }
  closeDocument(doc);
}

// Imports a file-transfer log, with its copied file when found, into its own document keyed by the
// transfer GUID. If an existing document lists this log with the same digest, the log and any
// attached copy are removed. Any other existing document sends the log to quarantine.
void LogImporter::importTransfer(const std::string& sGuid, const std::string& sName) {
  INotesApi& api = *m_env.pApi;
  const std::string sPath = m_settings.sLogFolder + sName;
  std::string sData;
  if (!readOrLeave(sPath, &sData)) return;
  const std::string sDigest = sha256Hex(sData);
  const std::string sCopyName = std::string(kPrefix) + sGuid + ".bin";
  // Without a transfer folder, no copy is looked for.
  const std::string sCopyPath = m_settings.sTransferFolder.empty() ? std::string() : m_settings.sTransferFolder + sCopyName;
  Document doc;
  if (openDocument(sGuid, false, kTransferForm, &doc)) {
    for (const SourceFile& f : doc.vSources) {
      if (f.sName != sName) continue;
      const bool bSame = f.sDigest == sDigest;
      const bool bCopyAttached = std::any_of(doc.vSources.begin(), doc.vSources.end(),
                                             [&](const SourceFile& c) { return c.sName == sCopyName && c.bAttached; });
      closeDocument(doc);
      if (!bSame) {
        quarantine(sPath, "a different file of this name is imported already");
        return;
      }
      ++m_stats.nAlreadyImported;
      removeSource(sPath);
      if (bCopyAttached && !sCopyPath.empty()) removeSource(sCopyPath);
      return;
    }
    closeDocument(doc);
    quarantine(sPath, "a document of this GUID exists already");
    return;
  }
  logformat::TranscriptDocument t;
  std::string sWhy;
  if (!logformat::readTranscript(sData, t, sWhy)) {
    quarantine(sPath, sWhy);
    return;
  }
  const logformat::LogRecord* pTransfer = nullptr;
  // When a log holds several file-transfer records, the last one is used.
  for (const auto& r : t.vRecords)
    if (r.eKind == logformat::LogRecord::Kind::FileTransfer) pTransfer = &r;
  if (t.sGuid != sGuid || !pTransfer) {
    quarantine(sPath, t.sGuid != sGuid ? "the file holds transfer " + t.sGuid : "no file-transfer record");
    return;
  }
  // The copy is taken from the file-transfer folder under the name the
  // plug-in gives it, never from the path the log names: a log cannot make
  // the import attach or remove a file elsewhere.
  if (baseName(pTransfer->sCopyPath) != sCopyName)
    logAt(DebugLevel::Details, sName + " names the copy " + pTransfer->sCopyPath + "; " + sCopyName + " is used");
  // The document is created only after the log passed every check.
  if (!openDocument(sGuid, true, kTransferForm, &doc)) return;
  STATUS s = setText(api, doc.hNote, item::kStarted, pTransfer->sDate);
  if (s == NOERROR) s = setText(api, doc.hNote, item::kFrom, pTransfer->sFrom);
  if (s == NOERROR) s = setText(api, doc.hNote, item::kTo, pTransfer->sTo);
  if (s == NOERROR) s = setTextList(api, doc.hNote, item::kParticipants, {pTransfer->sFrom, pTransfer->sTo});
  if (s == NOERROR) s = setText(api, doc.hNote, item::kFileName, pTransfer->sFile);
  if (s == NOERROR) s = setText(api, doc.hNote, item::kFileSize, std::to_string(pTransfer->nSize));
  if (s == NOERROR) s = setText(api, doc.hNote, item::kSession, t.sSession);
  if (s == NOERROR) s = setText(api, doc.hNote, item::kCopyName, sCopyName);
  std::string sCopy;
  struct stat st {};
  // lstat with S_ISREG keeps a link or folder under the copy's name from being read or attached.
  const bool bCopy = !sCopyPath.empty() && ::lstat(sCopyPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                     readSource(sCopyPath, &sCopy);
  // Set from whether a readable copy was found, even when attaching the copy is turned off.
  if (s == NOERROR) s = setText(api, doc.hNote, item::kCopyMissing, bCopy ? "0" : "1");
  if (!bCopy) logAt(DebugLevel::Details, sName + ": the copy " + sCopyName + " of the transferred file is missing");
  // The copy joins the removal list only when it is attached; otherwise it stays in the transfer
  // folder.
  if (s == NOERROR && bCopy && m_settings.bAttachTransferredFile) {
    s = api.NSFNoteAttachFile(doc.hNote, sCopyPath.c_str(), sCopyName.c_str());
    if (s == NOERROR) {
      doc.vSources.push_back(SourceFile{sCopyName, sha256Hex(sCopy), true});
      doc.vRemoveAfterCommit.push_back(sCopyPath);
    }
  }
  if (s == NOERROR && m_settings.bAttachXml) s = api.NSFNoteAttachFile(doc.hNote, sPath.c_str(), sName.c_str());
  if (s != NOERROR) {
    logError(sName + ": cannot build its document: " + statusText(api, s) + "; it stays for the next run");
    closeDocument(doc);
    return;
  }
  doc.vSources.push_back(SourceFile{sName, sDigest, m_settings.bAttachXml});
  doc.vRemoveAfterCommit.insert(doc.vRemoveAfterCommit.begin(), sPath);
  if (commit(doc, sName)) {
    m_mGuids[sGuid] = doc.noteId;
    ++m_stats.transfers.nImported;
    logAt(DebugLevel::Details, sName + " imported: " + pTransfer->sFile + " (" + std::to_string(pTransfer->nSize) +
                                   " bytes)" + (bCopy && m_settings.bAttachTransferredFile ? " with the file" : ""));
  }
  closeDocument(doc);
}

// Runs once per run after all imports; a failure counts as an error and so fails the run.
void LogImporter::updateFullTextIndex() {
  FT_INDEX_STATS ft{};
  const STATUS s = m_env.pApi->FTIndex(m_env.hDb, 0, &ft);
  if (s != NOERROR) {
    m_stats.bFullTextFailed = true;
    logError("cannot update the full-text index: " + statusText(*m_env.pApi, s));
    return;
  }
  m_stats.bFullTextUpdated = true;
  logAt(DebugLevel::Details, format("full-text index updated: %u documents added, %u updated", ft.DocsAdded,
                                    ft.DocsUpdated));
}

// Mails the collected errors through the local sendmail when turned on. The address is refused if
// it is empty, holds a line break that would add header lines, or starts with "-", which sendmail
// would read as an option.
void LogImporter::mailErrors() {
  if (!m_settings.bSendEmail || m_vErrors.empty()) return;
  const std::string& sTo = m_settings.sEmailAddress;
  if (sTo.empty() || sTo.find_first_of("\r\n") != std::string::npos || sTo[0] == '-') {
    AddInLogErrorText(*m_env.pApi, "%s Import: no valid mail address is set (LogFileEmailAddress); the errors were not mailed", 0,
                      kLogPrefix);
    return;
  }
  // A sendmail on the search path is preferred; the two usual locations are tried after it.
  std::string sProgram = win::findProgram("sendmail");
  for (const char* p : {"/usr/sbin/sendmail", "/usr/lib/sendmail"})
    if (sProgram.empty() && ::access(p, X_OK) == 0) sProgram = p;
  if (sProgram.empty()) {
    AddInLogErrorText(*m_env.pApi, "%s Import: no sendmail is installed; the errors of this run were not mailed to %s",
                      0, kLogPrefix, sTo.c_str());
    return;
  }
  std::string sMail = "To: " + sTo + "\nSubject: Parlantis import errors\nContent-Type: text/plain; charset=UTF-8\n\n";
  sMail += "The import of " + m_settings.sLogFolder + " found " + std::to_string(m_vErrors.size()) + " errors:\n\n";
  for (const std::string& s : m_vErrors) sMail += s + "\n";
  // "--" ends option parsing, and -oi keeps a line holding only a dot from ending the message. The
  // wait is at most 30 seconds. A timeout, crash or nonzero exit goes to the server log but not
  // into m_vErrors.
  const win::ProgramRun r = m_env.pRunner->runWithInput({sProgram, "-oi", "--", sTo}, sMail, std::chrono::seconds(30));
  if (r.eOutcome != win::ProgramRun::Outcome::Exited || r.nExitCode != 0)
    AddInLogErrorText(*m_env.pApi, "%s Import: %s could not mail the errors to %s", 0, kLogPrefix, sProgram.c_str(),
                      sTo.c_str());
  else
    logAt(DebugLevel::Details, "the errors of this run were mailed to " + sTo);
}

// --- statistics ---

void publishStatistics(INotesApi& api, const ImportStatistics& stats, std::time_t tNow) {
  constexpr const char* kFacility = "Velkora";
  // add accumulates a statistic across runs, while set replaces it with this run's value.
  auto add = [&](const std::string& sName, std::int32_t n) {
    api.StatUpdate(kFacility, sName.c_str(), ST_UPDATE_ADD, VT_LONG, &n);
  };
  auto set = [&](const std::string& sName, std::int32_t n) {
    api.StatUpdate(kFacility, sName.c_str(), ST_UPDATE_REPLACE, VT_LONG, &n);
  };
  // Each queue publishes Last (found this run), Total (imported over all runs), and a Peak with
  // its time.
  const std::pair<const char*, const ImportStatistics::Queue*> aQueues[] = {
      {"Singles", &stats.singles}, {"Starts", &stats.starts}, {"Parts", &stats.parts},
      {"Finals", &stats.finals},   {"FileTransfers", &stats.transfers}};
  for (const auto& [pKind, pQueue] : aQueues) {
    const std::string sBase = std::string("Parlantis.Import.Queue.") + pKind;
    set(sBase + ".Last", pQueue->nFound);
    add(sBase + ".Total", pQueue->nImported);
    WORD nType = 0;
    std::string sPeak;
    const bool bHasPeak = api.StatQuery(kFacility, (sBase + ".Peak").c_str(), &nType, &sPeak) == NOERROR;
    // A missing Peak reads as -1, so the first run always sets it, even when nothing was found.
    long nPeak = bHasPeak ? std::strtol(sPeak.c_str(), nullptr, 10) : -1;
    if (pQueue->nFound > nPeak) {
      set(sBase + ".Peak", pQueue->nFound);
      const TIMEDATE td = timeDateFromUnix(tNow);
      api.StatUpdate(kFacility, (sBase + ".PeakTime").c_str(), ST_UPDATE_REPLACE, VT_TIMEDATE, &td);
    }
  }
  // Errors and skipped files accumulate across runs; pending deletions are replaced with this
  // run's count.
  add("Parlantis.Import.Logs.Errors", stats.nErrors);
  add("Parlantis.Import.Logs.Skipped", stats.nSkipped);
  add("Parlantis.Import.FTUpdates", stats.bFullTextUpdated ? 1 : 0);
  add("Parlantis.Import.FTUpdates.Errors", stats.bFullTextFailed ? 1 : 0);
  set("Parlantis.Import.Deletions.Pending", stats.nPendingDeletions);
}

}  // namespace logarchive
