/*
 * Appends binary bytes to a string as upper-case hexadecimal text by copying two characters per
 * byte from a 512-character table that is built at compile time. Entry and exit are traced only
 * when tracing is enabled.
 */
#include "core/HexText.h"

#include <cstring>
#include <new>

namespace chatwarden {

namespace {

// "00" to "FF", two characters per byte value.
struct HexPairs {
  // Byte value i sits at a[2 * i]: 0xA7 (167) gives a[334] = 'A' and a[335] = '7'.
  char a[512];
  constexpr HexPairs() : a{} {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i) {
      a[2 * i] = kHex[i >> 4];
      a[2 * i + 1] = kHex[i & 0x0F];
    }
  }
};
constexpr HexPairs kHexPairs;

}  // namespace

bool Bin2ASCII(ITrace& trace, const unsigned char* pData, std::size_t nSize, std::string& sOut) {
  // Checked once; the allocation-failure message below is traced whether or not tracing is
  // enabled.
  const bool bTrace = trace.isTraceEnabled();  // runs for every encrypted value
  if (bTrace) trace.traceMessage("..+ChatResource::Bin2ASCII()");
  try {
    const std::size_t nStart = sOut.size();
    // A bad_alloc from resize leaves sOut unchanged; a size of 0 appends nothing and returns true.
    sOut.resize(nStart + 2 * nSize);
    char* p = sOut.data() + nStart;
    for (std::size_t i = 0; i < nSize; ++i, p += 2) std::memcpy(p, kHexPairs.a + 2 * pData[i], 2);
  } catch (const std::bad_alloc&) {
    trace.traceMessage("->ERROR: Unable to allocate memory!!!");
    return false;
  }
  if (bTrace) trace.traceMessage("..-ChatResource::Bin2ASCII()");
  return true;
}

}  // namespace chatwarden
