/*
 * Turns an encrypted transcript part into the clear part. The hexadecimal session-key blob after
 * the ibm:crypto marker is imported through the exchange key of the machine key container. A
 * forward scan then finds each un or sn attribute and each txt CDATA body, decrypts its
 * hexadecimal value and writes it back with the same encoders the writer uses for clear values.
 * Keys owns the provider handles for the whole call, so every exit path releases them. Text
 * between encrypted values is copied unchanged, and a part without the marker is returned as it
 * is.
 */
#include "TranscriptDecrypt.h"

#include <algorithm>
#include <vector>

#include "XmlLogFormat.h"

namespace logformat {
namespace {

using namespace win;

// Only digits and uppercase A-F count; any other byte, lowercase letters included, gives -1 and
// makes fromHex fail.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two hex digits make one byte, high digit first: "0A1F" gives bytes 10 and 31. An odd length
// fails before V is touched; a bad digit fails with V already resized and partly filled.
bool fromHex(const std::string& sHex, std::vector<BYTE>& v) {
  if (sHex.size() % 2) return false;
  v.resize(sHex.size() / 2);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const int hi = hexDigit(sHex[2 * i]), lo = hexDigit(sHex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    v[i] = static_cast<BYTE>(hi * 16 + lo);
  }
  return true;
}

// Closes what it holds when the rewrite ends, successful or not.
struct Keys {
  ICryptoProvider& provider;
  HCRYPTPROV hProv = 0;
  HCRYPTKEY hExchange = 0;
  HCRYPTKEY hSession = 0;
  // A handle left at 0 was never acquired and is skipped; the keys are destroyed before the
  // context they were made in is released.
  ~Keys() {
    if (hSession) provider.CryptDestroyKey(hSession);
    if (hExchange) provider.CryptDestroyKey(hExchange);
    if (hProv) provider.CryptReleaseContext(hProv, 0);
  }
};

}  // namespace

bool decryptTranscript(const std::string& sXml, ICryptoProvider& provider, std::string& sOut, std::string& sError) {
  const std::string kCrypto = "<ibm:crypto key=\"";
  const auto nCrypto = sXml.find(kCrypto);
  if (nCrypto == std::string::npos) {
    sOut = sXml;
    return true;
  }
  const auto nKeyStart = nCrypto + kCrypto.size();
  const auto nKeyEnd = sXml.find('"', nKeyStart);
  // The crypto line must end in CR LF, because the scan for encrypted values resumes right after
  // it; a file without one fails here.
  const auto nLineEnd = sXml.find("\r\n", nKeyStart);
  std::vector<BYTE> vBlob;
  if (nKeyEnd == std::string::npos || nLineEnd == std::string::npos ||
      !fromHex(sXml.substr(nKeyStart, nKeyEnd - nKeyStart), vBlob)) {
    sError = "the ibm:crypto key is not hexadecimal";
    return false;
  }

  // Declared before the acquire calls so that a failure in any of them still releases what the
  // earlier ones returned.
  Keys keys{provider};
  if (!provider.CryptAcquireContext(&keys.hProv, kKeyContainer, MS_ENHANCED_PROV, PROV_RSA_FULL,
                                    CRYPT_MACHINE_KEYSET | CRYPT_SILENT) ||
      !provider.CryptGetUserKey(keys.hProv, AT_KEYEXCHANGE, &keys.hExchange) ||
      !provider.CryptImportKey(keys.hProv, vBlob.data(), static_cast<DWORD>(vBlob.size()), keys.hExchange, 0,
                               &keys.hSession)) {
    sError = std::string("cannot read the session key with the '") + kKeyContainer +
             "' key container of this machine: " + ICryptoProvider::lastErrorText();
    return false;
  }

  // Decrypts the hexadecimal value at [nFrom, nTo) of the file; the clear
  // text ends with the encrypted terminator, which is dropped.
  std::vector<BYTE> vValue;
  // vValue is shared by every call and resized by fromHex. CryptDecrypt runs with Final set on
  // each value, so each value is decrypted as a message of its own; its last clear byte must be 0
  // and is cut off.
  auto decryptAt = [&](std::size_t nFrom, std::size_t nTo, std::string& sClear) {
    if (!fromHex(sXml.substr(nFrom, nTo - nFrom), vValue) || vValue.empty()) {
      sError = "the value at byte " + std::to_string(nFrom) + " is not an encrypted value";
      return false;
    }
    DWORD nLen = static_cast<DWORD>(vValue.size());
    if (!provider.CryptDecrypt(keys.hSession, 0, true, 0, vValue.data(), &nLen) || nLen == 0 ||
        vValue[nLen - 1] != 0) {
      sError = "the value at byte " + std::to_string(nFrom) + " does not decrypt with this key";
      return false;
    }
    sClear.assign(reinterpret_cast<const char*>(vValue.data()), nLen - 1);
    return true;
  };

  sOut.clear();
  sOut.reserve(sXml.size());
  sOut.append(sXml, 0, nCrypto);
  // The output is the text before the marker plus everything after that line's CR LF, with the
  // values swapped in.
  std::size_t nPos = nLineEnd + 2;
  const std::string kTxtStart = "<txt><![CDATA[", kTxtEnd = "]]></txt>";
  while (nPos < sXml.size()) {
    // The next encrypted value: an un or sn attribute, or a message body.
    const auto nUn = sXml.find(" un=\"", nPos);
    const auto nSn = sXml.find(" sn=\"", nPos);
    const auto nTxt = sXml.find(kTxtStart, nPos);
    // npos is the largest size_t, so the minimum is the earliest of the three hits, and it is npos
    // only when none is left.
    const auto nNext = std::min({nUn, nSn, nTxt});
    if (nNext == std::string::npos) break;
    std::string sClear;
    if (nNext == nTxt) {
      const auto nStart = nTxt + kTxtStart.size();
      const auto nEnd = sXml.find(kTxtEnd, nStart);
      if (nEnd == std::string::npos || !decryptAt(nStart, nEnd, sClear)) {
        // Keeps the message decryptAt set; only a txt element without "]]></txt>" gets this one.
        if (sError.empty()) sError = "a txt element is not closed";
        return false;
      }
      sOut.append(sXml, nPos, nStart - nPos);
      appendCDataText(sOut, sClear);
      // nPos stops at "]]></txt>" so that the next copy carries the closing markup over unchanged.
      nPos = nEnd;
    } else {
      // 5 is the length of both ' un="' and ' sn="'.
      const auto nStart = nNext + 5;
      const auto nEnd = sXml.find('"', nStart);
      if (nEnd == std::string::npos || !decryptAt(nStart, nEnd, sClear)) {
        if (sError.empty()) sError = "an attribute is not closed";
        return false;
      }
      sOut.append(sXml, nPos, nStart - nPos);
      appendEscapedXmlValue(sOut, sClear);
      // nPos stops at the closing quote, which the next copy writes unchanged.
      nPos = nEnd;
    }
  }
  sOut.append(sXml, nPos, std::string::npos);
  return true;
}

}  // namespace logformat
