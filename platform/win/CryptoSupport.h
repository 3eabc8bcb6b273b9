// Internal to the crypto provider: OpenSSL objects owned by smart pointers,
// and the helpers that record why a call failed as the calling thread's
// last error.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "CryptoProvider.h"

namespace win::crypto {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
// An RSA pair, shared by every key handle that uses it.
using PairPtr = std::shared_ptr<EVP_PKEY>;

// What OpenSSL said about the failure of the current call (its queue is
// cleared at the start of every call), or a note that it said nothing.
std::string opensslErrors();

// Record the calling thread's last error and return false.
bool fail(DWORD nError, std::string_view sText) noexcept;
// ... with OpenSSL's explanation appended.
bool failSsl(DWORD nError, const std::string& sWhat);
// ... with the system's explanation of NERRNO appended.
bool failErrno(DWORD nError, const std::string& sWhat, int nErrno);

}  // namespace win::crypto
