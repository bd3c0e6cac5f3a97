// The pages packed into the program and the rules by which they are served.
//
// The table is generated at build time from every file of ui/ (one Brotli stream per
// file) and lives read-only in the program image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

struct AssetRecord {
  std::string_view key;                  // "/" + path below ui/, '/'-separated
  std::span<const std::uint8_t> brotli;  // the file as one Brotli stream
};

// The generated table of this build, in table order.
std::span<const AssetRecord> asset_table();

// Exact, case-sensitive lookup; the decompressed bytes (a new buffer owned by the
// caller), or nullopt when the key is missing or its stream fails to decode.
std::optional<std::vector<std::uint8_t>> lookup_asset(std::span<const AssetRecord> table,
                                                      std::string_view key);

struct HttpHeader {
  std::string name;
  std::string value;
};

struct AssetResponse {
  int status = 500;
  std::vector<HttpHeader> headers;  // in the order they must be sent
  std::vector<std::uint8_t> body;
};

// Answers one request of the web view for `url` (the full request URL) from `table`.
// `own_origin` is the origin the shell serves the pages under, without a trailing
// slash (e.g. "quorvex://localhost" on Linux, "https://quorvex.localhost" on Windows).
// Always answers: status 200 with the first record that the path, the path + ".html",
// the path + "/index.html" or "/index.html" names; status 500 with the text body
// "asset not found: <path>" when none of them decodes. A URL off the own origin is
// answered as the empty path.
AssetResponse serve_asset(std::span<const AssetRecord> table, std::string_view url,
                          std::string_view own_origin);

// True when `url` lies on `own_origin` (the origin itself, or it followed by "/",
// "?" or "#"); a look-alike host such as own_origin + ".evil.test" is not.
bool is_own_origin(std::string_view url, std::string_view own_origin);

// The table key of an asset path: a root is added, components are split on "/" and
// "\\", empty and "." components are dropped, ".." is kept as it stands, and the rest
// is joined with "/" behind one leading "/" ("a\\b//c" -> "/a/b/c", "" -> "/").
std::string asset_key(std::string_view path);

// The Content-Type for `content` served under `asset_path`: ".svg" by the extension
// alone; anything else by its leading bytes (common file signatures, HTML as browsers
// detect it), and by the extension where that finds nothing or only "text/plain".
// Unknown extensions give the sniffed type, else "application/octet-stream".
std::string_view mime_type(std::string_view asset_path, std::span<const std::uint8_t> content);

}  // namespace quorvex
