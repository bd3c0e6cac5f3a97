// Any bytes as a page message: the parser must never crash, hang or read out of
// bounds, and whatever it accepts must satisfy its own contract.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/message.h"
#include "bridge/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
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
      (!parsed.cmd_read || size > quorvex::kMaxMessageBytes || !quorvex::is_valid_utf8(raw) ||
       message.args.data() < raw.data() ||
       message.args.data() + message.args.size() > raw.data() + raw.size())) {
    std::abort();
  }
  return 0;
}
