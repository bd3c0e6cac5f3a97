// What the portable core needs from the running application shell.
//
// The shell backend (GTK on Linux, Win32 + WebView2 on Windows) implements it; unit
// tests use a fake. An AppHandle is a copyable reference that any thread may hold:
// the application object lives until the process ends.
#pragma once

#include <functional>
#include <string_view>

namespace quorvex {

class Os;
class Setup;

inline constexpr std::string_view kMainWindowLabel = "main";

class Application {
 public:
  virtual ~Application() = default;

  // Managed state and the OS layer; both live as long as the process. Any thread.
  virtual Setup& setup() = 0;
  virtual Os& os() = 0;

  // Queues `task` to run on the UI thread and returns at once. Any thread.
  virtual void post_to_ui(std::function<void()> task) = 0;

  // UI thread only. Requests that fail are ignored: the program cannot act on them.
  virtual bool has_window(std::string_view label) = 0;
  virtual void destroy_window(std::string_view label) = 0;
  virtual void minimize_window(std::string_view label) = 0;
  // Ends the event loop with `code` once the current task has returned.
  virtual void request_exit(int code) = 0;

  // An install run's thread has ended (its last write, Launching or Failed, is in the
  // Setup). Called on that thread; the window shell hands it to the UI thread.
  virtual void install_run_ended() {}
};

class AppHandle {
 public:
  explicit AppHandle(Application& app) : app_(&app) {}
  Application* operator->() const { return app_; }
  Application& operator*() const { return *app_; }

 private:
  Application* app_;
};

}  // namespace quorvex
