// What becomes of the setup window's page when its web view fails or stalls.
//
// One policy for both shells. A shell reports its native events here (a step of
// making the web view reached, the page loaded, a process gone or not answering, the
// page calling the host, the window minimised) and carries out the one action the
// policy answers with: make the web view (afresh: whatever the previous attempt left
// is released first), end the page's render process, load the page again, drop the
// page, or drop it and run the installer's wizard. The policy takes no clock of its
// own: every call that starts or checks a deadline is given the time, and tick() is
// due at next_deadline().
//
// Every report names the attempt it belongs to (PageGen): the shell tags it with the
// generation of the last action it carried out. A report of an attempt that a newer
// action has replaced is stale and changes nothing; a current one is never dropped,
// also while the shell has not carried out an action decided meanwhile. That is how a
// late answer of a released web view, a load that a reload superseded, or one hang
// reported again and again while its reload is under way count once or not at all.
//
// Stages:
//   Making    the web view is being made; each step has a deadline. Made means the
//             page's first load has finished, on every platform. A failure or a
//             stall gets one more attempt with everything made afresh; then the
//             page is given up.
//   Shown     the page is up. A render process that exits, a hang that outlasts
//             hang_ms, a reload that stalls, or a page that stops calling the host
//             while the install run goes on: the page is loaded again (kReloads per
//             setup), its render process ended first where it may still run. A
//             browser that exits: the web view is made again (kRemakes per setup),
//             without a further attempt if that fails. Past those, the page is given
//             up.
//   Pageless  the page was given up: its web view has gone, the window shows the
//             native view and the install run goes on. Its success ends the setup as
//             always (the launch step); its failure runs the installer's wizard.
//   Ended     the user closed the window, or the wizard was asked for: nothing more.
//
// The native view: whenever there is no page to see, the window shows one drawn by
// the shell itself, with the page's texts for the run's phase. It is wanted once the
// page has not been on screen for blank_ms (from the window's first moment, or since
// a reload or remake was asked for), and from the page's being given up on; the page
// replaces it as soon as it has loaded. Before blank_ms the window stays black, as a
// page about to paint would leave it.
//
// A hang is one fault until it ends: when the page calls the host or is reported
// responsive again, or when the action taken for it has finished (the page loaded
// again, or that load failed in its turn).
//
// Not thread-safe: the UI thread owns it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/setup_state.h"

namespace quorvex {

using Millis = std::uint64_t;  // a monotonic clock's milliseconds

// The attempt a report belongs to. Each Make starts a new view and a new load; each
// EndRenderer and Reload a new load in the standing view.
struct PageGen {
  std::uint32_t view = 0;
  std::uint32_t load = 0;
  friend bool operator==(PageGen, PageGen) = default;
};

// The steps of making the web view, each waited for with a deadline. Steps a platform
// does synchronously it reports as reached at once.
enum class PageStep : std::uint8_t {
  Runtime,  // the runtime starts and answers (WebView2: its entry and the environment)
  View,     // the web view in the window (WebView2: the controller)
  Guards,   // the page's scripts and guards, confirmed before the page may load
  Load,     // the page's load, from the navigation to its end
};

enum class PageFault : std::uint8_t {
  Failed,       // a step or a load failed, or a guard could not be installed or act
  RenderGone,   // the page's render process exited or crashed
  BrowserGone,  // the runtime's browser process exited: the web view has closed itself
};

enum class PageAction : std::uint8_t {
  None,
  Make,         // release whatever web view there is and make one afresh
  EndRenderer,  // end the page's render process: its end is reported as RenderGone
  Reload,       // load the page again in the standing web view
  DropPage,     // the web view goes; the window (with the native view), the loop and the
                // install run go on
  RunWizard,    // the window and its web view go; the loop ends for the installer's wizard
};

enum class PageStage : std::uint8_t { Making, Shown, Pageless, Ended };

// How long each wait may take, in milliseconds (the counts are fixed: kMakeAttempts
// and the like below).
struct PageLimits {
  // The runtime's start. A cold start of the WebView2 browser process on a slow disk,
  // with a virus scanner reading it, has been reported at 13-15 s.
  std::uint32_t runtime_ms = 30000;
  // Every later step (the view, the guards, a load, a render process's end): requests
  // to a running browser, which answers in well under a second unless it is stuck.
  std::uint32_t step_ms = 15000;
  // A shown page that has not called the host for this long while the install run
  // goes on (it asks every 120 ms) has stopped. Counted only while the window is
  // visible: a minimised web view's timers are throttled to one a second, or stopped.
  std::uint32_t poll_ms = 10000;
  // How long a render process reported unresponsive may take to answer again before
  // it is ended. WebKit reports a hang after some 3 s without an answer; WebView2 says
  // it again every few seconds for as long as it lasts. A page busy for a moment (the
  // installer keeping every core at 100 %) comes back well within this.
  std::uint32_t hang_ms = 5000;
  // How long the window may show no page before the native view shows instead: a
  // black window for that long is a page about to paint; longer (a cold runtime on a
  // slow machine takes many seconds) looks like a setup that hangs.
  std::uint32_t blank_ms = 1500;
};

class PagePolicy {
 public:
  static constexpr int kMakeAttempts = 2;
  static constexpr int kReloads = 3;
  static constexpr int kRemakes = 1;

  explicit PagePolicy(const PageLimits& limits = {}) : limits_(limits) {}

  // The window exists and the install run has started: make the web view. Make.
  PageAction start(Millis now);
  // The generation of the action decided last: the shell carries an action out under
  // it and tags every report of what it carried out with it.
  PageGen current() const { return gen_; }
  // Whether a report of `gen` is about an attempt that a newer action has replaced. A
  // BrowserGone belongs to the view alone (`of_view`): any load of it is current.
  bool is_stale(PageGen gen, bool of_view = false) const {
    return of_view ? gen.view != gen_.view : gen != gen_;
  }

  // The making (or a remake) has come to `step`; its deadline starts now.
  void reached(PageGen gen, PageStep step, Millis now);
  // The page has finished loading: made, or loaded again.
  void loaded(PageGen gen, Millis now);
  // The page called the host. `before` and `after`: the install run's phase just
  // before and just after the call was handled. While the page may not have seen the
  // run's end it is expected to call again within poll_ms.
  void page_called(PageGen gen, Phase before, Phase after, Millis now);
  // The page's render process stopped answering (repeated reports of one hang change
  // nothing), or answers again.
  void unresponsive(PageGen gen, Millis now);
  void responsive(PageGen gen, Millis now);
  // The window was minimised (false) or shown again (true).
  void visible(bool shown, Millis now);
  // Something failed; `why` says what, in words for standard error. A BrowserGone
  // belongs to the view (gen.view), every other fault to the load as well.
  PageAction fault(PageGen gen, PageFault fault, std::string_view why, Millis now);
  // The install run's thread has ended, with or without success.
  PageAction run_ended(bool succeeded);
  // The page is gone and cannot be made again (the web view's machinery itself has
  // failed for good): given up at once, whatever is left of the budgets.
  PageAction abandon(std::string_view why);
  // The user closed the window: the policy asks for nothing any more.
  void closed();

  // Checks the deadlines: a wait that has run out is that step failing; the native
  // view's is its becoming wanted.
  PageAction tick(Millis now);
  // When tick() is due next, if anything is waited for.
  std::optional<Millis> next_deadline() const;
  // Whether the window is to show the native view now (see above).
  bool wants_native_view() const { return stage_ == PageStage::Pageless || (active() && native_); }

  PageStage stage() const { return stage_; }
  // Why the page was given up (DropPage, RunWizard), for standard error.
  const std::string& reason() const { return reason_; }
  // The last fault that counted (a report, or a deadline that ran out), in words: what
  // the action it led to answers, for the run's log.
  const std::string& last_fault() const { return last_fault_; }

 private:
  // What is waited for while deadline_ is set.
  enum class Wait : std::uint8_t { None, Step, Load, Poll, Hang, Ending };

  PageAction give_up(std::string why);
  // A fault of the shown page: load it again, counted against kReloads, or give up.
  // With `end_first` its render process is ended before (it may still run, stuck).
  PageAction reload(std::string_view why, bool end_first, Millis now);
  // Loads the page again under a new load generation, its deadline starting now.
  PageAction load_again(Millis now);
  PageAction remake(std::string_view why, Millis now);
  // A new attempt at making the web view: a new view, a new load, the runtime's deadline.
  PageAction start_attempt(Millis now);
  void arm(Wait wait, std::uint32_t ms, Millis now);
  // The page is off the screen from now on, unless the native view shows already.
  void page_off(Millis now);
  void arm_poll(Millis now);
  bool active() const { return stage_ == PageStage::Making || stage_ == PageStage::Shown; }
  bool is_current(PageGen gen) const { return active() && !is_stale(gen); }
  // A report about the page as shown, not about its making or a load still under way.
  bool about_shown_page(PageGen gen) const;

  PageLimits limits_;
  PageStage stage_ = PageStage::Making;
  PageStep step_ = PageStep::Runtime;
  PageGen gen_;
  Wait wait_ = Wait::None;
  std::optional<Millis> deadline_;
  std::optional<Millis> native_due_;  // when the native view becomes wanted
  bool native_ = false;               // it is wanted (while the page is not up)
  int attempts_ = 0;
  int reloads_ = 0;
  int remakes_ = 0;
  bool remaking_ = false;      // the making under way follows a browser exit
  bool shown_ = true;          // the window is not minimised
  bool page_waited_ = false;   // the page is expected to call the host again
  bool run_failed_ = false;    // the last install run ended without success
  std::string first_failure_;  // the first attempt's, while the second one runs
  std::string last_fault_;
  std::string reason_;
};

// Words for a step, as in "no answer within 30 s while starting the runtime".
std::string_view page_step_name(PageStep step);
// Words for an action, for the run's log ("make the web view", ...).
std::string_view page_action_name(PageAction action);

}  // namespace quorvex
