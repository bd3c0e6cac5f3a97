#include "core/setup_state.h"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

// Spelled quorvex::Setup below: inside a TEST body the bare name finds gtest's
// Test::Setup, a trap for misspelt SetUp overrides.

TEST(SetupTest, StartsUnpackingAtZeroAndWritesBothFieldsTogether) {
  quorvex::Setup setup(QV_NATIVE("w"));
  EXPECT_EQ(setup.read_snapshot(), (SetupSnapshot{Phase::Unpacking, 0}));
  setup.set_progress(Phase::Installing, 42);
  EXPECT_EQ(setup.read_snapshot(), (SetupSnapshot{Phase::Installing, 42}));
  EXPECT_EQ(phase_name(Phase::Launching), "launching");
}

TEST(SetupTest, OneRunAtATime) {
  quorvex::Setup setup(QV_NATIVE("w"));
  const std::uint32_t first = setup.try_begin_run();
  ASSERT_NE(first, 0u);
  EXPECT_EQ(setup.read_snapshot(), (SetupSnapshot{Phase::Unpacking, 8}));
  setup.set_progress(Phase::Installing, 30);
  EXPECT_EQ(setup.try_begin_run(), 0u);  // still at work: refused, nothing written
  EXPECT_EQ(setup.read_snapshot(), (SetupSnapshot{Phase::Installing, 30}));
  setup.end_run(first);
  EXPECT_NE(setup.try_begin_run(), 0u);
}

// A retry clicked in the instant between a run's "failed" and its thread releasing
// the slot must still start a new run; the old thread's late release must not free
// the new run's slot.
TEST(SetupTest, FailedRunHandsItsSlotOverAtOnce) {
  quorvex::Setup setup(QV_NATIVE("w"));
  const std::uint32_t old_run = setup.try_begin_run();
  setup.set_progress(Phase::Failed, 0);
  const std::uint32_t new_run = setup.try_begin_run();
  ASSERT_NE(new_run, 0u);
  EXPECT_NE(new_run, old_run);
  EXPECT_EQ(setup.read_snapshot(), (SetupSnapshot{Phase::Unpacking, 8}));

  setup.end_run(old_run);  // late: releases nothing
  EXPECT_EQ(setup.try_begin_run(), 0u);
  setup.end_run(new_run);
  EXPECT_NE(setup.try_begin_run(), 0u);
}

}  // namespace
}  // namespace quorvex
