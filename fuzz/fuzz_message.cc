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
  const auto message = quorvex::parse_bridge_message(raw);
  if (message) {
    if (message->key.size() != 32 || message->id > quorvex::kMaxMessageId ||
        message->cmd.size() > quorvex::kMaxCommandBytes || !quorvex::is_valid_utf8(message->cmd) ||
        message->args.data() < raw.data() ||
        message->args.data() + message->args.size() > raw.data() + raw.size()) {
      std::abort();
    }
  }
  return 0;
}
