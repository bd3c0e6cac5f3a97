// Test variants on Windows: the seams of test_seams.h, read from the environment.
#include <windows.h>

#include "shell/test_seams.h"

namespace quorvex {

bool test_hides_web_runtime() {
  // Room for one character more than "1", so that "10" is not read as "1".
  wchar_t value[3] = {};
  const DWORD length = ::GetEnvironmentVariableW(L"QUORVEX_TEST_NO_WEB_RUNTIME", value, 3);
  return length == 1 && value[0] == L'1';
}

}  // namespace quorvex
