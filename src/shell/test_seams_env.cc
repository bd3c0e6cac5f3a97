// The test variants' seams (test_seams.h), read from the environment. The test sets
// the variables before the setup starts, so the C runtime's copy of the environment
// is the one to read, on every platform.
#include <cstdlib>
#include <cstring>

#include "shell/test_seams.h"

namespace quorvex {
namespace {

// Reads one decimal field of a comma-separated list into `out`, leaving it as it is
// when the field is empty or not a number; returns where the next field starts.
const char* read_field(const char* text, std::uint32_t& out) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (end != text) out = static_cast<std::uint32_t>(value);
  while (*end != '\0' && *end != ',') ++end;
  return *end == ',' ? end + 1 : end;
}

}  // namespace

bool test_hides_web_runtime() {
  const char* value = std::getenv("QUORVEX_TEST_NO_WEB_RUNTIME");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

PageLimits test_page_limits(const PageLimits& defaults) {
  PageLimits limits = defaults;
  const char* text = std::getenv("QUORVEX_TEST_PAGE_LIMITS");
  if (text == nullptr) return limits;
  text = read_field(text, limits.runtime_ms);
  text = read_field(text, limits.step_ms);
  text = read_field(text, limits.poll_ms);
  read_field(text, limits.hang_ms);
  return limits;
}

}  // namespace quorvex
