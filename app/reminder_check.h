#pragma once

#include <chrono>
#include <ostream>

namespace quillory::app {

// The exit status of `quillory --check-reminders` when no notification could
// be sent (no session bus, no notification service, an unreadable store).
inline constexpr int kExitCheckFailed = 1;

// How long the checker waits for a click on its notification before it ends.
inline constexpr std::chrono::minutes kClickPatience{10};

// quillory --check-reminders: with no window and no display, announces
// everything newly due in the store of the data directory in one desktop
// notification on the session bus, records it as announced and returns 0.
// What another check (a second checker, the window's) is announcing at the
// same moment is left to it.
// Nothing due, reminders turned off, or no store yet: nothing is sent, 0.
// When nothing can be sent, one line saying why goes to `err`, nothing is
// recorded and the answer is kExitCheckFailed.
//
// After sending, it waits (kClickPatience at most, less when the notification
// is closed) for a click, which starts the program or raises its window
// through the session bus.
int check_reminders(std::ostream& err);

}  // namespace quillory::app
