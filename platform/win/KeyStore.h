// The provider's key store: a folder of key containers, each a folder
// (mode 0700) with one PEM private key file per RSA pair, signature.pem and
// exchange.pem (mode 0600). Key files are written through the file layer,
// so that a test can fail any step of storing a pair.
#pragma once

#include <openssl/types.h>

#include <string>

#include "CryptoProvider.h"
#include "CryptoSupport.h"
#include "FileSystem.h"

namespace win::crypto {

// "signature" or "exchange", the pair's name in messages and file names.
const char* pairName(DWORD nSpec);

// Every call returns true, or false with the thread's last error set.
class KeyStore {
 public:
  KeyStore(std::string sDir, IFileSystem& fs);

  const std::string& dir() const { return m_sDir; }

  // Creates the empty container NAME, and the store folder if needed.
  // NTE_EXISTS when it exists already, NTE_FAIL when a folder cannot be
  // made (or made durable).
  bool createContainer(const std::string& sName) const;
  // Checks that container NAME exists (NTE_BAD_KEYSET) and that none of
  // its key files can be read by group or others (NTE_PERM); NTE_FAIL when
  // the store cannot be inspected.
  bool openContainer(const std::string& sName) const;

  // The stored pair NSPEC of container NAME, read with library context
  // PLIB. NTE_NO_KEY when there is none, NTE_PERM when others can read its
  // file, NTE_FAIL when the file cannot be read or holds no RSA key. The
  // file's bytes are wiped from memory once parsed.
  bool loadPair(OSSL_LIB_CTX* pLib, const std::string& sName, DWORD nSpec, PairPtr& pOut) const;
  // Stores PPAIR as pair NSPEC of container NAME without replacing: the
  // file is written under a temporary name (new, synced) and linked to its
  // final name, which fails when another process got there first; then
  // that process's pair is the container's and comes back in POUT instead.
  // NTE_FAIL when a step fails; no temporary file stays behind.
  bool storePair(OSSL_LIB_CTX* pLib, const std::string& sName, DWORD nSpec, PairPtr pPair, PairPtr& pOut) const;

 private:
  std::string containerDir(const std::string& sName) const { return m_sDir + "/" + sName; }
  std::string filePath(const std::string& sName, DWORD nSpec) const;
  bool checkKeyFileModes(const std::string& sName) const;

  std::string m_sDir;
  IFileSystem& m_rFs;
};

}  // namespace win::crypto
