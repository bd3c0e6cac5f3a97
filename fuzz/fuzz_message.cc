// Any bytes as a page message: the parser must never crash, hang or read out of
// bounds, and whatever it accepts must satisfy its own contract.
//
// An input that starts with 0xFF stands for the rest padded with spaces (behind it, or
// in front when bit 4 of the second byte is set) to a length from 8 bytes below the
// 64 KiB limit to 7 above it (the second byte's low bits), so that every run crosses
// the limit many times, not only when mutations happen to grow an input that long.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/message.h"
#include "bridge/text.h"

namespace {

std::string at_the_limit(std::string_view input) {
  const auto shape = static_cast<unsigned char>(input[1]);
  std::string_view rest = input.substr(2);
  const std::size_t length = quorvex::kMaxMessageBytes - 8 + (shape & 15);
  const std::string padding(length > rest.size() ? length - rest.size() : 0, ' ');
  return (shape & 16) != 0 ? padding + std::string(rest) : std::string(rest) + padding;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string padded;
  if (size >= 2 && data[0] == 0xFF) padded = at_the_limit(input);
  const std::string_view raw = padded.empty() ? input : std::string_view(padded);
  const quorvex::ParsedMessage parsed = quorvex::parse_bridge_message(raw);
  const quorvex::BridgeMessage& message = parsed.message;
  using quorvex::MessageStatus;
  if (parsed.status == MessageStatus::Unreadable) return 0;
  // Key and id are good whenever there is anything to answer.
  if (message.key.size() != 32 || message.id > quorvex::kMaxMessageId) std::abort();
  // A name that is quoted back in a reply must be one that can be.
  if (parsed.cmd_read &&
      (message.cmd.size() > quorvex::kMaxCommandBytes || !quorvex::is_valid_utf8(message.cmd))) {
    std::abort();
  }
  if (parsed.status == MessageStatus::Complete &&
      (!parsed.cmd_read || raw.size() > quorvex::kMaxMessageBytes || !quorvex::is_valid_utf8(raw) ||
       message.args.data() < raw.data() ||
       message.args.data() + message.args.size() > raw.data() + raw.size())) {
    std::abort();
  }
  return 0;
}
