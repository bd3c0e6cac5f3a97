#include "core/page_policy.h"

#include "base/decimal.h"

namespace quorvex {
namespace {

// A phase in which the page keeps asking for the state: the run has not ended.
bool run_going(Phase phase) { return phase == Phase::Unpacking || phase == Phase::Installing; }

// "<before><n> s<after>": how a deadline that ran out is put in words, in whole
// seconds rounded up.
std::string seconds(std::string_view before, std::uint32_t ms, std::string_view after) {
  std::string text(before);
  append_decimal(text, (ms + 999) / 1000);
  text.append(" s");
  text.append(after);
  return text;
}

}  // namespace

std::string_view page_step_name(PageStep step) {
  switch (step) {
    case PageStep::Runtime:
      return "starting the runtime";
    case PageStep::View:
      return "making the web view";
    case PageStep::Guards:
      return "installing the page's guards";
    case PageStep::Load:
      return "loading the page";
  }
  return "loading the page";
}

std::string_view page_action_name(PageAction action) {
  switch (action) {
    case PageAction::None:
      return "none";
    case PageAction::Make:
      return "make the web view";
    case PageAction::EndRenderer:
      return "end the page's render process";
    case PageAction::Reload:
      return "load the page again";
    case PageAction::DropPage:
      return "go on without the page";
    case PageAction::RunWizard:
      return "run the installer's wizard";
  }
  return "none";
}

PageAction PagePolicy::start(Millis now) {
  stage_ = PageStage::Making;
  attempts_ = 1;
  page_off(now);  // the window has just appeared, black
  return start_attempt(now);
}

void PagePolicy::reached(PageGen gen, PageStep step, Millis now) {
  if (stage_ != PageStage::Making || !is_current(gen)) return;
  step_ = step;
  arm(step == PageStep::Load ? Wait::Load : Wait::Step,
      step == PageStep::Runtime ? limits_.runtime_ms : limits_.step_ms, now);
}

void PagePolicy::loaded(PageGen gen, Millis now) {
  // While its render process is being ended, a load that was under way may still end
  // under the current generation: that page is about to go, and proves nothing.
  if (!is_current(gen) || wait_ == Wait::Ending) return;
  if (stage_ == PageStage::Making) {
    stage_ = PageStage::Shown;
    remaking_ = false;
    first_failure_.clear();
  }
  native_ = false;  // the page replaces the native view
  native_due_.reset();
  // A page that has just loaded owes its first call in any phase: it reads the state
  // at once. Until it has, a page that never calls is as stuck as one that stopped.
  page_waited_ = true;
  arm_poll(now);
}

bool PagePolicy::about_shown_page(PageGen gen) const {
  // While its render process is ended or its page loaded again, what the page did
  // before proves nothing, and the action under way already answers a hang.
  return stage_ == PageStage::Shown && is_current(gen) && wait_ != Wait::Load &&
         wait_ != Wait::Ending;
}

void PagePolicy::page_called(PageGen gen, Phase before, Phase after, Millis now) {
  if (!about_shown_page(gen)) return;
  if (run_going(after)) run_failed_ = false;  // a retry has started a new run
  // When the run ended during the call, the answer may or may not have said so: the
  // page is waited for once more, so a hang just then cannot go unseen.
  page_waited_ = run_going(before) || run_going(after);
  arm_poll(now);  // a page that calls is not hung
}

void PagePolicy::unresponsive(PageGen gen, Millis now) {
  // The first report starts the hang's deadline; the runtime's repeats of it do not
  // move it.
  if (!about_shown_page(gen) || wait_ == Wait::Hang) return;
  arm(Wait::Hang, limits_.hang_ms, now);
}

void PagePolicy::responsive(PageGen gen, Millis now) {
  if (about_shown_page(gen) && wait_ == Wait::Hang) arm_poll(now);
}

void PagePolicy::visible(bool shown, Millis now) {
  shown_ = shown;
  if (stage_ == PageStage::Shown && (wait_ == Wait::None || wait_ == Wait::Poll)) arm_poll(now);
}

PageAction PagePolicy::fault(PageGen gen, PageFault fault, std::string_view why, Millis now) {
  // A browser that exits takes the whole view, whichever load it was showing.
  if (!active() || is_stale(gen, fault == PageFault::BrowserGone)) return PageAction::None;
  last_fault_ = why;
  if (stage_ == PageStage::Making) {
    if (!remaking_ && attempts_ < kMakeAttempts) {
      ++attempts_;
      first_failure_ = why;
      return start_attempt(now);
    }
    return give_up(first_failure_.empty() ? std::string(why)
                                          : first_failure_ + "; again: " + std::string(why));
  }
  if (fault == PageFault::BrowserGone) return remake(why, now);
  // The render process that was being ended has gone (or could not be ended): the
  // reload that was counted for it follows.
  if (wait_ == Wait::Ending) return load_again(now);
  return reload(why, false, now);
}

PageAction PagePolicy::reload(std::string_view why, bool end_first, Millis now) {
  last_fault_ = why;
  if (reloads_ == kReloads) {
    std::string given_up(why);
    given_up.append(", after ");
    append_decimal(given_up, kReloads);
    return give_up(given_up.append(" reloads"));
  }
  ++reloads_;
  page_waited_ = false;
  page_off(now);
  if (!end_first) return load_again(now);
  ++gen_.load;
  arm(Wait::Ending, limits_.step_ms, now);
  return PageAction::EndRenderer;
}

PageAction PagePolicy::load_again(Millis now) {
  ++gen_.load;
  arm(Wait::Load, limits_.step_ms, now);
  return PageAction::Reload;
}

PageAction PagePolicy::remake(std::string_view why, Millis now) {
  if (remakes_ == kRemakes) return give_up(std::string(why) + " again");
  ++remakes_;
  stage_ = PageStage::Making;
  remaking_ = true;
  first_failure_ = why;
  page_off(now);
  return start_attempt(now);
}

PageAction PagePolicy::start_attempt(Millis now) {
  gen_ = PageGen{gen_.view + 1, gen_.load + 1};
  step_ = PageStep::Runtime;
  arm(Wait::Step, limits_.runtime_ms, now);
  return PageAction::Make;
}

PageAction PagePolicy::give_up(std::string why) {
  reason_ = std::move(why);
  wait_ = Wait::None;
  deadline_.reset();
  native_due_.reset();
  if (run_failed_) {
    stage_ = PageStage::Ended;
    return PageAction::RunWizard;
  }
  stage_ = PageStage::Pageless;
  return PageAction::DropPage;
}

PageAction PagePolicy::run_ended(bool succeeded) {
  run_failed_ = !succeeded;
  if (stage_ != PageStage::Pageless || succeeded) return PageAction::None;
  stage_ = PageStage::Ended;
  return PageAction::RunWizard;
}

PageAction PagePolicy::abandon(std::string_view why) {
  if (stage_ == PageStage::Pageless || stage_ == PageStage::Ended) return PageAction::None;
  return give_up(std::string(why));
}

void PagePolicy::closed() {
  stage_ = PageStage::Ended;
  wait_ = Wait::None;
  deadline_.reset();
  native_due_.reset();
}

std::optional<Millis> PagePolicy::next_deadline() const {
  if (native_due_ && (!deadline_ || *native_due_ < *deadline_)) return native_due_;
  return deadline_;
}

void PagePolicy::page_off(Millis now) {
  if (!native_ && !native_due_) native_due_ = now + limits_.blank_ms;
}

PageAction PagePolicy::tick(Millis now) {
  if (native_due_ && now >= *native_due_) {
    native_ = true;
    native_due_.reset();
  }
  if (!deadline_ || now < *deadline_) return PageAction::None;
  const Wait wait = wait_;
  wait_ = Wait::None;
  deadline_.reset();
  switch (wait) {
    case Wait::Step:
    case Wait::Load:
      if (stage_ == PageStage::Making) {
        std::string after = " while ";
        after.append(page_step_name(step_));
        return fault(
            gen_, PageFault::Failed,
            seconds("no answer within ",
                    step_ == PageStep::Runtime ? limits_.runtime_ms : limits_.step_ms, after),
            now);
      }
      return reload(seconds("the page did not load again within ", limits_.step_ms, ""), true, now);
    case Wait::Poll:
      return reload(seconds("the page did not ask for the state for ", limits_.poll_ms, ""), true,
                    now);
    case Wait::Hang:
      return reload(seconds("the page's render process did not answer for ", limits_.hang_ms, ""),
                    true, now);
    case Wait::Ending:
      // Not reported gone in time: loaded again all the same (its reload was counted).
      return load_again(now);
    case Wait::None:
      break;
  }
  return PageAction::None;
}

void PagePolicy::arm(Wait wait, std::uint32_t ms, Millis now) {
  wait_ = wait;
  deadline_ = now + ms;
}

void PagePolicy::arm_poll(Millis now) {
  if (page_waited_ && shown_) {
    arm(Wait::Poll, limits_.poll_ms, now);
  } else {
    wait_ = Wait::None;
    deadline_.reset();
  }
}

}  // namespace quorvex
