/*
 * Converts between OpenSSL's RSA key data and the little-endian blob layouts of the Windows
 * provider. putLe32 and getLe32 handle the byte order of header fields. simpleBlob builds a
 * SIMPLEBLOB, and checkSimpleBlob then simpleBlobCipher take one apart; both reverse the
 * ciphertext because OpenSSL writes it big-endian. publicKeyBlob reads the modulus and exponent
 * out of an EVP_PKEY and lays out the header, the RSAPUBKEY and the modulus, reporting failures
 * through fail or failSsl.
 */
#include "KeyBlobs.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>

#include <iterator>

#include "CryptoSupport.h"

namespace win::crypto {
namespace {

// Three 32-bit fields follow the 8-byte header, so the modulus of a PUBLICKEYBLOB starts at byte 8
// + 12 = 20.
constexpr DWORD kRsaPubKeySize = 12;              // RSAPUBKEY: magic, bit length, public exponent
constexpr std::uint32_t kRsa1Magic = 0x31415352;  // "RSA1"

// The BLOBHEADER of blob type NTYPE for a key of algorithm NALG.
void putHeader(BYTE* p, DWORD nType, ALG_ID nAlg) {
  p[0] = static_cast<BYTE>(nType);
  p[1] = CUR_BLOB_VERSION;
  p[2] = p[3] = 0;
  putLe32(p + 4, nAlg);
}

}  // namespace

void putLe32(BYTE* p, std::uint32_t n) {
  // Lowest byte first: 0x11223344 is written as 44 33 22 11.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(n >> (8 * i));
}

std::uint32_t getLe32(const BYTE* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

DWORD simpleBlobSize(DWORD nModulusBytes) { return kSimpleBlobPrefix + nModulusBytes; }

std::vector<BYTE> simpleBlob(const std::vector<BYTE>& vCipher) {
  std::vector<BYTE> vBlob(kSimpleBlobPrefix, 0);
  putHeader(vBlob.data(), SIMPLEBLOB, CALG_RC4);
  putLe32(&vBlob[8], CALG_RSA_KEYX);
  // Reversed copy: a cipher 01 02 03 is stored as 03 02 01 after the 12-byte prefix.
  vBlob.insert(vBlob.end(), vCipher.rbegin(), vCipher.rend());
  return vBlob;
}

bool checkSimpleBlob(const BYTE* pBlob, DWORD nSize) {
  if (nSize < kSimpleBlobPrefix) return fail(NTE_BAD_LEN, "The key blob is too short");
  if (pBlob[0] != SIMPLEBLOB) return fail(NTE_BAD_TYPE, "Only a SIMPLEBLOB can be imported");
  if (pBlob[1] != CUR_BLOB_VERSION) return fail(NTE_BAD_VER, "Unknown key blob version");
  if (getLe32(pBlob + 4) != CALG_RC4) return fail(NTE_BAD_ALGID, "The blob does not hold an RC4 key");
  if (getLe32(pBlob + 8) != CALG_RSA_KEYX)
    return fail(NTE_BAD_ALGID, "The blob is not encrypted with an RSA exchange key");
  return true;
}

std::vector<BYTE> simpleBlobCipher(const BYTE* pBlob, DWORD nSize) {
  // Walks back from the last byte to byte 12, undoing simpleBlob's reversal; nSize must be at
  // least kSimpleBlobPrefix, which checkSimpleBlob ensures.
  return std::vector<BYTE>(std::make_reverse_iterator(pBlob + nSize),
                           std::make_reverse_iterator(pBlob + kSimpleBlobPrefix));
}

bool publicKeyBlob(EVP_PKEY* pPair, DWORD nSpec, std::vector<BYTE>& vOut) {
  BIGNUM* pN = nullptr;
  BIGNUM* pE = nullptr;
  const bool bGot = EVP_PKEY_get_bn_param(pPair, OSSL_PKEY_PARAM_RSA_N, &pN) &&
                    EVP_PKEY_get_bn_param(pPair, OSSL_PKEY_PARAM_RSA_E, &pE);
  // Owned before the check, so a number fetched before the second call failed is still freed.
  const BnPtr pOwnN(pN), pOwnE(pE);
  if (!bGot) return failSsl(NTE_FAIL, "Cannot read the public key");
  const DWORD nBits = static_cast<DWORD>(BN_num_bits(pN));
  // Rounded up to whole bytes: a 2047-bit modulus takes 256 bytes.
  const DWORD nModBytes = (nBits + 7) / 8;
  const BN_ULONG nExp = BN_get_word(pE);
  if (nExp > 0xFFFFFFFFu) return fail(NTE_BAD_KEY, "The public exponent does not fit a PUBLICKEYBLOB");
  std::vector<BYTE> vBlob(kBlobHeaderSize + kRsaPubKeySize + nModBytes, 0);
  putHeader(vBlob.data(), PUBLICKEYBLOB, nSpec == AT_SIGNATURE ? CALG_RSA_SIGN : CALG_RSA_KEYX);
  putLe32(&vBlob[8], kRsa1Magic);
  putLe32(&vBlob[12], nBits);
  putLe32(&vBlob[16], static_cast<std::uint32_t>(nExp));
  // Writes the modulus little-endian, zero-padded to exactly nModBytes, right after header and
  // RSAPUBKEY.
  if (BN_bn2lebinpad(pN, &vBlob[20], static_cast<int>(nModBytes)) < 0)
    return failSsl(NTE_FAIL, "Cannot write the modulus");
  // vOut is changed only on success.
  vOut = std::move(vBlob);
  return true;
}

}  // namespace win::crypto
