/*
 * Checks native_view_of against a fixed table of phases and against the setup page the window
 * serves, so the native view's texts cannot drift from the page's.
 */
#include "shell/native_view.h"

#include <gtest/gtest.h>

#include <string>

#include "bridge/assets.h"

namespace quorvex {
namespace {

// The packed setup page, as the window serves it.
std::string setup_page() {
  // Served from the packed asset table, as a request from the app's own origin would be.
  const AssetResponse page =
      serve_asset(asset_table(), "quorvex://localhost/setup.html", "quorvex://localhost");
  return std::string(page.body.begin(), page.body.end());
}

TEST(NativeView, ShowsThePagesTextsForEachPhase) {
  struct Case {
    Phase phase;
    std::uint8_t percent;
    NativeView view;
  };
  const Case cases[] = {
      {Phase::Unpacking, 8, {"Устанавливаем Quorvex", "Готовим файлы…", 8, true}},
      {Phase::Installing,
       42,
       {"Устанавливаем Quorvex", "Ставим приложение. Это займёт несколько секунд.", 42, true}},
      {Phase::Launching, 100, {"Quorvex установлен", "Готово. Открываем Quorvex…", 100, true}},
      {Phase::Failed,
       0,
       {"Не получилось установить", "Закрой Quorvex, если он открыт, и попробуй ещё раз.", 0,
        false}},
  };
  const std::string page = setup_page();
  ASSERT_FALSE(page.empty());
  for (const Case& c : cases) {
    const NativeView view = native_view_of({c.phase, c.percent});
    EXPECT_EQ(view, c.view) << phase_name(c.phase);
    // Held to the page itself: a text changed there and not here fails.
    EXPECT_NE(page.find(view.title), std::string::npos) << view.title;
    EXPECT_NE(page.find(view.status), std::string::npos) << view.status;
  }
}

}  // namespace
}  // namespace quorvex
