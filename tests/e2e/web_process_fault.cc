// Preloaded into the setup (and so into everything it starts) by the window tests, it
// makes WebKit's web process die at start, the way a broken installation of WebKitGTK
// makes it die, and does nothing in any other program:
//
//   QUORVEX_WEB_PROCESS_FAULT=<file>  the file holds "<when> <count>": each of the next
//                                     <count> web processes dies, and the count goes
//                                     down by one for each
//   <when>  early:  before it has sent WebKit its process id (as when a library it
//                   needs is missing)
//           late:   after that, when its main loop would start (a crash during start)
//           freeze: instead of dying, it stops itself (SIGSTOP) before it has sent
//                   its id: a web process that hangs from its first moment
//           stall:  it stops itself after that, when its main loop would start: a
//                   web process that WebKit knows but that never loads its page
//
// The file is read and rewritten under an exclusive lock, so the web processes of one
// run count correctly however they overlap.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool is_web_process() {
  return std::strcmp(program_invocation_short_name, "WebKitWebProcess") == 0;
}

// Takes one fault of kind `when` from the file: true when this process is to die.
bool take_fault(const char* when) {
  const char* path = std::getenv("QUORVEX_WEB_PROCESS_FAULT");
  if (path == nullptr || !is_web_process()) return false;
  const int fd = ::open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool take = false;
  if (::flock(fd, LOCK_EX) == 0) {
    char text[64] = {};
    char kind[16] = {};
    int count = 0;
    if (::pread(fd, text, sizeof text - 1, 0) > 0 &&
        std::sscanf(text, "%15s %d", kind, &count) == 2 && std::strcmp(kind, when) == 0 &&
        count > 0) {
      const int length = std::snprintf(text, sizeof text, "%s %d\n", kind, count - 1);
      take = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, text, static_cast<std::size_t>(length), 0) ==
                                            static_cast<ssize_t>(length);
    }
  }
  ::close(fd);  // drops the lock
  return take;
}

__attribute__((constructor)) void fault_early() {
  if (take_fault("early")) ::_exit(127);
  if (take_fault("freeze")) ::raise(SIGSTOP);
}

}  // namespace

// GLib's, opaque here: the shim links nothing but libc and libdl.
struct _GMainLoop;

extern "C" __attribute__((visibility("default"))) void g_main_loop_run(_GMainLoop* loop) {
  using Run = void (*)(_GMainLoop*);
  static Run real = nullptr;
  if (take_fault("late")) ::_exit(1);
  if (take_fault("stall")) ::raise(SIGSTOP);
  if (real == nullptr) {
    // GLib is loaded by now, though not always where RTLD_NEXT looks: the setup's
    // window shell brings it in a dlopen'ed module's own scope.
    void* glib = ::dlopen("libglib-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (glib != nullptr) real = reinterpret_cast<Run>(::dlsym(glib, "g_main_loop_run"));
    if (real == nullptr) ::abort();
  }
  real(loop);
}
