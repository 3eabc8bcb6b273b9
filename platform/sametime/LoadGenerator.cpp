/*
 * Runs a load test against a chat logging library. After a successful Init it opens o.nChats chats
 * with two users each and measures resident memory growth per open chat. It then sends o.nMessages
 * rounds of one message per chat, timing each round. When the log folder exists, each round is
 * paired with the same number of raw open-write-fdatasync-close appends, sized from what the
 * library wrote in round zero; the two take turns going first in a pseudo-random order, and their
 * per-round time ratios give a median and range. Baseline files are unlinked, every chat is ended
 * and the library terminated before the report returns.
 */
#include "LoadGenerator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sametime {
namespace {

// Resident set size of this process in bytes (0 when unknown).
long residentBytes() {
  // Each status line is a key token followed by a value, and VmRSS is given in kB, so "VmRSS: 2048
  // kB" gives 2048 * 1024 = 2,097,152 bytes; an unreadable file or one without VmRSS ends the loop
  // and 0 is returned.
  std::ifstream status("/proc/self/status");
  std::string sKey;
  long nKb = 0;
  while (status >> sKey) {
    if (sKey == "VmRSS:") {
      status >> nKb;
      return nKb * 1024;
    }
    // Skips the rest of a non-matching line (up to 4096 characters) so the next token read is the
    // next key.
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

ChatEntity user(const std::string& sId) {
  ChatEntity e{};
  // snprintf cuts an over-long id to fit e.id and always leaves it NUL-terminated.
  std::snprintf(e.id, sizeof e.id, "%s", sId.c_str());
  e.type = ST_DDA_ENTITY_USER;
  return e;
}

// Bytes in the active transcript files of FOLDER, per kind (XML, text).
struct ActiveBytes {
  std::uint64_t nXml = 0, nTxt = 0;
};
ActiveBytes activeBytes(const std::string& sFolder) {
  ActiveBytes a;
  std::error_code ec;
  // With the error_code overload an unreadable folder yields no entries instead of throwing, so
  // both totals stay 0.
  for (const auto& e : std::filesystem::directory_iterator(sFolder, ec)) {
    const std::string sExt = e.path().extension().string();
    if (sExt == ".active_xml") a.nXml += e.file_size(ec);
    else if (sExt == ".active_txt") a.nTxt += e.file_size(ec);
  }
  return a;
}

// What a record costs without the plug-in: open for appending, one write,
// fdatasync, close.
bool rawDurableAppend(const std::string& sPath, const std::string& sRecord) {
  // O_APPEND puts each write at the current end, and fdatasync makes the bytes durable before
  // close, which is the cost the plug-in's logging is set against.
  const int fd = ::open(sPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  const bool bOk = ::write(fd, sRecord.data(), sRecord.size()) == static_cast<ssize_t>(sRecord.size()) &&
                   ::fdatasync(fd) == 0;
  // Close runs even when write or fdatasync failed, and the result is true only if all three steps
  // succeeded.
  return ::close(fd) == 0 && bOk;
}

}  // namespace

LoadReport runLoad(ChatLoggingLibrary& lib, const LoadOptions& o, const std::string& sLogFolder,
                   std::FILE* pProgress) {
  LoadReport r;
  std::int32_t nVersion = ST_DDA_CL_SPI_VERSION, nIndicator = 0;
  std::uint32_t nInitFlags = 0;
  char aDir[ST_DDA_DIR_TYPE_SIZE], aLib[ST_DDA_LIB_VERSION_SIZE], aMessage[ST_DDA_STATUS_MSG_SIZE] = {};
  // On Init failure no chat is opened and Terminate is not called; the report carries one failed
  // call and the library's message goes to pProgress.
  if (lib.Init(&nVersion, 0, &nInitFlags, aDir, aLib, &nIndicator, aMessage) != ST_DDA_API_OK) {
    std::fprintf(pProgress, "sthost: initialisation failed: %s\n", aMessage);
    r.nFailedCalls = 1;
    return r;
  }

  std::vector<std::string> vIds(static_cast<std::size_t>(o.nChats));
  std::vector<ChatEntity> vUsers;
  vUsers.reserve(static_cast<std::size_t>(o.nChats) * 2);
  const long nRssBefore = residentBytes();
  for (long i = 0; i < o.nChats; ++i) {
    vIds[static_cast<std::size_t>(i)] = "load-" + std::to_string(i);
    vUsers.push_back(user("CN=Load User " + std::to_string(2 * i) + "/O=Acme"));
    vUsers.push_back(user("CN=Load User " + std::to_string(2 * i + 1) + "/O=Acme"));
  }
  // RSS is sampled after the ids and user entities are built, so the per-chat figure covers only
  // what SessionStarted and the two joins add inside the library.
  const long nRssIds = residentBytes();
  for (long i = 0; i < o.nChats; ++i) {
    const char* pId = vIds[static_cast<std::size_t>(i)].c_str();
    if (lib.SessionStarted(pId) != ST_DDA_API_OK) ++r.nFailedCalls;
    for (int k = 0; k < 2; ++k)
      if (lib.JoiningSession(pId, &vUsers[static_cast<std::size_t>(2 * i + k)], nullptr) != ST_DDA_API_OK)
        ++r.nFailedCalls;
    // Progress is printed only for 10,000 chats or more, so o.nChats / 10 is at least 1000 and
    // never zero; for 100,000 chats it prints at 10,000, 20,000 and so on.
    if (pProgress && o.nChats >= 10000 && (i + 1) % (o.nChats / 10) == 0)
      std::fprintf(pProgress, "  %ld of %ld chats open\n", i + 1, o.nChats);
  }
  const long nRssOpen = residentBytes();
  (void)nRssBefore;
  // A growth of 8,192,000 bytes over 1000 chats gives 8192 bytes per chat; with no chats the
  // figure stays 0 instead of dividing by zero.
  r.nOpenBytesPerChat = o.nChats > 0 ? (nRssOpen - nRssIds) / o.nChats : 0;

  std::string sText(o.nSize, 'x');
  // Every seventh byte becomes a space, so the text reads as words of six 'x' rather than one
  // unbroken run.
  for (std::size_t i = 0; i < sText.size(); i += 7) sText[i] = ' ';
  using Clock = std::chrono::steady_clock;
  // Round m alternates the direction: for even m user 2i sends to 2i+1, for odd m the reverse;
  // nMessages counts every attempt, failed or not.
  const auto sendRound = [&](long m) {
    for (long i = 0; i < o.nChats; ++i) {
      const std::size_t n = static_cast<std::size_t>(i);
      if (lib.SessionMsg(vIds[n].c_str(), &vUsers[2 * n + (m & 1)], static_cast<std::int32_t>(sText.size()),
                         sText.c_str(), &vUsers[2 * n + 1 - (m & 1)]) != ST_DDA_API_OK)
        ++r.nFailedCalls;
      ++r.nMessages;
    }
  };
  // The baseline's files: as many as there are chats, beside the plug-in's.
  std::vector<std::string> vBaseXml, vBaseTxt;
  std::string sXmlRecord, sTxtRecord;
  bool bBaseline = !sLogFolder.empty() && std::filesystem::is_directory(sLogFolder);
  if (!bBaseline) r.sBaselineNote = "no log folder to measure the raw appends in";
  std::vector<double> vRatios;
  // A fixed nonzero seed makes the order of turns repeat from run to run; the xorshift step below
  // updates it each round and its low bit picks which side goes first.
  std::uint64_t nSeed = 0x9E3779B97F4A7C15ull;
  for (long m = 0; m < o.nMessages; ++m) {
    const ActiveBytes before = m == 0 && bBaseline ? activeBytes(sLogFolder) : ActiveBytes{};
    nSeed ^= nSeed << 13, nSeed ^= nSeed >> 7, nSeed ^= nSeed << 17;
    // Round 0 always runs the plug-in first, because the growth of its active files sets the
    // record sizes the raw appends need.
    const bool bPluginFirst = m == 0 || (nSeed & 1);
    double dPlugin = 0, dRaw = 0;
    for (int nTurn = 0; nTurn < 2; ++nTurn) {
      if ((nTurn == 0) == bPluginFirst) {
        const auto t0 = Clock::now();
        sendRound(m);
        dPlugin = std::chrono::duration<double>(Clock::now() - t0).count();
        if (m == 0 && bBaseline) {
          // The records of one round, per kind, become the baseline's records.
          const ActiveBytes after = activeBytes(sLogFolder);
          // One round's growth divided by the chat count is one record: 25,600 new XML bytes over
          // 100 chats gives 256-byte records. A kind that grew by less than one byte per chat gets
          // an empty record and no baseline files.
          sXmlRecord.assign(static_cast<std::size_t>((after.nXml - before.nXml) / static_cast<std::uint64_t>(o.nChats)), 'x');
          sTxtRecord.assign(static_cast<std::size_t>((after.nTxt - before.nTxt) / static_cast<std::uint64_t>(o.nChats)), 't');
          for (long i = 0; i < o.nChats; ++i) {
            const std::string sStem = sLogFolder + "/.sthost-baseline-" + std::to_string(i);
            if (!sXmlRecord.empty()) vBaseXml.push_back(sStem + ".xml");
            if (!sTxtRecord.empty()) vBaseTxt.push_back(sStem + ".txt");
          }
          if (vBaseXml.empty() && vBaseTxt.empty()) {
            bBaseline = false;
            r.sBaselineNote = "the plug-in wrote no records";
          }
        }
      } else if (bBaseline) {
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < static_cast<std::size_t>(o.nChats); ++i) {
          // Any failed append turns the baseline off for the rest of the run; each record reopens
          // its file, so every append pays for open and close.
          if (!vBaseXml.empty() && !rawDurableAppend(vBaseXml[i], sXmlRecord)) bBaseline = false;
          if (!vBaseTxt.empty() && !rawDurableAppend(vBaseTxt[i], sTxtRecord)) bBaseline = false;
        }
        dRaw = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!bBaseline) r.sBaselineNote = "the raw appends failed";
      }
    }
    r.dMessageSeconds += dPlugin;
    // Rounds without a raw turn (baseline off, or a turn too short for the clock) add no ratio,
    // while the plug-in time is still summed.
    if (bBaseline && dRaw > 0) {
      r.dBaselineSeconds += dRaw;
      vRatios.push_back(dPlugin / dRaw);
    }
    if (pProgress && o.nMessages >= 10 && (m + 1) % (o.nMessages / 10) == 0)
      std::fprintf(pProgress, "  %ld of %ld rounds of messages sent\n", m + 1, o.nMessages);
  }
  for (const auto& v : {vBaseXml, vBaseTxt})
    for (const std::string& sPath : v) ::unlink(sPath.c_str());
  // If the baseline was turned off in any round, bBaseline is false here and every collected ratio
  // is discarded.
  if (bBaseline && !vRatios.empty()) {
    std::sort(vRatios.begin(), vRatios.end());
    r.bBaseline = true;
    r.nRounds = static_cast<int>(vRatios.size());
    // The median is the element at size / 2, so for an even count it is the upper middle: sorted
    // ratios 1, 2, 3, 4 give 3.
    r.dRatioMedian = vRatios[vRatios.size() / 2];
    r.dRatioMin = vRatios.front();
    r.dRatioMax = vRatios.back();
  }

  // Chats are ended after the baseline files are removed and before Terminate, whatever failed
  // earlier.
  for (long i = 0; i < o.nChats; ++i)
    if (lib.SessionEnded(vIds[static_cast<std::size_t>(i)].c_str()) != ST_DDA_API_OK) ++r.nFailedCalls;
  lib.Terminate();
  return r;
}

}  // namespace sametime
