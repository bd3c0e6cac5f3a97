// Brotli's static dictionary for the decoder of the packed pages.
#pragma once

namespace quorvex {

// Makes the decoder's static dictionary available. Call before the first decode; any
// thread, any number of times. Where the linked decoder carries the whole dictionary
// it does nothing; the Windows program's decoder carries none and is handed a
// dictionary here that holds what the packed pages read (brotli_dictionary_subset.cc).
void prepare_brotli_dictionary();

}  // namespace quorvex
