// Per-request costs of the bridge: serving the largest packed page (decode +
// response) and one setup_state call (lock + format) through the dispatcher.
#include <benchmark/benchmark.h>

#include "bridge/assets.h"
#include "bridge/commands.h"
#include "core/testing/fake_os.h"

namespace quorvex {
namespace {

constexpr std::string_view kOrigin = "https://quorvex.localhost";

// The record that decodes to the most bytes; nullptr for an empty table.
const AssetRecord* largest_record(std::size_t& size) {
  const AssetRecord* largest = nullptr;
  std::size_t largest_size = 0;
  for (const AssetRecord& r : asset_table()) {
    const auto bytes = lookup_asset(asset_table(), r.key);
    if (bytes && bytes->size() > largest_size) {
      largest_size = bytes->size();
      largest = &r;
    }
  }
  size = largest_size;
  return largest;
}

void BM_ServeLargestPage(benchmark::State& state) {
  std::size_t largest_size = 0;
  const AssetRecord* largest = largest_record(largest_size);
  if (largest == nullptr) {
    state.SkipWithError("the asset table is empty");
    return;
  }
  const std::string url = std::string(kOrigin) + std::string(largest->key);
  for (auto _ : state) {
    AssetResponse r = serve_asset(asset_table(), url, kOrigin);
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetLabel(std::string(largest->key) + ", " + std::to_string(largest_size) + " bytes");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(largest_size));
}
BENCHMARK(BM_ServeLargestPage);

// The decoding part of the above alone.
void BM_LookupLargestPage(benchmark::State& state) {
  std::size_t largest_size = 0;
  const AssetRecord* largest = largest_record(largest_size);
  if (largest == nullptr) {
    state.SkipWithError("the asset table is empty");
    return;
  }
  for (auto _ : state) {
    auto bytes = lookup_asset(asset_table(), largest->key);
    benchmark::DoNotOptimize(bytes->data());
  }
}
BENCHMARK(BM_LookupLargestPage);

void BM_SetupState(benchmark::State& state) {
  testing::FakeOs os;
  Setup setup(NativeString(QV_NATIVE("work")));
  testing::FakeApp app(os, setup);
  setup.set_progress(Phase::Installing, 42);
  const CommandCall call{AppHandle(app), kMainWindowLabel};
  for (auto _ : state) {
    std::optional<CommandReply> reply = dispatch_command("setup_state", call);
    benchmark::DoNotOptimize(reply->text.data());
  }
}
BENCHMARK(BM_SetupState);

}  // namespace
}  // namespace quorvex
