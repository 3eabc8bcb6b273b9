/*
 * Keeps a per-thread last error, a code and a text, for the crypto provider. failWith stores both
 * and returns false, so a failing call can end with return fail(...). The helpers here reach the
 * protected failWith through a local subclass, and failSsl appends the drained OpenSSL error queue
 * to the text.
 */
#include "CryptoSupport.h"

#include <openssl/err.h>

#include <cstring>

namespace win {
namespace {

struct LastError {
  DWORD nCode = 0;
  std::string sText;
};
thread_local LastError t_lastError;

}  // namespace

DWORD ICryptoProvider::lastError() noexcept { return t_lastError.nCode; }

std::string ICryptoProvider::lastErrorText() { return t_lastError.sText; }

// The function is noexcept: if copying the text throws, the code is still recorded, with an empty
// text.
bool ICryptoProvider::failWith(DWORD nError, std::string_view sText) noexcept {
  t_lastError.nCode = nError;
  try {
    t_lastError.sText.assign(sText);
  } catch (...) {
    t_lastError.sText.clear();
  }
  return false;
}

namespace crypto {
namespace {
// failWith is protected; this small subclass lends it to the provider's parts.
struct Fail : ICryptoProvider {
  static bool with(DWORD nError, std::string_view sText) noexcept { return failWith(nError, sText); }
};
}  // namespace

std::string opensslErrors() {
  std::string s;
  char aBuf[256];
  // Pops every queued error, so the queue is empty afterwards; each entry is cut to 255
  // characters.
  while (const unsigned long nErr = ERR_get_error()) {
    ERR_error_string_n(nErr, aBuf, sizeof aBuf);
    if (!s.empty()) s += "; ";
    s += aBuf;
  }
  return s.empty() ? std::string("no detail from OpenSSL") : s;
}

bool fail(DWORD nError, std::string_view sText) noexcept { return Fail::with(nError, sText); }

bool failSsl(DWORD nError, const std::string& sWhat) { return fail(nError, sWhat + ": " + opensslErrors()); }

bool failErrno(DWORD nError, const std::string& sWhat, int nErrno) {
  return fail(nError, sWhat + ": " + std::strerror(nErrno));
}

}  // namespace crypto
}  // namespace win
