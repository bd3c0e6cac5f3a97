// What a test build of the setup may be told through its environment (QUORVEX_TEST_*
// variables). The shipped programs link test_seams_shipped.cc and are told nothing:
// their answers are the fixed behaviour. Test builds (the fixture setup, the window
// tests' variant) link test_seams_env.cc.
#pragma once

#include "core/page_policy.h"

namespace quorvex {

// The page policy's deadlines: `defaults`, or in a test build those that
// QUORVEX_TEST_PAGE_LIMITS names as "<runtime ms>,<step ms>,<poll ms>" (an empty field
// keeps its default), so that a test of a stalled web view ends in seconds.
PageLimits test_page_limits(const PageLimits& defaults);

}  // namespace quorvex
