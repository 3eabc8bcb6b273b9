#include "KeyStore.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "SystemCalls.h"

namespace win::crypto {
namespace {

std::string keyFileName(DWORD nSpec) { return std::string(pairName(nSpec)) + ".pem"; }

bool refuseOpenPermissions(const std::string& sPath, mode_t nMode) {
  char aMode[8];
  std::snprintf(aMode, sizeof aMode, "%04o", static_cast<unsigned>(nMode & 07777));
  return fail(NTE_PERM, "Key file " + sPath + " is readable by group or others (mode " + aMode +
                            "); refusing to use it until it is restricted to its owner (chmod 600)");
}

// Reads the open key file into VPEM. Every buffer that held key bytes is
// wiped, on failure too. 0 or errno.
int readSecret(int nFd, std::vector<char>& vPem) {
  char aBuf[4096];
  int nErr = 0;
  for (;;) {
    const ssize_t n = sys::retryOnEintr([&] { return ::read(nFd, aBuf, sizeof aBuf); });
    if (n < 0) nErr = errno;
    if (n <= 0) break;
    // Grown by hand, so that no copy of the key is left behind in a freed buffer.
    if (vPem.size() + static_cast<std::size_t>(n) > vPem.capacity()) {
      std::vector<char> vBigger;
      vBigger.reserve(2 * (vPem.size() + static_cast<std::size_t>(n)));
      vBigger.assign(vPem.begin(), vPem.end());
      OPENSSL_cleanse(vPem.data(), vPem.size());
      vPem.swap(vBigger);
    }
    vPem.insert(vPem.end(), aBuf, aBuf + n);
  }
  OPENSSL_cleanse(aBuf, sizeof aBuf);
  if (nErr != 0) {
    OPENSSL_cleanse(vPem.data(), vPem.size());
    vPem.clear();
  }
  return nErr;
}

}  // namespace

const char* pairName(DWORD nSpec) { return nSpec == AT_SIGNATURE ? "signature" : "exchange"; }

KeyStore::KeyStore(std::string sDir, IFileSystem& fs) : m_sDir(std::move(sDir)), m_rFs(fs) {
  while (m_sDir.size() > 1 && m_sDir.back() == '/') m_sDir.pop_back();
}

std::string KeyStore::filePath(const std::string& sName, DWORD nSpec) const {
  return containerDir(sName) + "/" + keyFileName(nSpec);
}

bool KeyStore::createContainer(const std::string& sName) const {
  sys::makeFolders(sys::folderOf(m_sDir), 0755);  // a failure shows in the mkdir below
  if (::mkdir(m_sDir.c_str(), 0700) != 0 && errno != EEXIST)
    return failErrno(NTE_FAIL, "Cannot create the key store " + m_sDir, errno);
  const std::string sDir = containerDir(sName);
  if (::mkdir(sDir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return fail(NTE_EXISTS, "Key container '" + sName + "' exists already");
    return failErrno(NTE_FAIL, "Cannot create key container " + sDir, errno);
  }
  // A container that a power cut could take away again would take its key
  // pairs along, and every value encrypted under them.
  if (const int nErr = m_rFs.syncFolderOf(sDir)) return failErrno(NTE_FAIL, "Cannot sync the key store " + m_sDir, nErr);
  return true;
}

bool KeyStore::openContainer(const std::string& sName) const {
  const std::string sDir = containerDir(sName);
  struct stat st {};
  const bool bFound = ::stat(sDir.c_str(), &st) == 0;
  if (!bFound && errno != ENOENT && errno != ENOTDIR)
    return failErrno(NTE_FAIL, "Cannot inspect key container " + sDir, errno);
  if (!bFound || !S_ISDIR(st.st_mode))
    return fail(NTE_BAD_KEYSET, "Key container '" + sName + "' does not exist in " + m_sDir);
  return checkKeyFileModes(sName);
}

// Every key file present must be private to its owner.
bool KeyStore::checkKeyFileModes(const std::string& sName) const {
  for (const DWORD nSpec : {AT_SIGNATURE, AT_KEYEXCHANGE}) {
    const std::string sPath = filePath(sName, nSpec);
    struct stat st {};
    if (::lstat(sPath.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return failErrno(NTE_FAIL, "Cannot inspect key file " + sPath, errno);
    }
    if (st.st_mode & 077) return refuseOpenPermissions(sPath, st.st_mode);
  }
  return true;
}

bool KeyStore::loadPair(OSSL_LIB_CTX* pLib, const std::string& sName, DWORD nSpec, PairPtr& pOut) const {
  const std::string sPath = filePath(sName, nSpec);
  sys::UniqueFd fd;
  if (const int nErr = sys::openFile(sPath, O_RDONLY | O_NOFOLLOW, 0, fd)) {
    if (nErr == ENOENT)
      return fail(NTE_NO_KEY, "Key container '" + sName + "' has no " + pairName(nSpec) + " key pair");
    return failErrno(NTE_FAIL, "Cannot open key file " + sPath, nErr);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failErrno(NTE_FAIL, "Cannot inspect key file " + sPath, errno);
  if (!S_ISREG(st.st_mode)) return fail(NTE_FAIL, "Key file " + sPath + " is not a regular file");
  if (st.st_mode & 077) return refuseOpenPermissions(sPath, st.st_mode);
  std::vector<char> vPem;
  if (const int nErr = readSecret(fd.get(), vPem)) return failErrno(NTE_FAIL, "Cannot read key file " + sPath, nErr);
  fd.reset();
  BioPtr pBio(BIO_new_mem_buf(vPem.data(), static_cast<int>(vPem.size())));
  EVP_PKEY* pKey = pBio ? PEM_read_bio_PrivateKey_ex(pBio.get(), nullptr, nullptr, nullptr, pLib, nullptr) : nullptr;
  pBio.reset();
  OPENSSL_cleanse(vPem.data(), vPem.size());
  if (!pKey) return failSsl(NTE_FAIL, "Key file " + sPath + " does not hold a private key");
  PairPtr pPair(pKey, PkeyFree{});
  if (!EVP_PKEY_is_a(pKey, "RSA")) return fail(NTE_FAIL, "Key file " + sPath + " does not hold an RSA key");
  pOut = std::move(pPair);
  return true;
}

bool KeyStore::storePair(OSSL_LIB_CTX* pLib, const std::string& sName, DWORD nSpec, PairPtr pPair,
                         PairPtr& pOut) const {
  // Secure memory BIO: the PEM text is wiped when it is freed.
  BioPtr pMem(BIO_new(BIO_s_secmem()));
  if (!pMem || !PEM_write_bio_PrivateKey(pMem.get(), pPair.get(), nullptr, nullptr, 0, nullptr, nullptr))
    return failSsl(NTE_FAIL, "Cannot encode the new key pair");
  char* pPem = nullptr;
  const long nPem = BIO_get_mem_data(pMem.get(), &pPem);

  static std::atomic<unsigned> s_nTemp{0};
  const std::string sFinal = filePath(sName, nSpec);
  const std::string sTemp = containerDir(sName) + "/." + keyFileName(nSpec) + ".tmp." + std::to_string(::getpid()) +
                            "." + std::to_string(s_nTemp++);
  int nFd = -1;
  if (const int nErr = m_rFs.createFile(sTemp, 0600, Existing::Fail, &nFd))
    return failErrno(NTE_FAIL, "Cannot create key file " + sTemp, nErr);
  int nErr = ::fchmod(nFd, 0600) == 0 ? 0 : errno;  // exactly owner read/write, whatever the umask
  if (nErr == 0) nErr = m_rFs.write(nFd, pPem, static_cast<std::size_t>(nPem));
  if (nErr == 0) nErr = m_rFs.sync(nFd);
  if (const int nClose = m_rFs.close(nFd); nErr == 0) nErr = nClose;
  bool bLost = false;
  if (nErr == 0) {
    const int nLink = m_rFs.link(sTemp, sFinal);
    if (nLink == EEXIST) bLost = true;
    else nErr = nLink;
  }
  m_rFs.remove(sTemp);
  if (nErr != 0) return failErrno(NTE_FAIL, "Cannot store key file " + sFinal, nErr);
  if (bLost) return loadPair(pLib, sName, nSpec, pOut);
  // Until its folder is synced a power cut could take the new name away,
  // and with it the pair that values are about to be encrypted under. The
  // pair stays stored (another process may be using it already); the
  // caller hears that it may not last.
  if (const int nSync = m_rFs.syncFolderOf(sFinal))
    return failErrno(NTE_FAIL, "Cannot sync key container " + containerDir(sName), nSync);
  pOut = std::move(pPair);
  return true;
}

}  // namespace win::crypto
