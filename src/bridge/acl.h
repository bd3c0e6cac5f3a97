// The compiled-in access list: which bridge calls may reach the command dispatcher.
// The tables are generated at build time from capabilities/*.json.
#pragma once

#include <string>
#include <string_view>

namespace quorvex {

struct CallOrigin {
  std::string_view window_label;   // label of the window hosting the calling page
  std::string_view webview_label;  // label of the calling web view
  bool local = false;              // the page's URL lies on the program's own origin
};

// True when a grant of the allowed table matches and no deny entry does.
bool acl_allows(std::string_view command, const CallOrigin& origin);

// "Command " + command exactly as sent + " not allowed by ACL".
std::string acl_refusal(std::string_view command);

}  // namespace quorvex
