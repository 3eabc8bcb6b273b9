#include "transcript/SessionIndex.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace chatwarden {
namespace {

struct Item {
  std::string sId;
  const std::string& sessionId() const { return sId; }
};

// Random starts and ends against an ordered map: every id is found exactly
// while it is open, through growth and many backward shifts (few distinct
// ids, so runs of neighbouring slots form and break up all the time).
TEST(SessionIndexTest, AgreesWithAMapUnderChurn) {
  SessionIndex<Item> index;
  std::map<std::string, std::shared_ptr<Item>> reference;
  std::mt19937 random(7);
  for (int nStep = 0; nStep < 200000; ++nStep) {
    const std::string sId = "chat-" + std::to_string(random() % 3000);
    if (random() % 2) {
      auto pItem = std::make_shared<Item>(Item{sId});
      ASSERT_EQ(index.insert(pItem), reference.emplace(sId, pItem).second) << sId;
    } else {
      auto it = reference.find(sId);
      const auto pTaken = index.erase(sId);
      ASSERT_EQ(pTaken, it == reference.end() ? nullptr : it->second) << sId;
      if (it != reference.end()) reference.erase(it);
    }
    if (nStep % 1000 == 0) {
      ASSERT_EQ(index.size(), reference.size());
      for (int n = 0; n < 3000; ++n) {
        const std::string sProbe = "chat-" + std::to_string(n);
        const auto* pFound = index.find(sProbe);
        const auto it = reference.find(sProbe);
        ASSERT_EQ(pFound ? pFound->get() : nullptr, it == reference.end() ? nullptr : it->second.get()) << sProbe;
      }
    }
  }
  const auto vAll = index.takeAll();
  EXPECT_EQ(vAll.size(), reference.size());
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(index.find("chat-1"), nullptr);
  EXPECT_TRUE(index.insert(std::make_shared<Item>(Item{"chat-1"})));
  EXPECT_NE(index.find("chat-1"), nullptr);
}

}  // namespace
}  // namespace chatwarden
