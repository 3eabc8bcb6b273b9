// The byte layouts of the key blobs the provider exports and imports, as
// the Windows provider writes them: little-endian throughout, where OpenSSL
// writes big-endian numbers.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "CryptoProvider.h"

namespace win::crypto {

inline constexpr DWORD kBlobHeaderSize = 8;     // BLOBHEADER: bType, bVersion, reserved, aiKeyAlg
inline constexpr DWORD kSimpleBlobPrefix = 12;  // BLOBHEADER + the ALG_ID of the key that encrypts

void putLe32(BYTE* p, std::uint32_t n);
std::uint32_t getLe32(const BYTE* p);

// The size of a SIMPLEBLOB whose key is encrypted under an RSA key of
// NMODULUSBYTES bytes.
DWORD simpleBlobSize(DWORD nModulusBytes);
// A SIMPLEBLOB of an RC4 key encrypted under an RSA exchange key: the
// header (SIMPLEBLOB, CUR_BLOB_VERSION, CALG_RC4), CALG_RSA_KEYX, then
// VCIPHER (big-endian, as OpenSSL writes it) in little-endian order.
std::vector<BYTE> simpleBlob(const std::vector<BYTE>& vCipher);
// Checks the prefix of a blob offered for import. False, with the last
// error set, for anything but a SIMPLEBLOB of an RC4 key under an RSA
// exchange key: NTE_BAD_LEN, NTE_BAD_TYPE, NTE_BAD_VER, NTE_BAD_ALGID.
bool checkSimpleBlob(const BYTE* pBlob, DWORD nSize);
// The encrypted key of a checked SIMPLEBLOB, big-endian for OpenSSL.
std::vector<BYTE> simpleBlobCipher(const BYTE* pBlob, DWORD nSize);

// The PUBLICKEYBLOB of RSA pair PPAIR stored as NSPEC (AT_SIGNATURE or
// AT_KEYEXCHANGE): the header (aiKeyAlg CALG_RSA_SIGN or CALG_RSA_KEYX),
// RSAPUBKEY ("RSA1", bit length, public exponent), the modulus. False with
// the last error when OpenSSL cannot give the numbers (NTE_FAIL) or the
// exponent does not fit 32 bits (NTE_BAD_KEY).
bool publicKeyBlob(EVP_PKEY* pPair, DWORD nSpec, std::vector<BYTE>& vOut);

}  // namespace win::crypto
