// The linked decoder (Debian's libbrotlidec) carries the whole static dictionary.
#include "bridge/brotli_dictionary.h"

namespace quorvex {

void prepare_brotli_dictionary() {}

}  // namespace quorvex
