#include "core/page_policy.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {
namespace {

// Small limits, so the tables read easily: runtime 30, steps 15, poll 10, hang 5.
constexpr PageLimits kLimits{30, 15, 10, 5};

// One event of a scenario, what the policy must answer, and where it must be then.
struct Ev {
  enum Kind {
    Start,
    Reached,
    Loaded,
    Called,
    Visible,
    Fault,
    RunEnded,
    Closed,
    Tick,
    Abandon,
    Unresponsive,
    Responsive
  } kind;
  Millis at = 0;
  PageAction action = PageAction::None;
  PageStage stage = PageStage::Making;
  std::optional<Millis> deadline;  // next_deadline() afterwards
  PageStep step = PageStep::Runtime;
  PageFault fault = PageFault::Failed;
  Phase before = Phase::Installing, after = Phase::Installing;
  bool flag = true;  // Visible: shown; RunEnded: succeeded
  // Which attempt the report names: the current one, or one that a newer action
  // replaced (an earlier load of the standing view, or an earlier view).
  enum Of { Current, OldLoad, OldView } of = Current;
};

// The report `e`, made stale as it says.
Ev of(Ev::Of which, Ev e) {
  e.of = which;
  return e;
}

constexpr auto S = PageStage::Making;
constexpr auto Sh = PageStage::Shown;
constexpr auto P = PageStage::Pageless;
constexpr auto E = PageStage::Ended;
constexpr auto None = PageAction::None;
constexpr auto Make = PageAction::Make;
constexpr auto Reload = PageAction::Reload;
constexpr auto End = PageAction::EndRenderer;
constexpr auto Drop = PageAction::DropPage;
constexpr auto Wizard = PageAction::RunWizard;
constexpr std::nullopt_t no = std::nullopt;

Ev start(Millis at) { return {Ev::Start, at, Make, S, at + 30}; }
Ev reached(PageStep step, Millis at, Millis deadline) {
  Ev e{Ev::Reached, at, None, S, deadline};
  e.step = step;
  return e;
}
Ev loaded(Millis at, PageStage stage, std::optional<Millis> deadline) {
  return {Ev::Loaded, at, None, stage, deadline};
}
Ev called(Phase before, Phase after, Millis at, std::optional<Millis> deadline) {
  Ev e{Ev::Called, at, None, Sh, deadline};
  e.before = before;
  e.after = after;
  return e;
}
Ev shown(bool visible, Millis at, std::optional<Millis> deadline) {
  Ev e{Ev::Visible, at, None, Sh, deadline};
  e.flag = visible;
  return e;
}
Ev fault(PageFault kind, Millis at, PageAction action, PageStage stage,
         std::optional<Millis> deadline) {
  Ev e{Ev::Fault, at, action, stage, deadline};
  e.fault = kind;
  return e;
}
Ev run_ended(bool succeeded, PageAction action, PageStage stage, std::optional<Millis> deadline) {
  Ev e{Ev::RunEnded, 0, action, stage, deadline};
  e.flag = succeeded;
  return e;
}
Ev tick(Millis at, PageAction action, PageStage stage, std::optional<Millis> deadline) {
  return {Ev::Tick, at, action, stage, deadline};
}
Ev hung(Millis at, std::optional<Millis> deadline) {
  return {Ev::Unresponsive, at, PageAction::None, PageStage::Shown, deadline};
}
Ev answers(Millis at, std::optional<Millis> deadline) {
  return {Ev::Responsive, at, PageAction::None, PageStage::Shown, deadline};
}

struct Scenario {
  const char* name;
  std::vector<Ev> events;
  std::string reason;  // reason() at the end
};

PageAction apply(PagePolicy& policy, const Ev& e) {
  PageGen gen = policy.current();
  if (e.of != Ev::Current) --gen.load;
  if (e.of == Ev::OldView) --gen.view;
  switch (e.kind) {
    case Ev::Start:
      return policy.start(e.at);
    case Ev::Reached:
      policy.reached(gen, e.step, e.at);
      return None;
    case Ev::Loaded:
      policy.loaded(gen, e.at);
      return None;
    case Ev::Called:
      policy.page_called(gen, e.before, e.after, e.at);
      return None;
    case Ev::Visible:
      policy.visible(e.flag, e.at);
      return None;
    case Ev::Unresponsive:
      policy.unresponsive(gen, e.at);
      return None;
    case Ev::Responsive:
      policy.responsive(gen, e.at);
      return None;
    case Ev::Fault:
      return policy.fault(gen, e.fault, "it broke", e.at);
    case Ev::RunEnded:
      return policy.run_ended(e.flag);
    case Ev::Closed:
      policy.closed();
      return None;
    case Ev::Tick:
      return policy.tick(e.at);
    case Ev::Abandon:
      return policy.abandon("it broke for good");
  }
  return None;
}

const PageFault kFailed = PageFault::Failed;
const PageFault kRender = PageFault::RenderGone;
const PageFault kBrowser = PageFault::BrowserGone;
const Phase kInstalling = Phase::Installing;
const Phase kFailedPhase = Phase::Failed;
const Phase kUnpacking = Phase::Unpacking;

TEST(PagePolicyTest, ScenariosOnAFakeClock) {
  const Scenario scenarios[] = {
      {"made at once: the steps' deadlines, then the page owes its first call",
       {start(0), reached(PageStep::View, 5, 20), reached(PageStep::Guards, 6, 21),
        reached(PageStep::Load, 7, 22), loaded(8, Sh, 18), tick(17, None, Sh, 18),
        called(kUnpacking, kUnpacking, 17, 27), tick(26, None, Sh, 27)},
       ""},
      {"each step's deadline is that step failing; twice gives the page up",
       {start(0), tick(29, None, S, 30), tick(30, Make, S, 60), reached(PageStep::View, 40, 55),
        tick(55, Drop, P, no), run_ended(true, None, P, no), run_ended(false, Wizard, E, no)},
       "no answer within 1 s while starting the runtime; again: no answer within 1 s while making "
       "the web view"},
      {"a failure once is made good by the second attempt",
       {start(0), fault(kFailed, 3, Make, S, 33), reached(PageStep::Load, 4, 19),
        loaded(5, Sh, 15)},
       ""},
      {"given up after the run failed: the wizard at once",
       {start(0), run_ended(false, None, S, 30), fault(kRender, 1, Make, S, 31),
        fault(kBrowser, 2, Wizard, E, no), tick(100, None, E, no)},
       "it broke; again: it broke"},
      {"a render process lost three times is reloaded, the fourth time given up",
       {start(0), loaded(1, Sh, 11), fault(kRender, 2, Reload, Sh, 17), loaded(3, Sh, 13),
        fault(kRender, 4, Reload, Sh, 19), loaded(5, Sh, 15), fault(kFailed, 6, Reload, Sh, 21),
        loaded(7, Sh, 17), fault(kRender, 8, Drop, P, no)},
       "it broke, after 3 reloads"},
      {"a reload that stalls has its render process ended, then loads again: one reload",
       {start(0), loaded(1, Sh, 11), fault(kRender, 2, Reload, Sh, 17),
        called(kInstalling, kInstalling, 3, 17), tick(17, End, Sh, 32),
        fault(kRender, 18, Reload, Sh, 33), loaded(20, Sh, 30)},
       ""},
      {"every reload stalls: given up after 3 reloads and their deadlines",
       {start(0), loaded(1, Sh, 11), tick(11, End, Sh, 26), tick(26, Reload, Sh, 41),
        tick(41, End, Sh, 56), fault(kRender, 42, Reload, Sh, 57), tick(57, End, Sh, 72),
        fault(kRender, 73, Reload, Sh, 88), tick(88, Drop, P, no)},
       "the page did not load again within 1 s, after 3 reloads"},
      {"the browser gone: made again once; that making gets no second attempt",
       {start(0), loaded(1, Sh, 11), fault(kBrowser, 2, Make, S, 32),
        fault(kFailed, 3, Drop, P, no)},
       "it broke; again: it broke"},
      {"the browser gone after a remake: given up",
       {start(0), loaded(1, Sh, 11), fault(kBrowser, 2, Make, S, 32), loaded(3, Sh, 13),
        fault(kBrowser, 4, Drop, P, no)},
       "it broke again"},
      {"a page that stops asking while the run goes on is reloaded",
       {start(0), loaded(1, Sh, 11), called(kInstalling, kInstalling, 5, 15), tick(15, End, Sh, 30),
        fault(kRender, 16, Reload, Sh, 31)},
       ""},
      {"a page that has seen the run's end is not waited for; a retry waits again",
       {start(0), loaded(1, Sh, 11), called(kFailedPhase, kFailedPhase, 2, no),
        tick(1000, None, Sh, no), called(kFailedPhase, kUnpacking, 2000, 2010)},
       ""},
      {"the run ends during the call: the page is waited for once more",
       {start(0), loaded(1, Sh, 11), called(kInstalling, kFailedPhase, 2, 12)},
       ""},
      {"minimised, the page's silence does not count; shown again, it does afresh",
       {start(0), loaded(1, Sh, 11), shown(false, 2, no), tick(500, None, Sh, no),
        shown(true, 600, 610), tick(610, End, Sh, 625)},
       ""},
      {"calls while a reload is still loading are no proof",
       {start(0), loaded(1, Sh, 11), fault(kRender, 2, Reload, Sh, 17),
        called(kInstalling, kInstalling, 3, 17), shown(false, 4, 17), shown(true, 5, 17)},
       ""},
      {"a retry's run clears the failure: given up later, no wizard",
       {start(0), loaded(1, Sh, 11), run_ended(false, None, Sh, 11),
        called(kFailedPhase, kUnpacking, 2, 12), fault(kBrowser, 3, Make, S, 33),
        fault(kBrowser, 4, Drop, P, no)},
       "it broke; again: it broke"},
      {"abandoned: given up at once, whatever budget is left; once only",
       {start(0),
        {Ev::Abandon, 1, Drop, P, no},
        {Ev::Abandon, 2, None, P, no},
        run_ended(false, Wizard, E, no)},
       "it broke for good"},
      {"abandoned after the run failed: the wizard",
       {start(0),
        loaded(1, Sh, 11),
        run_ended(false, None, Sh, 11),
        {Ev::Abandon, 2, Wizard, E, no}},
       "it broke for good"},
      {"reports of a load or a view that a newer action replaced change nothing",
       {start(0), loaded(1, Sh, 11), fault(kRender, 2, Reload, Sh, 17),
        of(Ev::OldLoad, fault(kRender, 3, None, Sh, 17)),
        of(Ev::OldLoad, fault(kFailed, 4, None, Sh, 17)), of(Ev::OldLoad, loaded(5, Sh, 17)),
        of(Ev::OldLoad, hung(6, 17)), loaded(7, Sh, 17), fault(kRender, 8, Reload, Sh, 23),
        loaded(9, Sh, 19), fault(kRender, 10, Reload, Sh, 25), loaded(11, Sh, 21),
        of(Ev::OldLoad, fault(kRender, 12, None, Sh, 21)), fault(kRender, 13, Drop, P, no)},
       "it broke, after 3 reloads"},
      {"a browser gone while a reload is pending is current: made again, not given up",
       {start(0), loaded(1, Sh, 11), fault(kRender, 2, Reload, Sh, 17),
        of(Ev::OldLoad, fault(kBrowser, 3, Make, S, 33)),
        of(Ev::OldView, fault(kFailed, 4, None, S, 33)), of(Ev::OldView, loaded(5, S, 33)),
        loaded(6, Sh, 16)},
       ""},
      {"a hang reported again and again is one fault: its render process ended, one reload",
       {start(0),
        loaded(1, Sh, 11),
        called(kInstalling, kInstalling, 2, 12),
        hung(3, 8),
        hung(5, 8),
        hung(7, 8),
        tick(8, End, Sh, 23),
        hung(9, 23),
        hung(12, 23),
        fault(kRender, 13, Reload, Sh, 28),
        hung(14, 28),
        hung(17, 28),
        loaded(20, Sh, 30),
        called(kInstalling, kInstalling, 21, 31),
        hung(22, 27),
        tick(27, End, Sh, 42),
        fault(kRender, 28, Reload, Sh, 43),
        loaded(29, Sh, 39),
        hung(30, 35),
        tick(35, End, Sh, 50),
        fault(kRender, 36, Reload, Sh, 51),
        loaded(37, Sh, 47),
        hung(38, 43),
        tick(43, Drop, P, no)},
       "the page's render process did not answer for 1 s, after 3 reloads"},
      {"a hang that ends by itself costs nothing",
       {start(0), loaded(1, Sh, 11), called(kInstalling, kInstalling, 2, 12), hung(3, 8),
        called(kInstalling, kInstalling, 6, 16), tick(8, None, Sh, 16), hung(9, 14),
        answers(10, 20), tick(14, None, Sh, 20), called(kInstalling, kInstalling, 15, 25)},
       ""},
      {"a render process whose end is never reported is loaded again at the deadline",
       {start(0), loaded(1, Sh, 11), tick(11, End, Sh, 26), tick(26, Reload, Sh, 41),
        loaded(27, Sh, 37)},
       ""},
      {"a load that ends while its render process is being ended proves nothing",
       {start(0), loaded(1, Sh, 11), tick(11, End, Sh, 26), loaded(12, Sh, 26),
        fault(kRender, 13, Reload, Sh, 28), loaded(14, Sh, 24)},
       ""},
      {"hangs while the web view is made are its load's deadline's to judge",
       {start(0),
        reached(PageStep::Load, 1, 16),
        {Ev::Unresponsive, 2, None, S, 16},
        tick(16, Make, S, 46)},
       ""},
      {"closed by the user: nothing more is asked",
       {start(0),
        {Ev::Closed, 1, None, E, no},
        fault(kRender, 2, None, E, no),
        tick(100, None, E, no),
        run_ended(false, None, E, no)},
       ""},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    PagePolicy policy(kLimits);
    for (std::size_t i = 0; i < scenario.events.size(); ++i) {
      const Ev& e = scenario.events[i];
      SCOPED_TRACE("event " + std::to_string(i));
      EXPECT_EQ(apply(policy, e), e.action);
      EXPECT_EQ(policy.stage(), e.stage);
      EXPECT_EQ(policy.next_deadline(), e.deadline);
    }
    EXPECT_EQ(policy.reason(), scenario.reason);
  }
}

TEST(PagePolicyTest, DeadlinesInWordsRoundUpToWholeSeconds) {
  PagePolicy policy(PageLimits{30000, 1500, 10000});
  policy.start(0);
  policy.reached(policy.current(), PageStep::Guards, 0);
  EXPECT_EQ(policy.tick(1500), PageAction::Make);
  policy.reached(policy.current(), PageStep::Load, 2000);
  EXPECT_EQ(policy.tick(3500), PageAction::DropPage);
  EXPECT_EQ(policy.reason(),
            "no answer within 2 s while installing the page's guards; again: no answer within 2 s "
            "while loading the page");
}

}  // namespace
}  // namespace quorvex

namespace quorvex {
namespace {

// The native view: wanted once the window has shown no page for blank_ms, and from
// the page's being given up; the page replaces it when it loads.
TEST(PagePolicyTest, TheNativeViewShowsWhileThereIsNoPageToSee) {
  struct Step {
    const char* what;
    std::function<PageAction(PagePolicy&)> event;
    PageAction action;
    bool native;
    std::optional<Millis> deadline;
  };
  const auto at = [](PagePolicy& p, Millis now) { return p.tick(now); };
  const std::vector<std::vector<Step>> runs = {
      {
          {"the window appears, black", [](PagePolicy& p) { return p.start(0); }, PageAction::Make,
           false, 20},
          {"still black just before", [&](PagePolicy& p) { return at(p, 19); }, PageAction::None,
           false, 20},
          {"a slow runtime: the native view", [&](PagePolicy& p) { return at(p, 20); },
           PageAction::None, true, 30},
          {"the page loads and replaces it",
           [](PagePolicy& p) {
             p.loaded(p.current(), 25);
             return PageAction::None;
           },
           PageAction::None, false, 35},
          {"a crash: black again, for a moment",
           [](PagePolicy& p) { return p.fault(p.current(), PageFault::RenderGone, "x", 26); },
           PageAction::Reload, false, 41},
          {"loaded again in time: never shown",
           [](PagePolicy& p) {
             p.loaded(p.current(), 27);
             return PageAction::None;
           },
           PageAction::None, false, 37},
      },
      {
          {"the window appears", [](PagePolicy& p) { return p.start(0); }, PageAction::Make, false,
           20},
          {"given up before it was due: shown at once",
           [](PagePolicy& p) { return p.abandon("gone"); }, PageAction::DropPage, true,
           std::nullopt},
          {"the run fails: the wizard, the window goes",
           [](PagePolicy& p) { return p.run_ended(false); }, PageAction::RunWizard, false,
           std::nullopt},
      },
      {
          {"the window appears", [](PagePolicy& p) { return p.start(0); }, PageAction::Make, false,
           20},
          {"shown", [&](PagePolicy& p) { return at(p, 20); }, PageAction::None, true, 30},
          {"a failed attempt keeps it",
           [](PagePolicy& p) { return p.fault(p.current(), PageFault::Failed, "x", 21); },
           PageAction::Make, true, 51},
          {"the user closes the window",
           [](PagePolicy& p) {
             p.closed();
             return PageAction::None;
           },
           PageAction::None, false, std::nullopt},
      },
  };
  for (const auto& run : runs) {
    PagePolicy policy(PageLimits{30, 15, 10, 5, 20});
    for (const Step& step : run) {
      SCOPED_TRACE(step.what);
      EXPECT_EQ(step.event(policy), step.action);
      EXPECT_EQ(policy.wants_native_view(), step.native);
      EXPECT_EQ(policy.next_deadline(), step.deadline);
    }
  }
}

}  // namespace
}  // namespace quorvex
