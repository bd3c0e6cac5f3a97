// Prints the setup window's description as one line of JSON, so that tests and
// benchmarks size and check windows from the one place that fixes them:
//   {"label":"main","content":"setup.html","width":460,"height":330}
#include <cstdio>
#include <string>

#include "base/decimal.h"
#include "shell/window_shell.h"

int main() {
  const quorvex::WindowDescription d = quorvex::setup_window_description({});
  std::string json = R"({"label":")";
  json.append(d.label);
  json.append(R"(","content":")");
  json.append(d.content);
  json.append(R"(","width":)");
  quorvex::append_decimal(json, static_cast<unsigned>(d.width));
  json.append(R"(,"height":)");
  quorvex::append_decimal(json, static_cast<unsigned>(d.height));
  json.append("}\n");
  return std::fwrite(json.data(), 1, json.size(), stdout) == json.size() ? 0 : 1;
}
