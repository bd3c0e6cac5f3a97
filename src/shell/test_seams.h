// What a test build of the setup may be told through its environment (QUORVEX_TEST_*
// variables); the shipped programs link test_seams_shipped.cc and are told nothing:
// their answers are the fixed behaviour.
//
// The test variants (the fixture setup that scripts/windows-smoke.ps1 and the Wine
// tests drive, the Linux window tests' setup) link test_seams_env.cc instead, which
// reads the variables named below.
#pragma once

#include "core/page_policy.h"

namespace quorvex {

// True when the environment has QUORVEX_TEST_NO_WEB_RUNTIME=1 (exactly "1"): the setup
// then acts as on a machine without a web view runtime (web_runtime_available says no,
// so the installer's own wizard runs), without touching the installed runtime.
// Always false in the shipped programs.
bool test_hides_web_runtime();

// The page policy's deadlines: `defaults`, or in a test build those that
// QUORVEX_TEST_PAGE_LIMITS names as "<runtime ms>,<step ms>,<poll ms>,<hang ms>" (an empty field
// keeps its default), so that a test of a stalled web view ends in seconds.
PageLimits test_page_limits(const PageLimits& defaults);

}  // namespace quorvex
