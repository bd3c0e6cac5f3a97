/*
 * Checks the packed-asset layer from outside: serve_asset is driven with request URLs against
 * fixture tables, and each answer's status, header order, Content-Type and body are compared with
 * what lookup_asset decodes for the expected key. Further tests pin lookup_asset's exact-key and
 * whole-stream rules, asset_key's path folding, is_own_origin's boundary and mime_type's order of
 * sniffing and extension. The last group compares the program's own generated table with the
 * source files listed in asset_table_sources.inc, checks its key order and checks the types of the
 * main pages.
 */
#include "bridge/assets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace quorvex {

// Tables packed from testdata/ by the same build step as the program's own.
std::span<const AssetRecord> fixture_site_table();
// The tests below expect no record in this table to answer the root, so a total miss reaches the
// 500 answer.
std::span<const AssetRecord> fixture_no_index_table();

namespace {

constexpr std::string_view kOrigin = "quorvex://localhost";

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Expected body for a key; a missing or undecodable record fails the current test but returns an
// empty vector, so the caller's comparison still runs.
std::vector<std::uint8_t> packed(std::span<const AssetRecord> table, std::string_view key) {
  auto bytes = lookup_asset(table, key);
  EXPECT_TRUE(bytes.has_value()) << key;
  return bytes.value_or(std::vector<std::uint8_t>{});
}

struct Served {
  std::string_view url;
  std::string_view key;  // the record whose bytes are the body
  std::string_view mime;
};

// Every URL here gets 200 because the site table has an index for the last fallback. For example,
// "/Setup.html" misses by case, and so do "/Setup.html.html" and "/Setup.html/index.html", so
// "/index.html" is served. "%2E" decodes to ".", the query never joins the path, and "/setup/"
// folds to "/setup" and then finds "/setup.html".
TEST(ServeAssetTest, RequestsResolveToRecordsAndTypes) {
  const Served cases[] = {
      {"quorvex://localhost", "/index.html", "text/html"},
      {"quorvex://localhost/", "/index.html", "text/html"},
      {"quorvex://localhost/setup.html", "/setup.html", "text/html"},
      {"quorvex://localhost/setup.html?x=1#top", "/setup.html", "text/html"},
      {"quorvex://localhost?x=/setup.html", "/index.html", "text/html"},
      {"quorvex://localhost/setup", "/setup.html", "text/html"},
      {"quorvex://localhost/setup/", "/setup.html", "text/html"},
      {"quorvex://localhost/setup.html/", "/setup.html", "text/html"},
      {"quorvex://localhost/Setup.html", "/index.html", "text/html"},
      {"quorvex://localhost/mark%2Esvg", "/mark.svg", "image/svg+xml"},
      {"quorvex://localhost/mark.svg#x", "/mark.svg", "image/svg+xml"},
      {"quorvex://localhost/sub", "/sub/index.html", "text/html"},
      {"quorvex://localhost/./sub//index.html", "/sub/index.html", "text/html"},
      {"quorvex://localhost/sub\\index.html", "/sub/index.html", "text/html"},
      {"quorvex://localhost/sub%5Cindex.html", "/sub/index.html", "text/html"},
      {"quorvex://localhost/sub%2Findex.html", "/sub/index.html", "text/html"},
      // ".." is kept as it stands, so it never reaches a record outside its folder.
      {"quorvex://localhost/sub/../setup.html", "/index.html", "text/html"},
      {"quorvex://localhost/icon.png", "/icon.png", "image/png"},
      {"quorvex://localhost/style.css", "/style.css", "text/css"},
      {"quorvex://localhost/bom.txt", "/bom.txt", "text/plain"},
      {"quorvex://localhost/notes", "/notes", "application/octet-stream"},
      // Invalid percent sequences stay literal or decode to U+FFFD; nothing matches.
      {"quorvex://localhost/%zz", "/index.html", "text/html"},
      {"quorvex://localhost/%", "/index.html", "text/html"},
      {"quorvex://localhost/%E2%82", "/index.html", "text/html"},
      // Other origins, look-alikes included, are served as the empty path.
      {"https://evil.test/setup.html", "/index.html", "text/html"},
      {"quorvex://localhost.evil.test/setup.html", "/index.html", "text/html"},
      {"quorvex://localhostsetup.html", "/index.html", "text/html"},
  };
  const auto table = fixture_site_table();
  for (const Served& c : cases) {
    SCOPED_TRACE(c.url);
    const AssetResponse r = serve_asset(table, c.url, kOrigin);
    EXPECT_EQ(r.status, 200);
    // On success Access-Control-Allow-Origin comes first; the 500 answer below sends the two
    // headers in the other order.
    ASSERT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(r.headers[0].name, "Access-Control-Allow-Origin");
    EXPECT_EQ(r.headers[0].value, kOrigin);
    EXPECT_EQ(r.headers[1].name, "Content-Type");
    EXPECT_EQ(r.headers[1].value, c.mime);
    EXPECT_EQ(r.body, packed(table, c.key));
  }
}

// The expected text is a literal rather than packed(), since the test's name and expectation show
// the body read as UTF-8 with U+FFFD for invalid sequences.
TEST(ServeAssetTest, HtmlBodiesAreReadAsUtf8WithReplacement) {
  const AssetResponse r = serve_asset(fixture_site_table(), "quorvex://localhost/broken", kOrigin);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(text(r.body), "<p>caf\xc3\xa9 \xEF\xBF\xBD\xEF\xBF\xBD caf\xEF\xBF\xBD</p>\n");
}

// The 500 text names the decoded path without its slashes or query. The root and foreign origins
// report "index.html", "/nothing/" reports "nothing" and "a%20b?q" reports "a b". "%zz" stays
// literal, and "%FF" becomes U+FFFD.
TEST(ServeAssetTest, WithoutIndexAMissAnswers500) {
  struct Missing {
    std::string_view url;
    std::string_view body;
  };
  const Missing cases[] = {
      {"quorvex://localhost", "asset not found: index.html"},
      {"quorvex://localhost/", "asset not found: index.html"},
      {"quorvex://localhost/nothing/", "asset not found: nothing"},
      {"quorvex://localhost/a%20b?q", "asset not found: a b"},
      {"quorvex://localhost/%zz", "asset not found: %zz"},
      {"quorvex://localhost/%FF", "asset not found: \xEF\xBF\xBD"},
      {"https://elsewhere.test/setup.html", "asset not found: index.html"},
  };
  for (const Missing& c : cases) {
    SCOPED_TRACE(c.url);
    const AssetResponse r = serve_asset(fixture_no_index_table(), c.url, kOrigin);
    EXPECT_EQ(r.status, 500);
    ASSERT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(r.headers[0].name, "Content-Type");
    EXPECT_EQ(r.headers[0].value, "text/plain");
    EXPECT_EQ(r.headers[1].name, "Access-Control-Allow-Origin");
    EXPECT_EQ(r.headers[1].value, kOrigin);
    EXPECT_EQ(text(r.body), c.body);
  }
  // The fallbacks still work without the index.
  EXPECT_EQ(serve_asset(fixture_no_index_table(), "quorvex://localhost/setup", kOrigin).status,
            200);
}

// A record that fails to decode counts as absent. The exact "/setup.html" record holds a broken
// stream, so serve_asset goes on through its fallbacks and reaches the real index that was copied
// in as the second record.
TEST(ServeAssetTest, ACorruptRecordFallsThroughToTheNextLookup) {
  const auto site = fixture_site_table();
  const AssetRecord* index = nullptr;
  for (const AssetRecord& r : site) {
    if (r.key == "/index.html") index = &r;
  }
  ASSERT_NE(index, nullptr);
  static const std::uint8_t kGarbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x01};
  const AssetRecord table[] = {{"/setup.html", kGarbage}, *index};
  const AssetResponse r = serve_asset(table, "quorvex://localhost/setup.html", kOrigin);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, packed(site, "/index.html"));
}

// Keys match byte for byte, with no root added and no extension tried. A stream counts only when
// it decodes in full, so half a stream, the whole stream plus one byte and an empty stream all
// give nullopt.
TEST(LookupAssetTest, DecodesOnlyWholeValidStreamsUnderTheExactKey) {
  const auto site = fixture_site_table();
  EXPECT_EQ(text(packed(site, "/setup.html")), "<!doctype html>\n<title>setup</title>\n");
  EXPECT_FALSE(lookup_asset(site, "/Setup.html"));
  EXPECT_FALSE(lookup_asset(site, "setup.html"));
  EXPECT_FALSE(lookup_asset(site, "/setup.htm"));
  EXPECT_FALSE(lookup_asset({}, "/index.html"));

  std::span<const std::uint8_t> stream;
  for (const AssetRecord& r : site) {
    if (r.key == "/setup.html") stream = r.brotli;
  }
  ASSERT_GT(stream.size(), 4u);
  std::vector<std::uint8_t> trailing(stream.begin(), stream.end());
  trailing.push_back(0);
  const std::vector<std::uint8_t> empty;
  // The ASSERT_GT above keeps the truncated span at two bytes or more, so it never equals the
  // empty case. For example, a 40-byte stream is cut to its first 20.
  const std::span<const std::uint8_t> broken[] = {stream.first(stream.size() / 2), trailing, empty};
  for (const auto bytes : broken) {
    const AssetRecord table[] = {{"/x", bytes}};
    EXPECT_FALSE(lookup_asset(table, "/x")) << bytes.size();
  }
}

// ".." survives as a component, so "a/../b" gives "/a/../b" and never names "/b". A path of
// separators alone folds to "/".
TEST(AssetKeyTest, FormsKeysFromPaths) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"setup.html", "/setup.html"},
      {"/setup.html", "/setup.html"},
      {"a\\b//c", "/a/b/c"},
      {"./a/./b/", "/a/b"},
      {"../x", "/../x"},
      {"a/../b", "/a/../b"},
      {"", "/"},
      {"\\\\", "/"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(asset_key(path), key) << path;
}

// The origin must be followed by the end, "/", "?" or "#", so a port, a longer host or a shorter
// prefix fails. An empty own origin accepts nothing.
TEST(IsOwnOriginTest, AcceptsOnlyTheOriginItself) {
  const std::pair<std::string_view, bool> cases[] = {
      {"quorvex://localhost", true},
      {"quorvex://localhost/", true},
      {"quorvex://localhost/setup.html", true},
      {"quorvex://localhost?x", true},
      {"quorvex://localhost#x", true},
      {"quorvex://localhost.evil.test/", false},
      {"quorvex://localhost:8080/", false},
      {"quorvex://localhostx", false},
      {"quorvex://local", false},
      {"https://localhost/", false},
      {"", false},
  };
  for (const auto& [url, own] : cases) EXPECT_EQ(is_own_origin(url, kOrigin), own) << url;
  EXPECT_FALSE(is_own_origin("anything", ""));
}

// Case by case, ".svg" wins over PNG bytes, and a signature wins over any other extension (".png"
// holding a doctype gives text/html). The extension is consulted only when sniffing finds nothing
// or only text/plain, so the BOM case gives text/css under "x.css" but text/plain under "x".
TEST(MimeTypeTest, SniffsSignaturesThenFallsBackToTheExtension) {
  struct Case {
    std::string_view path;
    std::string_view content;
    std::string_view mime;
  };
  const Case cases[] = {
      {"a.svg", "\x89PNG\r\n\x1a\n", "image/svg+xml"},  // .svg goes by the name alone
      {"x", "\x89PNG\r\n\x1a\n", "image/png"},
      {"x", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"x", "GIF89a..", "image/gif"},
      {"x", "RIFF\x10\x20\x30\x40WEBPVP8 ", "image/webp"},
      {"x", std::string_view("\0\0\1\0\1\0", 6), "image/x-icon"},
      {"x", "%PDF-1.7", "application/pdf"},
      {"x", "wOF2\0", "font/woff2"},
      {"x", "wOFF\0", "font/woff"},
      {"x", " \n\t<!DOCTYPE html>", "text/html"},
      {"x", "<HTML>", "text/html"},
      {"x", "<b>bold</b>", "text/html"},
      {"x", "<br ", "text/html"},
      {"x", "<!-- c -->", "text/html"},
      {"x", "<bx>", "application/octet-stream"},
      {"x.html", "<bx>", "text/html"},
      {"x", "<?xml version", "text/xml"},
      {"x.js", "export {}", "text/javascript"},
      {"x.css",
       "\xEF\xBB\xBF"
       "a{}",
       "text/css"},  // a BOM says only "text/plain"
      {"x",
       "\xEF\xBB\xBF"
       "words",
       "text/plain"},
      {"dir.d/x", "data", "application/octet-stream"},
      {"x.woff2", "", "font/woff2"},
      {"x.png", "<!doctype html>", "text/html"},  // the content wins
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mime_type(c.path, bytes_of(c.content)), c.mime) << c.path << " " << c.content;
  }
}

// ---- The program's own table --------------------------------------------------------

struct Source {
  std::string_view key;
  const char* path;
};
// Entry i is compared with record i of asset_table(), so the included list must be in table order.
constexpr Source kSources[] = {
#include "asset_table_sources.inc"
};

// Gives the whole file as bytes, or nullopt when it cannot be opened, and the unique_ptr closes it
// on every return. A read error ends the loop like end of file, so a partly read file is returned
// as it stands.
std::optional<std::vector<std::uint8_t>> read_file(const char* path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path, "rb"), &std::fclose);
  if (!f) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) bytes.insert(bytes.end(), buf, buf + n);
  return bytes;
}

// Same count, the same key at each position, and each record decoding to exactly its source file's
// bytes.
TEST(AssetTableTest, EveryRecordDecodesToItsSourceFile) {
  const auto table = asset_table();
  ASSERT_EQ(table.size(), std::size(kSources));
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].key);
    EXPECT_EQ(table[i].key, kSources[i].key);
    const auto source = read_file(kSources[i].path);
    ASSERT_TRUE(source) << kSources[i].path;
    EXPECT_EQ(packed(table, table[i].key), *source);
  }
}

// Keys are ordered by length first, so "/b.css" (6 bytes) precedes "/a.html" (7 bytes) although
// 'a' < 'b'.
TEST(AssetTableTest, KeysAreOrderedByLengthThenBytes) {
  const auto table = asset_table();
  for (std::size_t i = 1; i < table.size(); ++i) {
    const std::string_view a = table[i - 1].key, b = table[i].key;
    EXPECT_TRUE(a.size() < b.size() || (a.size() == b.size() && a < b)) << a << " " << b;
  }
}

// Each page present in the build is requested as own origin + key. On success the second header is
// Content-Type.
TEST(AssetTableTest, ThePagesAndTheMarkAreServedWithTheirTypes) {
  const std::pair<std::string_view, std::string_view> pages[] = {
      {"/mark.svg", "image/svg+xml"}, {"/index.html", "text/html"}, {"/setup.html", "text/html"}};
  for (const auto& [key, mime] : pages) {
    if (!lookup_asset(asset_table(), key)) continue;  // the pages folder may not hold it yet
    const AssetResponse r =
        serve_asset(asset_table(), std::string(kOrigin) + std::string(key), kOrigin);
    EXPECT_EQ(r.status, 200) << key;
    EXPECT_EQ(r.headers.at(1).value, mime) << key;
  }
}

}  // namespace
}  // namespace quorvex
