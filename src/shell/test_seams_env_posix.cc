// Test variants on Linux: the seams of test_seams.h, read from the environment.
#include <cstdlib>
#include <cstring>

#include "shell/test_seams.h"

namespace quorvex {

bool test_hides_web_runtime() {
  const char* value = std::getenv("QUORVEX_TEST_NO_WEB_RUNTIME");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace quorvex
