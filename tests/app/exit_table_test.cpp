/*
 * Exercises the exit table through its global slots and tells which functions ran by the numbers
 * they append to a shared log. Table and log both outlive a test, so the fixture empties them
 * before each one. Tests write slots directly where they need an occupancy that registration in
 * order would not give.
 */
#include "app/exit_table.h"
#include "app/static_initializers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> calls;

// Each N makes a distinct function with its own address, so a slot can be checked by pointer and a
// call by its number.
template <int N>
void record() { calls.push_back(N); }

class ExitTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearExitTable();
    calls.clear();
  }
};

TEST_F(ExitTableTest, RegistersIntoLowestEmptySlotUntilFull) {
  EXPECT_EQ(registerExitFunction(record<0>), 0);
  EXPECT_EQ(exitTable.slots[0], &record<0>);

  exitTable.slots[5] = record<5>;  // an occupied slot in the middle is kept, not reused
  // Slots 0 and 5 are taken, so starting at 2 makes EXIT_TABLE_SLOTS - 2 registrations, exactly as
  // many as there are empty slots.
  for (uint32_t i = 2; i < EXIT_TABLE_SLOTS; ++i) EXPECT_EQ(registerExitFunction(record<1>), 0);
  EXPECT_EQ(exitTable.slots[1], &record<1>);
  EXPECT_EQ(exitTable.slots[5], &record<5>);
  for (ExitFunction slot : exitTable.slots) EXPECT_NE(slot, nullptr);

  ExitTable before = exitTable;
  EXPECT_EQ(registerExitFunction(record<2>), -1);
  for (uint32_t i = 0; i < EXIT_TABLE_SLOTS; ++i) EXPECT_EQ(exitTable.slots[i], before.slots[i]);
}

TEST_F(ExitTableTest, RunsOccupiedSlotsInAscendingOrderAndKeepsThem) {
  // Filled out of order, so the log can only ascend if the run follows slot numbers.
  exitTable.slots[31] = record<31>;
  exitTable.slots[0] = record<0>;
  exitTable.slots[7] = record<7>;
  exitTable.slots[3] = record<3>;

  runExitFunctions();
  EXPECT_EQ(calls, (std::vector<int>{0, 3, 7, 31}));

  runExitFunctions();  // the table is left as it was
  EXPECT_EQ(calls, (std::vector<int>{0, 3, 7, 31, 0, 3, 7, 31}));
}

TEST_F(ExitTableTest, StaticInitializersEmptyTheTableAndRegisterOneExitFunction) {
  for (uint32_t i = 0; i < EXIT_TABLE_SLOTS; ++i) exitTable.slots[i] = record<9>;

  runStaticInitializers();

  // The output's initializer is the only one; it registers the registry's release.
  EXPECT_NE(exitTable.slots[0], nullptr);
  EXPECT_NE(exitTable.slots[0], &record<9>);
  for (uint32_t i = 1; i < EXIT_TABLE_SLOTS; ++i) EXPECT_EQ(exitTable.slots[i], nullptr) << i;
  // A surviving record<9> would log a 9 here.
  runExitFunctions();
  EXPECT_TRUE(calls.empty());
}

}  // namespace
