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

// The window beside this program: under libexec when installed, next to it
// in the build tree.
fs::path window_program() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const fs::path dir = self.parent_path();
  for (const fs::path& candidate :
       {dir / QUILLORY_WINDOW_FROM_BINDIR, dir / "quillory-window"}) {
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check-reminders") == 0) {
      return quillory::app::check_reminders(std::cerr);
    }
  }
  const fs::path window = window_program();
  if (window.empty()) {
    std::cerr << "运行应用时出错: quillory-window not found" << std::endl;
    return kExitFatal;
  }
  execv(window.c_str(), argv);
  std::cerr << "运行应用时出错: " << window.string() << ": " << std::strerror(errno) << std::endl;
  return kExitFatal;
}
