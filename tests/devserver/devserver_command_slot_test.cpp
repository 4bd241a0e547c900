// The cap on commands running at once: a place is given back however the request that took
// it ends, a thrown exception included, so failures never leave the cap lower.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>

#include "devserver/access/exec/command_slot.h"

namespace devserver {
namespace {

TEST(CommandSlot, TakesPlacesUpToTheCapAndARefusalKeepsNone) {
  std::atomic<int> running{0};
  {
    std::optional<CommandSlot> taken[3];
    for (auto& slot : taken) {
      slot.emplace(running, 3);
      EXPECT_TRUE(slot->held());
    }
    EXPECT_EQ(running.load(), 3);
    CommandSlot refused(running, 3);
    EXPECT_FALSE(refused.held());
    EXPECT_EQ(running.load(), 3);
    taken[1].reset();
    EXPECT_EQ(running.load(), 2);
    CommandSlot freed(running, 3);
    EXPECT_TRUE(freed.held());
  }
  EXPECT_EQ(running.load(), 0);
}

TEST(CommandSlot, AThrowWhileHoldingAPlaceGivesItBack) {
  std::atomic<int> running{0};
  auto runThatThrows = [&] {
    CommandSlot slot(running, 1);
    ASSERT_TRUE(slot.held());
    throw std::runtime_error("the command could not be started");
  };
  // More throws than places: each must have given its place back for the next to get one.
  for (int i = 0; i < 5; ++i) EXPECT_THROW(runThatThrows(), std::runtime_error);
  EXPECT_EQ(running.load(), 0);
  CommandSlot after(running, 1);
  EXPECT_TRUE(after.held());
}

}  // namespace
}  // namespace devserver
