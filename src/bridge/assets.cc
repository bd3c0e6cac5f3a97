/*
 * Serves the page's files from a compiled-in table of Brotli-compressed records. serve_asset cuts
 * a request URL down to a path inside the program's origin, normalises it with asset_key and tries
 * a fixed list of candidate keys; lookup_asset finds the record and decompress inflates it.
 * mime_type then picks the Content-Type from the .svg suffix, byte signatures, leading markup or
 * the file extension, in a fixed order. HTML that is not valid UTF-8 is passed through utf8_lossy
 * before it is sent.
 */
#include "bridge/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "bridge/brotli_dictionary.h"
#include "bridge/text.h"

namespace quorvex {
namespace {

// The decoder works through windows of this size on both sides.
constexpr std::size_t kWindowBytes = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

// The whole stream decoded, or nullopt when it is corrupt, truncated or followed by
// bytes that belong to no stream.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream) {
  prepare_brotli_dictionary();
  // Null allocator arguments select the library's default allocation; a failed creation is
  // reported as undecodable.
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> out;
  // The compressed size is only a starting capacity; the vector still grows as output arrives.
  out.reserve(stream.size());
  std::array<std::uint8_t, kWindowBytes> window;
  std::size_t consumed = 0;
  for (;;) {
    // At most one window of input per call, starting where the decoder stopped reading the last
    // time.
    std::size_t avail_in = std::min(kWindowBytes, stream.size() - consumed);
    const std::uint8_t* next_in = stream.data() + consumed;
    std::size_t avail_out = window.size();
    std::uint8_t* next_out = window.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder moves next_in past what it read, so the offset is recomputed from it.
    consumed = static_cast<std::size_t>(next_in - stream.data());
    // Output is copied out of the window each round, so the same window can be reused on the next
    // call.
    out.insert(out.end(), window.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // A finished stream with bytes left over is rejected as trailing data.
        if (consumed != stream.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The decoder asks for more input but all of it is consumed, so the stream is truncated.
        if (consumed == stream.size()) return std::nullopt;  // truncated
        break;
      // The window is full: loop again from the same input position to drain more output.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

// Signatures checked on the leading bytes, in order. '?' in a pattern matches any
// byte (RIFF containers carry their length there).
struct Signature {
  std::string_view pattern;
  std::string_view mime;
};
// The first match wins, so order matters. Entries built with an explicit length keep their
// embedded NUL bytes, which a plain literal would cut off at the first NUL. The four '?' bytes
// after RIFF skip the container length.
constexpr Signature kSignatures[] = {
    {std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"RIFF????WEBPVP", "image/webp"},
    {std::string_view("\0\0\1\0", 4), "image/x-icon"},
    {std::string_view("\0\0\2\0", 4), "image/x-icon"},
    {"BM", "image/bmp"},
    {"%PDF-", "application/pdf"},
    {"%!PS-Adobe-", "application/postscript"},
    {"wOFF", "font/woff"},
    {"wOF2", "font/woff2"},
    {"OTTO", "font/otf"},
    {std::string_view("\0\1\0\0", 4), "font/ttf"},
    {std::string_view("\0asm", 4), "application/wasm"},
    {std::string_view("OggS\0", 5), "application/ogg"},
    {"RIFF????WAVE", "audio/wav"},
    {"ID3", "audio/mpeg"},
    {"\x1A\x45\xDF\xA3", "video/webm"},
    {"\x1F\x8B\x08", "application/gzip"},
    {"PK\x03\x04", "application/zip"},
    {"\xFE\xFF", "text/plain"},
    {"\xFF\xFE", "text/plain"},
    {"\xEF\xBB\xBF", "text/plain"},
};

bool matches(std::span<const std::uint8_t> content, std::string_view pattern) {
  // Content shorter than the pattern never matches, which also keeps the index below in range.
  if (content.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && static_cast<std::uint8_t>(pattern[i]) != content[i]) return false;
  }
  return true;
}

// Markup that browsers take for HTML when it opens the text (after white space),
// compared ignoring ASCII case and followed by a space or ">".
constexpr std::string_view kHtmlOpeners[] = {"<!DOCTYPE HTML",
                                             "<HTML",
                                             "<HEAD",
                                             "<SCRIPT",
                                             "<IFRAME",
                                             "<H1",
                                             "<DIV",
                                             "<FONT",
                                             "<TABLE",
                                             "<A",
                                             "<STYLE",
                                             "<TITLE",
                                             "<B",
                                             "<BODY",
                                             "<BR",
                                             "<P",
                                             "<!--"};

char ascii_upper(std::uint8_t b) {
  return static_cast<char>(b >= 'a' && b <= 'z' ? b - ('a' - 'A') : b);
}

std::string_view sniff_markup(std::span<const std::uint8_t> content) {
  std::size_t i = 0;
  // Skips leading space, tab, LF, CR and form feed before looking at the markup.
  while (i < content.size() && (content[i] == ' ' || content[i] == '\t' || content[i] == '\n' ||
                                content[i] == '\r' || content[i] == '\f')) {
    ++i;
  }
  const auto rest = content.subspan(i);
  for (const std::string_view opener : kHtmlOpeners) {
    // The content must be strictly longer than the opener, because the byte after it must exist
    // and be a space or '>': "<p>" matches "<P" with next byte '>', while a bare "<p" does not.
    if (rest.size() <= opener.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < opener.size() && same; ++k)
      same = ascii_upper(rest[k]) == opener[k];
    const std::uint8_t next = rest[opener.size()];
    if (same && (next == ' ' || next == '>')) return "text/html";
  }
  // The XML check is an exact, case-sensitive prefix with no delimiter required after it.
  if (as_chars(rest).starts_with("<?xml")) return "text/xml";
  return {};
}

std::string_view sniff(std::span<const std::uint8_t> content) {
  for (const Signature& sig : kSignatures) {
    if (matches(content, sig.pattern)) return sig.mime;
  }
  // Binary signatures are tried before markup; an empty result means nothing was recognised.
  return sniff_markup(content);
}

struct Extension {
  std::string_view ext;
  std::string_view mime;
};
constexpr Extension kExtensions[] = {
    {"html", "text/html"},        {"htm", "text/html"},       {"css", "text/css"},
    {"js", "text/javascript"},    {"mjs", "text/javascript"}, {"json", "application/json"},
    {"svg", "image/svg+xml"},     {"png", "image/png"},       {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},       {"gif", "image/gif"},       {"webp", "image/webp"},
    {"avif", "image/avif"},       {"ico", "image/x-icon"},    {"bmp", "image/bmp"},
    {"woff", "font/woff"},        {"woff2", "font/woff2"},    {"ttf", "font/ttf"},
    {"otf", "font/otf"},          {"txt", "text/plain"},      {"xml", "application/xml"},
    {"wasm", "application/wasm"}, {"pdf", "application/pdf"}, {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},         {"ogg", "audio/ogg"},       {"mp4", "video/mp4"},
    {"webm", "video/webm"},       {"zip", "application/zip"}, {"gz", "application/gzip"},
};

std::string_view by_extension(std::string_view path) {
  // Only the last path part is searched for a dot, so a dot in a folder name is never taken for an
  // extension.
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  // Everything after the last dot, compared case-sensitively: "archive.tar.gz" gives "gz", while
  // "IMAGE.PNG" finds nothing.
  const std::string_view ext = name.substr(dot + 1);
  for (const Extension& e : kExtensions) {
    if (e.ext == ext) return e.mime;
  }
  return {};
}

}  // namespace

std::optional<std::vector<std::uint8_t>> lookup_asset(std::span<const AssetRecord> table,
                                                      std::string_view key) {
  for (const AssetRecord& record : table) {
    // The first record with the key decides. A corrupt record gives nullopt just as a missing one
    // does, so serve_asset moves on to its next candidate.
    if (record.key == key) return decompress(record.brotli);
  }
  return std::nullopt;
}

bool is_own_origin(std::string_view url, std::string_view own_origin) {
  if (own_origin.empty() || !url.starts_with(own_origin)) return false;
  if (url.size() == own_origin.size()) return true;
  const char next = url[own_origin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::string asset_key(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 1);
  std::size_t start = 0;
  // The loop runs while start <= size so that the part after the last separator is still visited;
  // a trailing separator yields an empty part, which is dropped.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    // Empty and "." parts are dropped, and each kept part gets one leading '/': "a//b/./c\\d"
    // becomes "/a/b/c/d". ".." parts are kept as they are.
    if (!part.empty() && part != ".") {
      key.push_back('/');
      key.append(part);
    }
    start = end + 1;
  }
  // A path with no parts maps to the root key "/".
  if (key.empty()) key.push_back('/');
  return key;
}

std::string_view mime_type(std::string_view asset_path, std::span<const std::uint8_t> content) {
  // SVG is checked by its suffix first because it is text with no byte signature; sniffing could
  // otherwise label it text/xml.
  if (asset_path.ends_with(".svg")) return "image/svg+xml";
  const std::string_view sniffed = sniff(content);
  // A text/plain result, which comes only from a byte-order mark, gives way to the extension:
  // "data.json" with a UTF-8 BOM is served as application/json.
  if (!sniffed.empty() && sniffed != "text/plain") return sniffed;
  const std::string_view ext = by_extension(asset_path);
  if (!ext.empty()) return ext;
  // With no extension match, a BOM still gives text/plain; anything unrecognised falls back to
  // application/octet-stream.
  return sniffed.empty() ? "application/octet-stream" : sniffed;
}

AssetResponse serve_asset(std::span<const AssetRecord> table, std::string_view url,
                          std::string_view own_origin) {
  // The query and fragment are dropped before any matching.
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path;
  // A URL outside the own origin leaves path empty and so resolves to index.html.
  if (is_own_origin(url, own_origin)) path = url.substr(own_origin.size());
  // Only one trailing slash is removed.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string asset_path = utf8_lossy(percent_decode(path));
  if (asset_path.empty()) {
    asset_path = "index.html";
  } else if (asset_path.front() == '/') {
    asset_path.erase(0, 1);
  }

  // Tried in order: the exact file, the path with ".html", an index.html inside it as a folder,
  // then the root index.html, which answers any unknown path when it exists. For example, "/docs/"
  // becomes "docs", giving the keys "/docs", "/docs.html", "/docs/index.html" and "/index.html".
  const std::string candidates[] = {asset_key(asset_path), asset_key(asset_path + ".html"),
                                    asset_key(asset_path + "/index.html"), "/index.html"};
  for (const std::string& key : candidates) {
    std::optional<std::vector<std::uint8_t>> bytes = lookup_asset(table, key);
    if (!bytes) continue;
    AssetResponse response;
    response.status = 200;
    response.headers.push_back({"Access-Control-Allow-Origin", std::string(own_origin)});
    // The type comes from the requested path, not from the key that matched, so "docs" served from
    // "/docs.html" is typed by its content; it is also computed before the UTF-8 repair below.
    response.headers.push_back({"Content-Type", std::string(mime_type(asset_path, *bytes))});
    // Only HTML keys are repaired; every other type keeps its bytes unchanged.
    if (key.ends_with(".html") && !is_valid_utf8(as_chars(*bytes))) {
      const std::string text = utf8_lossy(as_chars(*bytes));
      bytes->assign(text.begin(), text.end());
    }
    response.body = std::move(*bytes);
    return response;
  }

  AssetResponse failure;
  // Reached only when every candidate, the root index.html included, is absent or fails to
  // decompress.
  failure.status = 500;
  failure.headers.push_back({"Content-Type", "text/plain"});
  failure.headers.push_back({"Access-Control-Allow-Origin", std::string(own_origin)});
  const std::string body = "asset not found: " + asset_path;
  failure.body.assign(body.begin(), body.end());
  return failure;
}

}  // namespace quorvex
