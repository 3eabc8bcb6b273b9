// The open chats by id: an open-addressing table of (hash, entry) slots.
//
// A message finds its chat among many thousands, so the look-up must touch
// as little memory as it can: one slot holding the id's hash beside the
// entry, then the entry itself (which the event needs anyway) to compare the
// id. A node-based hash map touches its bucket array, the node before the
// wanted one and the node, each a cache miss once the table outgrows the
// cache. Linear probing, at most half full, with backward-shift deletion so
// that no tombstones build up under churn.
//
// ENTRY must have `const std::string& sessionId() const`. Not thread-safe:
// the owner guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace chatwarden {

template <class Entry>
class SessionIndex {
 public:
  using EntryPtr = std::shared_ptr<Entry>;

  std::size_t size() const { return m_nCount; }

  // The entry of ID, or null.
  const EntryPtr* find(std::string_view sId) const {
    const std::size_t i = slotOf(sId);
    return i == kNone ? nullptr : &m_slots[i].pEntry;
  }

  // Adds ENTRY under its id; false (and nothing added) when the id is taken.
  bool insert(EntryPtr pEntry) {
    if (slotOf(pEntry->sessionId()) != kNone) return false;
    if ((m_nCount + 1) * 2 > m_slots.size()) grow();
    const std::uint64_t nHash = hashOf(pEntry->sessionId());
    place(nHash, std::move(pEntry));
    ++m_nCount;
    return true;
  }

  // Takes the entry of ID out of the table: null when there is none.
  EntryPtr erase(std::string_view sId) {
    std::size_t nHole = slotOf(sId);
    if (nHole == kNone) return nullptr;
    EntryPtr pEntry = std::move(m_slots[nHole].pEntry);
    --m_nCount;
    // Backward shift: every later slot of the same run that may sit in the
    // hole (its home is not between the hole and itself) moves into it.
    for (std::size_t i = (nHole + 1) & m_nMask; m_slots[i].pEntry; i = (i + 1) & m_nMask) {
      const std::size_t nHome = home(m_slots[i].nHash);
      const bool bStays = nHole <= i ? (nHole < nHome && nHome <= i) : (nHole < nHome || nHome <= i);
      if (bStays) continue;
      m_slots[nHole] = std::move(m_slots[i]);
      nHole = i;
    }
    return pEntry;
  }

  // Empties the table, handing every entry over in no particular order.
  std::vector<EntryPtr> takeAll() {
    std::vector<EntryPtr> vEntries;
    vEntries.reserve(m_nCount);
    for (Slot& slot : m_slots)
      if (slot.pEntry) vEntries.push_back(std::move(slot.pEntry));
    m_slots.clear();
    m_nMask = 0;
    m_nCount = 0;
    return vEntries;
  }

 private:
  struct Slot {
    std::uint64_t nHash = 0;
    EntryPtr pEntry;  // null: the slot is free
  };

  static constexpr std::size_t kNone = ~std::size_t{0};

  // The slot holding ID, or kNone.
  std::size_t slotOf(std::string_view sId) const {
    if (m_nCount == 0) return kNone;
    const std::uint64_t nHash = hashOf(sId);
    for (std::size_t i = home(nHash);; i = (i + 1) & m_nMask) {
      const Slot& slot = m_slots[i];
      if (!slot.pEntry) return kNone;
      if (slot.nHash == nHash) {
        prefetch(slot.pEntry.get());
        if (slot.pEntry->sessionId() == sId) return i;
      }
    }
  }

  // The event that looks an entry up goes on to use all of it: its cache
  // lines are asked for at once rather than one miss after the other (the
  // line before it holds a shared entry's counts).
  static void prefetch(const Entry* pEntry) {
    const auto nAddress = reinterpret_cast<std::uintptr_t>(pEntry);
    constexpr std::size_t kBytes = sizeof(Entry) < 256 ? sizeof(Entry) : 256;
    __builtin_prefetch(reinterpret_cast<const void*>(nAddress - 16));
    for (std::size_t n = 0; n < kBytes; n += 64) __builtin_prefetch(reinterpret_cast<const void*>(nAddress + n));
  }

  static std::uint64_t hashOf(std::string_view sId) { return std::hash<std::string_view>{}(sId); }
  // Fibonacci hashing spreads hashes whose low bits are alike.
  std::size_t home(std::uint64_t nHash) const {
    return static_cast<std::size_t>((nHash * 0x9E3779B97F4A7C15ull) >> m_nShift) & m_nMask;
  }

  void place(std::uint64_t nHash, EntryPtr pEntry) {
    std::size_t i = home(nHash);
    while (m_slots[i].pEntry) i = (i + 1) & m_nMask;
    m_slots[i].nHash = nHash;
    m_slots[i].pEntry = std::move(pEntry);
  }

  void grow() {
    std::vector<Slot> vOld = std::move(m_slots);
    const std::size_t nSize = vOld.empty() ? 16 : vOld.size() * 2;
    m_slots = std::vector<Slot>(nSize);
    m_nMask = nSize - 1;
    m_nShift = 64;
    for (std::size_t n = nSize; n > 1; n >>= 1) --m_nShift;
    for (Slot& slot : vOld)
      if (slot.pEntry) place(slot.nHash, std::move(slot.pEntry));
  }

  std::vector<Slot> m_slots;
  std::size_t m_nMask = 0;
  unsigned m_nShift = 64;
  std::size_t m_nCount = 0;
};

}  // namespace chatwarden
