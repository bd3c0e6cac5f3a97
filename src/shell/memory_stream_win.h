// A read-only IStream over bytes it owns: the body of a page response. The web view
// reads it on a thread of its own, possibly after the page has gone, so the stream
// owns its bytes, is agile (callable from any thread without marshalling) and
// serialises its callers.
#pragma once

#include <windows.h>
// windows.h first: objidl.h needs its types.
#include <objidl.h>

#include <cstdint>
#include <vector>

#include "shell/com_win.h"

namespace quorvex::win {

// A new stream (one reference, owned by the result) positioned at the start of
// `bytes`. Writing, resizing and cloning are refused.
ComPtr<IStream> make_memory_stream(std::vector<std::uint8_t> bytes);

}  // namespace quorvex::win
