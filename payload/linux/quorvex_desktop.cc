// Stand-in for the Quorvex desktop application, installed by the Linux demo payload.
//
// Each start appends one line to "quorvex-desktop.ran" beside the executable:
//   <argv joined with single spaces> TAB <current directory> LF
// and the program ends with exit code 0; 1 when the record cannot be written.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "unique_fd.h"

namespace {

std::string own_dir() {
  char path[PATH_MAX];
  const ssize_t len = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (len <= 0) return {};
  const std::string exe(path, static_cast<std::size_t>(len));
  return exe.substr(0, exe.find_last_of('/'));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = own_dir();
  if (dir.empty()) return 1;
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += ' ';
    line += argv[i];
  }
  char cwd[PATH_MAX];
  line += '\t';
  line += ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
  line += '\n';

  // O_APPEND: two copies started at once still leave two whole lines.
  UniqueFd fd(::open((dir + "/quorvex-desktop.ran").c_str(),
                     O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd.get() < 0) return 1;
  return ::write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
}
