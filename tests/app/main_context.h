#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace qtest {

// Runs this thread's default main context until `done` holds or `patience`
// has passed; false when the patience ran out.
inline bool iterate_until(const std::function<bool()>& done, std::chrono::milliseconds patience) {
  bool expired = false;
  guint timer = g_timeout_add(
      static_cast<guint>(patience.count()),
      [](gpointer e) {
        *static_cast<bool*>(e) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return !expired;
}

}  // namespace qtest
