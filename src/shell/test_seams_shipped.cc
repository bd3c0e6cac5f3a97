// The shipped programs' test seams: none (see test_seams.h).
#include "shell/test_seams.h"

namespace quorvex {

bool test_hides_web_runtime() { return false; }

PageLimits test_page_limits(const PageLimits& defaults) { return defaults; }

}  // namespace quorvex
