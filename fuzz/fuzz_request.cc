// Any bytes as a request URL against the program's real asset table: resolution must
// never crash, and every answer must be a well-formed response on the own origin.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/assets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view kOrigin = "https://quorvex.localhost";
  const std::string_view tail(reinterpret_cast<const char*>(data), size);
  // Half the inputs on the own origin, so that path handling gets most of the work.
  const std::string url = size > 0 && (data[0] & 1)
                              ? std::string(kOrigin) + std::string(tail.substr(1))
                              : std::string(tail);
  const quorvex::AssetResponse r = quorvex::serve_asset(quorvex::asset_table(), url, kOrigin);
  if ((r.status != 200 && r.status != 500) || r.headers.size() != 2) std::abort();
  (void)quorvex::asset_key(tail);
  return 0;
}
