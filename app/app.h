#pragma once

#include <functional>

namespace quillory::app {

// What a benchmark may watch of a run; the program itself watches nothing.
struct RunObserver {
  // Called on the main thread each time the interface's document has
  // finished loading.
  std::function<void()> page_loaded;
};

// Builds and runs the program: the window with its web view, the private
// scheme, the command bridge and the store. Returns the exit status: 0 when
// the window is closed or Quit is chosen, 101 after a fatal start-up failure
// (its report written to standard error).
//
// It takes two arguments: --automation, passed by WebKitWebDriver alone, and
// --check-reminders, which opens no window and returns
// check_reminders()'s status (reminder_check.h); others are ignored.
int run(int argc, char** argv, const RunObserver& observer = {});

}  // namespace quillory::app
