#include "shell/test_seams.h"

namespace quorvex {

PageLimits test_page_limits(const PageLimits& defaults) { return defaults; }

}  // namespace quorvex
