// The wire format of one bridge call from the page:
//   {"key":"<32 hex digits>","id":<integer>,"cmd":"<name>","args":<any JSON>}
// The four members in any order, each exactly once, nothing else. The parser is
// strict and bounded: it allocates at most the decoded key and command, recurses
// never, and rejects anything it does not fully understand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;
inline constexpr std::size_t kMaxJsonDepth = 32;      // nesting of arrays/objects in args
inline constexpr std::size_t kMaxCommandBytes = 128;  // decoded command name
// Largest id a page can send exactly (JavaScript's Number.MAX_SAFE_INTEGER).
inline constexpr std::uint64_t kMaxMessageId = (std::uint64_t{1} << 53) - 1;

struct BridgeMessage {
  std::string key;        // 32 lower-case hex digits (checked)
  std::uint64_t id = 0;   // 0..kMaxMessageId
  std::string cmd;        // decoded, valid UTF-8, at most kMaxCommandBytes
  std::string_view args;  // the raw JSON text of the arguments (points into the input)
};

// nullopt for anything malformed, oversized, invalid UTF-8, duplicated, missing or
// unexpected.
std::optional<BridgeMessage> parse_bridge_message(std::string_view raw);

}  // namespace quorvex
