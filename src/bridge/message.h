// The wire format of one bridge call from the page:
//   {"key":"<32 hex digits>","id":<integer>,"cmd":"<name>","args":<any JSON>}
// The four members in any order, each exactly once, nothing else. The parser is
// strict and bounded: it reads at most kMaxMessageBytes, allocates at most the decoded
// key and command, recurses never, and accepts nothing it does not fully understand.
// A message that fails after a well-formed key and id can still be answered (refused):
// the page's script writes those two first, so each of its calls settles.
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

enum class MessageStatus {
  Complete,    // every member read and well-formed
  Refusable,   // a well-formed key and id were read before the first fault
  Unreadable,  // no well-formed key and id before the first fault: nothing to answer
};

struct ParsedMessage {
  MessageStatus status = MessageStatus::Unreadable;
  // Complete: every member. Refusable: key and id, and cmd when `cmd_read`. Unreadable:
  // nothing to rely on.
  BridgeMessage message;
  // The command name was read well-formed (always when Complete). A name that is not a
  // string, holds a lone surrogate or is too long is never read.
  bool cmd_read = false;
};

// Faults: malformed JSON, a missing, repeated or unknown member, a key or id of the
// wrong form, a command name that is not representable, arguments nested deeper than
// kMaxJsonDepth, anything not UTF-8, more than kMaxMessageBytes.
ParsedMessage parse_bridge_message(std::string_view raw);

}  // namespace quorvex
