// What a test build of the setup may be told through its environment; the shipped
// programs link test_seams_shipped.cc and are told nothing.
//
// The test variants (the fixture setup that scripts/windows-smoke.ps1 and the Wine
// tests drive, the Linux window tests' setup) link test_seams_env_<platform>.cc
// instead, which reads the variables named below.
#pragma once

namespace quorvex {

// True when the environment has QUORVEX_TEST_NO_WEB_RUNTIME=1 (exactly "1"): the setup
// then acts as on a machine without a web view runtime (web_runtime_available says no,
// so the installer's own wizard runs), without touching the installed runtime.
// Always false in the shipped programs.
bool test_hides_web_runtime();

}  // namespace quorvex
