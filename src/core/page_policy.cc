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

PageAction PagePolicy::start(Millis now) {
  stage_ = PageStage::Making;
  attempts_ = 1;
  reached(PageStep::Runtime, now);
  return PageAction::Make;
}

void PagePolicy::reached(PageStep step, Millis now) {
  if (stage_ != PageStage::Making) return;
  step_ = step;
  arm(step == PageStep::Load ? Wait::Load : Wait::Step,
      step == PageStep::Runtime ? limits_.runtime_ms : limits_.step_ms, now);
}

void PagePolicy::loaded(Millis now) {
  if (stage_ == PageStage::Making) {
    stage_ = PageStage::Shown;
    remaking_ = false;
    first_failure_.clear();
  } else if (stage_ != PageStage::Shown) {
    return;
  }
  // A page that has just loaded owes its first call in any phase: it reads the state
  // at once. Until it has, a page that never calls is as stuck as one that stopped.
  page_waited_ = true;
  arm_poll(now);
}

void PagePolicy::page_called(Phase before, Phase after, Millis now) {
  // Calls while a load is still waited for prove nothing yet: made means loaded.
  if (stage_ != PageStage::Shown || wait_ == Wait::Load) return;
  if (run_going(after)) run_failed_ = false;  // a retry has started a new run
  // When the run ended during the call, the answer may or may not have said so: the
  // page is waited for once more, so a hang just then cannot go unseen.
  page_waited_ = run_going(before) || run_going(after);
  arm_poll(now);
}

void PagePolicy::visible(bool shown, Millis now) {
  shown_ = shown;
  if (stage_ == PageStage::Shown && wait_ != Wait::Load) arm_poll(now);
}

PageAction PagePolicy::fault(PageFault fault, std::string_view why, Millis now) {
  const bool browser_gone = fault == PageFault::BrowserGone;
  switch (stage_) {
    case PageStage::Making:
      if (!remaking_ && attempts_ < kMakeAttempts) {
        ++attempts_;
        first_failure_ = why;
        reached(PageStep::Runtime, now);
        return PageAction::Make;
      }
      return give_up(first_failure_.empty() ? std::string(why)
                                            : first_failure_ + "; again: " + std::string(why));
    case PageStage::Shown:
      if (browser_gone) {
        if (remakes_ == kRemakes) return give_up(std::string(why) + " again");
        ++remakes_;
        stage_ = PageStage::Making;
        remaking_ = true;
        first_failure_ = why;
        reached(PageStep::Runtime, now);
        return PageAction::Make;
      }
      if (reloads_ == kReloads) return give_up(std::string(why) + ", after 3 reloads");
      ++reloads_;
      page_waited_ = false;
      arm(Wait::Load, limits_.step_ms, now);
      return PageAction::Reload;
    case PageStage::Pageless:
    case PageStage::Ended:
      break;
  }
  return PageAction::None;
}

PageAction PagePolicy::give_up(std::string why) {
  reason_ = std::move(why);
  wait_ = Wait::None;
  deadline_.reset();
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
}

PageAction PagePolicy::tick(Millis now) {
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
            PageFault::Failed,
            seconds("no answer within ",
                    step_ == PageStep::Runtime ? limits_.runtime_ms : limits_.step_ms, after),
            now);
      }
      return fault(PageFault::Failed,
                   seconds("the page did not load again within ", limits_.step_ms, ""), now);
    case Wait::Poll:
      return fault(PageFault::Failed,
                   seconds("the page did not ask for the state for ", limits_.poll_ms, ""), now);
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
