/*
 * Produces version 4 UUIDs: SystemUuidSource fills 16 bytes from getrandom, looping over short
 * reads and EINTR, and formatUuidV4 sets the version and variant bits and writes 36 lower-case hex
 * characters.
 */
#include "Uuid.h"

#include <sys/random.h>

#include "SystemCalls.h"

namespace win {

std::string formatUuidV4(const unsigned char (&aBytes)[16]) {
  unsigned char b[16];
  for (int i = 0; i < 16; ++i) b[i] = aBytes[i];
  // Byte 6 keeps its low nibble under a high nibble of 4 (0xFF becomes 0x4F); byte 8 keeps its low
  // six bits under binary 10 (0xFF becomes 0xBF).
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[b[i] >> 4];
    s += kHex[b[i] & 0x0F];
  }
  return s;
}

namespace {

class SystemUuidSource final : public IUuidSource {
 public:
  std::string newUuid() override {
    unsigned char a[16];
    std::size_t nGot = 0;
    while (nGot < sizeof a) {
      const ssize_t n = sys::retryOnEintr([&] { return ::getrandom(a + nGot, sizeof a - nGot, 0); });
      if (n < 0) return {};
      nGot += static_cast<std::size_t>(n);
    }
    return formatUuidV4(a);
  }
};

}  // namespace

IUuidSource& systemUuidSource() {
  static SystemUuidSource* const s_pSource = new SystemUuidSource;  // never destroyed, see debugOutput()
  return *s_pSource;
}

}  // namespace win
