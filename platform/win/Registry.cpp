/*
 * Implements the file-backed registry. Each read loads and parses the whole file anew, so a RegKey
 * is a snapshot and nothing is cached between calls. Each change goes through modifyFile, which
 * takes the lock file, reloads the hive, lets a lambda edit it, and rewrites the file through a
 * temporary copy only when the lambda reports a change. The generic tree walk, the .reg formatter
 * and the configuration tool's typed operations sit on top of IRegistry. Every public entry
 * catches exceptions and turns them into an empty or failed result.
 */
#include "Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <new>

#include "DebugOutput.h"
#include "FileSystem.h"
#include "Machine.h"
#include "RegText.h"
#include "SystemCalls.h"

namespace win {

using namespace regtext;

namespace {

// ---- the file --------------------------------------------------------------

// The whole file, or "" when it does not exist; nullopt (with errno kept in
// nErr) when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& sPath, int& nErr) {
  std::string sData;
  nErr = sys::readFile(sPath, sData);
  // A missing file reads as an empty registry, so the first writer creates it; any other read
  // error is a failure.
  if (nErr == ENOENT) nErr = 0;
  if (nErr != 0) return std::nullopt;
  return sData;
}

}  // namespace

// ---- public API ------------------------------------------------------------

RegValue RegValue::text(std::string_view sName, std::string_view sText, std::uint32_t nType) {
  // The text's bytes followed by one NUL: "abc" becomes 61 62 63 00, four bytes.
  RegValue v;
  v.sName = std::string(sName);
  v.nType = nType;
  v.vData.assign(sText.begin(), sText.end());
  v.vData.push_back(0);
  return v;
}

RegValue RegValue::dword(std::string_view sName, std::uint32_t nValue) {
  RegValue v;
  v.sName = std::string(sName);
  v.nType = REG_DWORD;
  // Little-endian: 0x12345678 becomes 78 56 34 12.
  v.vData = {static_cast<std::uint8_t>(nValue), static_cast<std::uint8_t>(nValue >> 8),
             static_cast<std::uint8_t>(nValue >> 16), static_cast<std::uint8_t>(nValue >> 24)};
  return v;
}

const RegValue* RegKey::find(std::string_view sName) const {
  // A linear scan without case. If two values differ only in case, the first one in the key wins.
  for (const RegValue& v : m_vValues)
    if (sameName(v.sName, sName)) return &v;
  return nullptr;
}

RegStatus queryValue(const RegKey& key, std::string_view sName, void* pBuffer, std::uint32_t nSize,
                     std::uint32_t* pType, std::uint32_t* pDataSize) {
  const RegValue* pValue = key.find(sName);
  if (pValue == nullptr) return RegStatus::NotFound;
  const std::size_t nData = pValue->vData.size();
  if (pType) *pType = pValue->nType;
  // Type and size are reported before the buffer checks. A caller can therefore pass a null or
  // too-small buffer and learn how much to allocate.
  if (pDataSize) *pDataSize = static_cast<std::uint32_t>(nData);
  if (pBuffer == nullptr) return RegStatus::Ok;
  if (nData > nSize) return RegStatus::Failed;
  // Zero-length data copies nothing, and buffer bytes past the data keep their content.
  if (nData > 0) std::memcpy(pBuffer, pValue->vData.data(), nData);
  return RegStatus::Ok;
}

FileRegistry::FileRegistry(std::string sFilePath, IDebugOutput& diag)
    : FileRegistry(std::move(sFilePath), diag, posixFileSystem()) {}

FileRegistry::FileRegistry(std::string sFilePath, IDebugOutput& diag, IFileSystem& fs)
    : m_sFilePath(std::move(sFilePath)), m_rDiag(diag), m_rFs(fs) {}

namespace {

// A snapshot of the file; nullopt when it cannot be read at all.
std::optional<Hive> loadHive(const std::string& sPath, IDebugOutput& diag) {
  int nErr = 0;
  const std::optional<std::string> sText = readWholeFile(sPath, nErr);
  if (!sText) {
    diag.output("registry: cannot read " + sPath + ": " + systemErrorText(nErr));
    return std::nullopt;
  }
  // Lines parse cannot understand are reported on DIAG here, again on every load.
  return parse(*sText, sPath, &diag);
}

// Read-modify-write under the writers' lock. CHANGE edits the hive and says
// whether anything changed; the file is rewritten only then.
RegStatus modifyFile(const std::string& sPath, IDebugOutput& diag, IFileSystem& fs,
                     const std::function<RegStatus(Hive&, bool&)>& change) {
  // The folder is created before the lock because the lock file lives beside the registry file.
  if (int nErr = sys::makeFolders(sys::folderOf(sPath), 0755)) {
    diag.output("registry: cannot create the folder of " + sPath + ": " + systemErrorText(nErr));
    return RegStatus::Failed;
  }
  // The lock is held until modifyFile returns, covering load, change and replace. Two writers are
  // therefore serialised, and the second reloads what the first wrote.
  const sys::FileLock lock(sPath + ".lock");
  if (lock.error() != 0) {
    diag.output("registry: cannot lock " + sPath + ".lock: " + systemErrorText(lock.error()));
    return RegStatus::Failed;
  }
  std::optional<Hive> hive = loadHive(sPath, diag);
  if (!hive) return RegStatus::Failed;  // never overwrite what could not be read
  bool bChanged = false;
  const RegStatus status = change(*hive, bChanged);
  // A failed or no-op change returns without writing; createKey on an existing key, for example,
  // leaves the file untouched.
  if (status != RegStatus::Ok || !bChanged) return status;

  const std::string sText = formatHive(*hive);
  const std::string sTemp = sPath + ".tmp";
  const RecordOutcome outcome = replaceFile(fs, sPath, sTemp, sText, 0644);
  const int nErr = outcome.nErrno;
  const char* pStep = fileOpName(outcome.failedStep);
  // Step names are reworded for the message, which always names the temporary file.
  if (outcome.failedStep == FileOp::Open) pStep = "create";
  if (outcome.failedStep == FileOp::SyncFolder) pStep = "sync the folder of";
  if (nErr != 0) {
    diag.output("registry: cannot " + std::string(pStep) + " " + sTemp + ": " + systemErrorText(nErr));
    return RegStatus::Failed;
  }
  return RegStatus::Ok;
}

}  // namespace

std::optional<RegKey> FileRegistry::openKey(std::string_view sSubKey) {
  try {
    const std::optional<Hive> hive = loadHive(m_sFilePath, m_rDiag);
    if (!hive) return std::nullopt;
    const std::string sPath = normalisePath(sSubKey);
    // keyExists also accepts a key that exists only as the ancestor of a deeper one. Such a key is
    // returned below with its existing spelling and no values, and an unreadable file reads as a
    // missing key.
    if (!keyExists(*hive, sPath)) return std::nullopt;
    // The first matching section in file order, compared without case, supplies the path spelling
    // and the values; foreign sections are never matched.
    for (const KeySection& k : hive->vKeys)
      if (!k.bForeign && sameName(k.sPath, sPath)) return RegKey(k.sPath, k.vValues);
    return RegKey(spelt(*hive, sPath), {});  // implied by a deeper key
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<std::string> FileRegistry::subKeyNames(std::string_view sSubKey) {
  try {
    const std::optional<Hive> hive = loadHive(m_sFilePath, m_rDiag);
    if (!hive) return {};
    return childNames(*hive, normalisePath(sSubKey));
  } catch (...) {
    return {};
  }
}

RegStatus FileRegistry::createKey(std::string_view sSubKey) {
  try {
    const std::string sPath = normalisePath(sSubKey);
    // A name the file cannot carry, such as one with a line break, fails before the file is locked
    // or read.
    if (!isStorableName(sPath)) return RegStatus::Failed;
    return modifyFile(m_sFilePath, m_rDiag, m_rFs, [&](Hive& hive, bool& bChanged) {
      // A key implied by a deeper one already exists, so no section is added for it.
      if (!keyExists(hive, sPath)) {
        ensureKey(hive, sPath);
        bChanged = true;
      }
      return RegStatus::Ok;
    });
  } catch (...) {
    return RegStatus::Failed;
  }
}

RegStatus FileRegistry::setValue(std::string_view sSubKey, const RegValue& value) {
  try {
    const std::string sPath = normalisePath(sSubKey);
    if (!isStorableName(sPath) || !isStorableName(value.sName)) return RegStatus::Failed;
    return modifyFile(m_sFilePath, m_rDiag, m_rFs, [&](Hive& hive, bool& bChanged) {
      // ensureKey creates the key and its missing parents when needed. bChanged is always set, so
      // the file is rewritten even when the value is unchanged.
      KeySection& k = ensureKey(hive, sPath);
      auto it = std::find_if(k.vValues.begin(), k.vValues.end(),
                             [&](const RegValue& v) { return sameName(v.sName, value.sName); });
      if (it == k.vValues.end()) {
        k.vValues.push_back(value);
      } else {
        it->nType = value.nType;  // the name keeps the case it was created with
        it->vData = value.vData;
      }
      bChanged = true;
      return RegStatus::Ok;
    });
  } catch (...) {
    return RegStatus::Failed;
  }
}

RegStatus FileRegistry::deleteValue(std::string_view sSubKey, std::string_view sName) {
  try {
    const std::string sPath = normalisePath(sSubKey);
    return modifyFile(m_sFilePath, m_rDiag, m_rFs, [&](Hive& hive, bool& bChanged) {
      // Only a key with its own section holds values; a key implied by a deeper one gives
      // NotFound.
      KeySection* pKey = findKey(hive, sPath);
      if (pKey == nullptr) return RegStatus::NotFound;
      auto it = std::find_if(pKey->vValues.begin(), pKey->vValues.end(),
                             [&](const RegValue& v) { return sameName(v.sName, sName); });
      if (it == pKey->vValues.end()) return RegStatus::NotFound;
      pKey->vValues.erase(it);
      bChanged = true;
      return RegStatus::Ok;
    });
  } catch (...) {
    return RegStatus::Failed;
  }
}

RegStatus FileRegistry::deleteKey(std::string_view sSubKey) {
  try {
    const std::string sPath = normalisePath(sSubKey);
    if (sPath.empty()) return RegStatus::Failed;  // the root cannot be deleted
    return modifyFile(m_sFilePath, m_rDiag, m_rFs, [&](Hive& hive, bool& bChanged) {
      const auto nBefore = hive.vKeys.size();
      // Removes the key's own section and every section below it, keeping foreign sections. A key
      // implied only by deeper keys disappears with them.
      std::erase_if(hive.vKeys, [&](const KeySection& k) { return !k.bForeign && isSelfOrBelow(k.sPath, sPath); });
      bChanged = hive.vKeys.size() != nBefore;
      // If nothing was removed, no section matched: the key is reported missing and the file is
      // not rewritten.
      return bChanged ? RegStatus::Ok : RegStatus::NotFound;
    });
  } catch (...) {
    return RegStatus::Failed;
  }
}

IRegistry& machineRegistry() {
  // Never destroyed, see debugOutput().
  static FileRegistry* const s_pRegistry = new FileRegistry(registryFilePath(), debugOutput());
  return *s_pRegistry;
}

std::vector<RegKey> FileRegistry::openKeyTree(std::string_view sSubKey) {
  try {
    // One read and one parse for the whole tree.
    const std::optional<Hive> hive = loadHive(m_sFilePath, m_rDiag);
    if (!hive) return {};
    // subtree answers from this single snapshot, so the keys it returns agree with one another.
    return subtree(*hive, normalisePath(sSubKey));
  } catch (...) {
    return {};
  }
}

std::vector<RegKey> keyTree(IRegistry& reg, std::string_view sSubKey) { return reg.openKeyTree(sSubKey); }

// A preorder walk: the key first, then each child's whole subtree in subKeyNames order. Each step
// is a separate openKey or subKeyNames call on the store.
std::vector<RegKey> IRegistry::openKeyTree(std::string_view sSubKey) {
  try {
    std::vector<RegKey> vOut;
    std::optional<RegKey> key = openKey(sSubKey);
    if (!key) return vOut;
    const std::string sPath = key->path();
    vOut.push_back(std::move(*key));
    for (const std::string& sChild : subKeyNames(sPath)) {
      // Children are addressed through the opened key's stored path, and the root's children get
      // no leading backslash.
      std::vector<RegKey> vSub = openKeyTree(sPath.empty() ? sChild : sPath + '\\' + sChild);
      std::move(vSub.begin(), vSub.end(), std::back_inserter(vOut));
    }
    return vOut;
  } catch (...) {
    // Any exception yields an empty vector rather than a partial tree.
    return {};
  }
}

std::string formatRegText(const std::vector<RegKey>& vKeys) {
  try {
    // The signature line and a blank line come first, then each key's header and values followed
    // by a blank line.
    std::string sOut(kSignature);
    sOut += "\n\n";
    for (const RegKey& k : vKeys) {
      appendKeyHeader(sOut, k.path());
      for (const RegValue& v : k.values()) appendValue(sOut, v);
      sOut += '\n';
    }
    return sOut;
  } catch (...) {
    return {};  // out of memory: nothing rather than half a file
  }
}

// ---- the configuration tool's typed operations -------------------------------

namespace Registry {

std::string ReadStringValue(IRegistry& reg, RegRoot root, std::string_view sSubKey, std::string_view sName,
                            std::string_view sDefault) {
  try {
    // Any root other than LocalMachine yields the default without touching the store.
    if (root == RegRoot::LocalMachine) {
      if (const std::optional<RegKey> key = reg.openKey(sSubKey)) {
        const RegValue* pValue = key->find(sName);
        // Only REG_SZ is accepted. The text ends at the first NUL, so data without a NUL is taken
        // whole.
        if (pValue != nullptr && pValue->nType == REG_SZ) {
          const auto& v = pValue->vData;
          return std::string(v.begin(), std::find(v.begin(), v.end(), std::uint8_t{0}));
        }
      }
    }
    return std::string(sDefault);
  } catch (...) {
    // Copying the default can itself throw, so a second failure yields the empty string.
    try {
      return std::string(sDefault);
    } catch (...) {
      return {};
    }
  }
}

void WriteStringValue(IRegistry& reg, RegRoot root, std::string_view sSubKey, std::string_view sName,
                      std::string_view sText) {
  try {
    // The status of setValue is discarded; a failure shows only in the diagnostics.
    if (root == RegRoot::LocalMachine) reg.setValue(sSubKey, RegValue::text(sName, sText));
  } catch (...) {
  }
}

void RemoveValue(IRegistry& reg, RegRoot root, std::string_view sSubKey, std::string_view sName) {
  try {
    // NotFound and Failed are both discarded, so a missing key or value is silently ignored.
    if (root == RegRoot::LocalMachine) reg.deleteValue(sSubKey, sName);
  } catch (...) {
  }
}

std::int32_t ReadDWordValue(IRegistry& reg, RegRoot root, std::string_view sSubKey, std::string_view sName,
                            std::int32_t nDefault) {
  try {
    if (root != RegRoot::LocalMachine) return nDefault;
    const std::optional<RegKey> key = reg.openKey(sSubKey);
    if (!key) return nDefault;
    const RegValue* pValue = key->find(sName);
    if (pValue == nullptr || pValue->nType != REG_DWORD) return nDefault;
    // Read like a query into a zeroed four-byte number: shorter data leaves
    // the missing high bytes 0, longer data does not fit.
    std::uint32_t n = 0;
    std::uint8_t a[4] = {};
    // Two bytes 34 12 read as 0x1234; five bytes do not fit, so the default is returned.
    if (queryValue(*key, sName, a, sizeof a) != RegStatus::Ok) return nDefault;
    // a[3] is widened before the shift, so the top byte never shifts into the sign bit of int.
    n = a[0] | (a[1] << 8) | (a[2] << 16) | (std::uint32_t{a[3]} << 24);
    // Bytes FF FF FF FF read as -1.
    return static_cast<std::int32_t>(n);
  } catch (...) {
    return nDefault;
  }
}

void WriteDWordValue(IRegistry& reg, RegRoot root, std::string_view sSubKey, std::string_view sName,
                     std::int32_t nNumber) {
  try {
    // The cast keeps the bit pattern: -1 is stored as FF FF FF FF and reads back as -1.
    if (root == RegRoot::LocalMachine) reg.setValue(sSubKey, RegValue::dword(sName, static_cast<std::uint32_t>(nNumber)));
  } catch (...) {
  }
}

}  // namespace Registry

}  // namespace win
