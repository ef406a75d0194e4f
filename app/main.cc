// The program a user runs. `quillory --check-reminders` is served here,
// without GTK or WebKit: it runs daily for every user, and loading the
// window's libraries would be most of its time. Anything else becomes the
// window (quillory-window) by exec, with the same arguments and process.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "reminder_check.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitFatal = 101;  // as the window's own start-up failures

// The window program. In the build tree it is this program's sibling, and
// only that. Anywhere else it is the one the install put in libexec, named by
// the absolute path compiled in: a path relative to this program would follow
// it into whatever folder it was copied to, or into a build tree's parent,
// which may be a shared folder others can write to.
fs::path window_program() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && fs::equivalent(self.parent_path(), QUILLORY_BUILD_DIR, ec)) {
    return self.parent_path() / "quillory-window";
  }
  return QUILLORY_INSTALLED_WINDOW;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check-reminders") == 0) {
      return quillory::app::check_reminders(std::cerr);
    }
  }
  const fs::path window = window_program();
  if (access(window.c_str(), X_OK) != 0) {
    std::cerr << "运行应用时出错: " << window.string() << " not found" << std::endl;
    return kExitFatal;
  }
  execv(window.c_str(), argv);
  std::cerr << "运行应用时出错: " << window.string() << ": " << std::strerror(errno) << std::endl;
  return kExitFatal;
}
