// Demo installer of the Quorvex desktop application for Linux: one self-contained
// executable that carries the stand-in program and installs it the way the Windows
// payload does, so the Linux setup has a real installer to carry, write and run.
//
//   demo-installer [/S] [/D=<folder>]
//
//   /S          silent: prints nothing on success
//   /D=<folder> install folder (absolute path)
//   folder      /D= if given, else the folder an earlier install recorded, else
//               $XDG_DATA_HOME/Quorvex (default ~/.local/share/Quorvex)
//   installs    <folder>/quorvex-desktop (mode 0755, replaced atomically, so a running
//               copy keeps its old image and the new one is used from the next start)
//   records     the folder in $XDG_CONFIG_HOME/quorvex/install-location
//               (default ~/.config/quorvex/install-location), no trailing newline
//   exit code   0 installed, 1 cancelled in the wizard, 2 failed (reason on stderr)
// Without /S it is a terminal wizard: it says what it does and, when standard input
// is a terminal, asks before installing. It never starts the program by itself.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "unique_fd.h"

// The stand-in's bytes, linked read-only into this executable by the build
// (quorvex_embed_file in cmake/embedding.cmake).
extern "C" const unsigned char quorvex_standin_start[];
extern "C" const unsigned char quorvex_standin_end[];

namespace {

constexpr int kExitOk = 0;
constexpr int kExitCancelled = 1;
constexpr int kExitFailed = 2;

bool fail(const std::string& what) {
  std::fprintf(stderr, "quorvex installer: %s: %s\n", what.c_str(), std::strerror(errno));
  return false;
}

std::string home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  const passwd* pw = ::getpwuid(::getuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
}

// The XDG base directory in `name` when it is an absolute path (the XDG rule: relative
// values are ignored), else `fallback`.
std::string xdg_dir(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : fallback;
}

// mkdir -p; existing directories are fine.
bool make_dirs(const std::string& path) {
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return fail("creating " + part);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("checking " + path);
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return fail("creating " + path);
  }
  return true;
}

// Writes `bytes` to a temporary file beside `path` and renames it over `path`, so
// readers see either the old or the whole new file.
bool write_file(const std::string& path, std::string_view bytes, mode_t mode) {
  std::string temp = path + ".XXXXXX";
  UniqueFd fd(::mkstemp(temp.data()));
  if (fd.get() < 0) return fail("creating a file beside " + path);
  bool ok = ::fchmod(fd.get(), mode) == 0 || fail("setting the mode of " + temp);
  while (ok && !bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = fail("writing " + temp);
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ok = ok && (fd.close() || fail("writing " + temp));
  ok = ok && (::rename(temp.c_str(), path.c_str()) == 0 || fail("replacing " + path));
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

std::optional<std::string> read_record(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.empty() || text[0] != '/') return std::nullopt;
  return text;
}

bool confirm(const std::string& question) {
  if (::isatty(STDIN_FILENO) == 0) return true;
  std::printf("%s [Y/n] ", question.c_str());
  std::fflush(stdout);
  char answer[64] = {};
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) return false;
  return answer[0] != 'n' && answer[0] != 'N';
}

}  // namespace

int main(int argc, char** argv) {
  bool silent = false;
  std::optional<std::string> chosen;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "/S") {
      silent = true;
    } else if (arg.starts_with("/D=")) {
      chosen = std::string(arg.substr(3));
    }
  }

  const std::string home = home_dir();
  if (home.empty() && !chosen) {
    errno = ENOENT;
    fail("finding the home folder");
    return kExitFailed;
  }
  const std::string record_dir = xdg_dir("XDG_CONFIG_HOME", home + "/.config") + "/quorvex";
  const std::string record = record_dir + "/install-location";
  std::string folder = xdg_dir("XDG_DATA_HOME", home + "/.local/share") + "/Quorvex";
  if (chosen) {
    folder = *chosen;
  } else if (std::optional<std::string> earlier = read_record(record)) {
    folder = *earlier;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty() || folder[0] != '/') {
    errno = EINVAL;
    fail("install folder \"" + folder + "\" is not an absolute path");
    return kExitFailed;
  }

  if (!silent) {
    std::printf("Quorvex 0.2.2 setup\n\nInstall folder: %s\n", folder.c_str());
    if (!confirm("Install Quorvex?")) {
      std::printf("Cancelled.\n");
      return kExitCancelled;
    }
    std::printf("Installing...\n");
  }

  const std::string program = folder + "/quorvex-desktop";
  const std::string_view standin(
      reinterpret_cast<const char*>(quorvex_standin_start),
      static_cast<std::size_t>(quorvex_standin_end - quorvex_standin_start));
  const bool ok = make_dirs(folder) && write_file(program, standin, 0755) &&
                  make_dirs(record_dir) && write_file(record, folder, 0644);
  if (!ok) return kExitFailed;

  if (!silent) {
    std::printf("  %s\n  %s\nQuorvex is installed. Start it with %s\n", program.c_str(),
                record.c_str(), program.c_str());
  }
  return kExitOk;
}
