#include <gtest/gtest.h>

#include <optional>

#include "app/setup_main.h"
#include "core/product_names.h"
#include "core/setup_state.h"
#include "core/testing/fake_os.h"
#include "shell/shell.h"

namespace quorvex {

// The shell seam, scripted per test (this executable links no real shell).
namespace {
bool g_runtime = true;
int g_window_calls = 0;
NativeString g_window_work_dir;
NativeString g_webview_dir;
}  // namespace

bool web_runtime_available(Os&) { return g_runtime; }

int run_window_mode(Os&, Setup& setup, const NativeString& webview_dir) {
  ++g_window_calls;
  g_window_work_dir = setup.work_dir();
  g_webview_dir = webview_dir;
  return 0;
}

namespace {

using testing::FakeFatal;
using testing::FakeOs;

const NativeString kTemp = QV_NATIVE("tmp");
const NativeString kWorkDir = join_path(kTemp, QV_NATIVE("quorvex-setup-4242"));
const NativeString kStale = join_path(kTemp, QV_NATIVE("quorvex-setup-17"));

class SetupMainTest : public ::testing::Test {
 protected:
  SetupMainTest() {
    g_runtime = true;
    g_window_calls = 0;
    os.dirs = {kTemp, kStale};
  }
  FakeOs os;
};

TEST_F(SetupMainTest, SilentSwitchRunsTheInstallerSilently) {
  os.args.push_back(QV_NATIVE("/s"));
  os.children.push_back({.runs_ms = 5, .exit_code = 5});
  EXPECT_EQ(setup_main(os), 5);
  ASSERT_EQ(os.spawns.size(), 1u);
  EXPECT_EQ(os.spawns[0].program, join_path(kWorkDir, kInstallerFileName));
  EXPECT_EQ(os.spawns[0].args, std::vector<NativeString>{QV_NATIVE("/S")});
  EXPECT_FALSE(os.dirs.contains(kStale));
  EXPECT_FALSE(os.dirs.contains(kWorkDir));
  EXPECT_EQ(g_window_calls, 0);
}

TEST_F(SetupMainTest, NoRuntimeRunsTheWizard) {
  g_runtime = false;
  os.children.push_back({.runs_ms = 5, .exit_code = 2});
  EXPECT_EQ(setup_main(os), 2);
  ASSERT_EQ(os.spawns.size(), 1u);
  EXPECT_TRUE(os.spawns[0].args.empty());
  EXPECT_EQ(g_window_calls, 0);
}

TEST_F(SetupMainTest, WindowModeGetsTheWorkAndWebViewFolders) {
  EXPECT_EQ(setup_main(os), 0);
  EXPECT_EQ(g_window_calls, 1);
  EXPECT_EQ(g_window_work_dir, kWorkDir);
  EXPECT_EQ(g_webview_dir, join_path(kWorkDir, QV_NATIVE("webview")));
  EXPECT_TRUE(os.spawns.empty());
  EXPECT_FALSE(os.dirs.contains(kStale));
}

TEST_F(SetupMainTest, NoTemporaryFolderIsFatal) {
  os.temp = OsError{2};
  EXPECT_THROW(setup_main(os), FakeFatal);
}

}  // namespace
}  // namespace quorvex
