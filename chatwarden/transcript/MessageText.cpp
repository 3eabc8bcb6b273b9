#include "transcript/MessageText.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace chatwarden {
namespace {

// The bytes that need a look: NUL (the end), LF, ']' (of "]]>"), and '<'
// and '/' (of span tags). Every other byte is copied as it stands, so the
// scan skips runs of them whole blocks at a time, on the widest vectors the
// processor has.
//
// Each skip reads aligned blocks only. An aligned block never crosses a
// page, so reading from the block that holds the start up to the block that
// holds the terminating NUL never touches a page the text does not; bytes
// of those blocks outside the text are read but never used. The sanitizers
// cannot know that (the thread sanitizer would report the bytes past the
// NUL of a heap text as a use after free of the neighbouring block), so the
// skips are not instrumented.
#if defined(__x86_64__)

// SSE2, which every x86-64 processor has: 16 bytes, five comparisons.
__attribute__((no_sanitize("address", "thread"))) inline std::uint32_t hitsSse2(const char* pBlock) {
  const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(pBlock));
  const __m128i m = _mm_or_si128(
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(']')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<')))),
      _mm_cmpeq_epi8(v, _mm_set1_epi8('/')));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(m));
}

__attribute__((no_sanitize("address", "thread"))) const char* skipSse2(const char* p) {
  const char* pBlock = reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{15});
  std::uint32_t nHits = hitsSse2(pBlock) & (~0u << (p - pBlock));
  while (nHits == 0) {
    pBlock += 16;
    nHits = hitsSse2(pBlock);
  }
  return pBlock + __builtin_ctz(nHits);
}

// A long text is often no longer in the cache when its message arrives: the
// wide skips ask for the memory they will reach 2 KB on. From memory, a 1 MB
// text is then scanned as fast as strlen reads it, a quarter faster than
// without a prefetch (1 KB ahead gained half as much; 4 KB no more). A
// prefetch never faults, past the text's end included.
constexpr std::size_t kPrefetchAhead = 2048;

// AVX2: 32 bytes at a time, the set looked up by the two halves of each
// byte (a byte is wanted when both halves' tables share a bit): NUL 1,
// LF 2, ']' 4, '<' 8, '/' 16.
alignas(16) constexpr unsigned char kLowHalf[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 8, 4, 0, 16};
alignas(16) constexpr unsigned char kHighHalf[16] = {1 | 2, 0, 16, 8, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

__attribute__((target("avx2"), always_inline)) inline __m256i hitsAvx2(const char* pBlock) {
  const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(pBlock));
  const __m256i low = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kLowHalf)));
  const __m256i high = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kHighHalf)));
  const __m256i halfMask = _mm256_set1_epi8(0x0f);
  const __m256i lowBits = _mm256_shuffle_epi8(low, _mm256_and_si256(v, halfMask));
  const __m256i highBits = _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), halfMask));
  return _mm256_and_si256(lowBits, highBits);
}

__attribute__((target("avx2"), always_inline)) inline std::uint32_t maskOf(__m256i hits) {
  return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hits, _mm256_setzero_si256())));
}

__attribute__((target("avx2"), no_sanitize("address", "thread"))) const char* skipAvx2(const char* p) {
  const char* pBlock = reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{31});
  std::uint32_t nHits = maskOf(hitsAvx2(pBlock)) & (~0u << (p - pBlock));
  if (nHits != 0) return pBlock + __builtin_ctz(nHits);
  pBlock += 32;
  if ((reinterpret_cast<std::uintptr_t>(pBlock) & 32) != 0) {
    nHits = maskOf(hitsAvx2(pBlock));
    if (nHits != 0) return pBlock + __builtin_ctz(nHits);
    pBlock += 32;
  }
  // Two blocks (one cache line) per test while nothing is found.
  for (;; pBlock += 64) {
    __builtin_prefetch(pBlock + kPrefetchAhead);
    const __m256i first = hitsAvx2(pBlock);
    const __m256i second = hitsAvx2(pBlock + 32);
    const __m256i both = _mm256_or_si256(first, second);
    if (_mm256_testz_si256(both, both)) continue;
    nHits = maskOf(first);
    if (nHits != 0) return pBlock + __builtin_ctz(nHits);
    return pBlock + 32 + __builtin_ctz(maskOf(second));
  }
}

// AVX-512: a cache line per test, with the same tables in each lane. Only on
// processors that also have the AVX-512 byte permutes (VBMI): those (Ice
// Lake and later, Zen 4) run these instructions with little or no loss of
// clock, where older ones lower the whole core's clock for a while, and the
// host's other work with it.
struct alignas(64) LaneTables {
  unsigned char a[64];
};
constexpr LaneTables inEachLane(const unsigned char (&aTable)[16]) {
  LaneTables t{};
  for (int i = 0; i < 64; ++i) t.a[i] = aTable[i % 16];
  return t;
}
constexpr LaneTables kLowHalves = inEachLane(kLowHalf);
constexpr LaneTables kHighHalves = inEachLane(kHighHalf);

__attribute__((target("avx512bw"), always_inline)) inline std::uint64_t hitsAvx512(const char* pBlock) {
  const __m512i v = _mm512_load_si512(pBlock);
  const __m512i low = _mm512_load_si512(kLowHalves.a);
  const __m512i high = _mm512_load_si512(kHighHalves.a);
  const __m512i halfMask = _mm512_set1_epi8(0x0f);
  const __m512i lowBits = _mm512_shuffle_epi8(low, _mm512_and_si512(v, halfMask));
  const __m512i highBits = _mm512_shuffle_epi8(high, _mm512_and_si512(_mm512_srli_epi16(v, 4), halfMask));
  return _mm512_test_epi8_mask(lowBits, highBits);
}

__attribute__((target("avx512bw"), no_sanitize("address", "thread"))) const char* skipAvx512(const char* p) {
  const char* pBlock = reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{63});
  std::uint64_t nHits = hitsAvx512(pBlock) & (~std::uint64_t{0} << (p - pBlock));
  while (nHits == 0) {
    pBlock += 64;
    __builtin_prefetch(pBlock + kPrefetchAhead);
    nHits = hitsAvx512(pBlock);
  }
  return pBlock + __builtin_ctzll(nHits);
}

#endif

// Anywhere: a byte at a time.
const char* skipBytes(const char* p) {
  for (;; ++p) {
    const char c = *p;
    if (c == '\0' || c == '\n' || c == ']' || c == '<' || c == '/') return p;
  }
}

bool avx2Supported() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

const std::vector<NamedSkip>& skipsSupported() {
  static const std::vector<NamedSkip> vSkips = [] {
    std::vector<NamedSkip> v;
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi"))
      v.push_back({"avx512", skipAvx512});
    if (avx2Supported()) v.push_back({"avx2", skipAvx2});
    v.push_back({"sse2", skipSse2});
#endif
    v.push_back({"bytes", skipBytes});
    return v;
  }();
  return vSkips;
}

const SkipOrdinary g_skipOrdinary = skipsSupported().front().skip;

bool startsWith(const char* p, const char* pWord) {
  // Stops at the text's NUL, which never equals a letter of the word.
  for (; *pWord; ++p, ++pWord)
    if (*p != *pWord) return false;
  return true;
}

}  // namespace

const std::vector<NamedSkip>& supportedSkips() { return skipsSupported(); }

void scanMessage(const char* pText, std::int64_t nSpanLimit, MessageText& out) {
  scanMessageWith(g_skipOrdinary, pText, nSpanLimit, out);
}

void scanMessageWith(SkipOrdinary skip, const char* pText, std::int64_t nSpanLimit, MessageText& out) {
  out.vMarks.clear();
  out.nSpanOpen = 0;
  out.nSpanClose = 0;
  if (!pText) {
    out.sText = {};
    return;
  }
  const char* p = pText;
  for (;;) {
    p = skip(p);
    const char c = *p;
    if (c == '\0') break;
    const std::int64_t nPos = p - pText;
    if (c == '\n') {
      out.vMarks.push_back({static_cast<std::uint32_t>(nPos), false});
    } else if (c == ']') {
      if (p[1] == ']' && p[2] == '>') {
        out.vMarks.push_back({static_cast<std::uint32_t>(nPos), true});
        p += 3;
        continue;
      }
    } else if (nPos < nSpanLimit) {
      if (c == '<' && startsWith(p + 1, "span")) ++out.nSpanOpen;
      else if (c == '/' && startsWith(p + 1, "span")) ++out.nSpanClose;
    }
    ++p;
  }
  out.sText = std::string_view(pText, static_cast<std::size_t>(p - pText));
}

void RecordPieces::closeOwn() {
  if (m_sOwn.size() > m_nOwnStart) m_vSegments.push_back({nullptr, m_nOwnStart, m_sOwn.size() - m_nOwnStart});
  m_nOwnStart = m_sOwn.size();
}

void RecordPieces::addExternal(std::string_view s) {
  if (s.empty()) return;
  // Short runs are cheaper copied than written as a piece of their own.
  if (s.size() < 256) {
    m_sOwn.append(s);
    return;
  }
  closeOwn();
  m_vSegments.push_back({s.data(), 0, s.size()});
}

void RecordPieces::addMarked(const MessageText& text, bool bCData) {
  std::size_t nFrom = 0;
  for (const MessageText::Mark& mark : text.vMarks) {
    if (mark.bCDataEnd && !bCData) continue;  // plain text keeps "]]>" as it is
    addExternal(text.sText.substr(nFrom, mark.nPos - nFrom));
    if (mark.bCDataEnd) {
      m_sOwn += "]]]]><![CDATA[>";
      nFrom = mark.nPos + 3;
    } else {
      m_sOwn += "\r\n";
      nFrom = mark.nPos + 1;
    }
  }
  addExternal(text.sText.substr(nFrom));
}

void RecordPieces::addTextMode(const MessageText& text) { addMarked(text, false); }
void RecordPieces::addCData(const MessageText& text) { addMarked(text, true); }

const std::vector<win::ConstBuffer>& RecordPieces::pieces() {
  closeOwn();
  m_vPieces.clear();
  // A text of many short lines would need many pieces: one buffer is then
  // cheaper, and the record still goes out in one write.
  if (m_vSegments.size() > kMaxPieces) {
    m_sFlat.clear();
    for (const Segment& s : m_vSegments)
      m_sFlat.append(s.pExternal ? s.pExternal : m_sOwn.data() + s.nOffset, s.nSize);
    m_vPieces.push_back({m_sFlat.data(), m_sFlat.size()});
    return m_vPieces;
  }
  for (const Segment& s : m_vSegments)
    m_vPieces.push_back({s.pExternal ? s.pExternal : m_sOwn.data() + s.nOffset, s.nSize});
  return m_vPieces;
}

void RecordPieces::clear() {
  m_sOwn.clear();
  m_nOwnStart = 0;
  m_vSegments.clear();
  m_vPieces.clear();
}

}  // namespace chatwarden
