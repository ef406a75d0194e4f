#pragma once

#include <future>
#include <system_error>

namespace quillory {

// Starts `f` on a thread of its own, to run beside the caller's work; get()
// waits for it. When no thread can be started, `f` runs inside get().
template <typename F>
auto beside(F f) -> std::future<decltype(f())> {
  try {
    return std::async(std::launch::async, f);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, f);
  }
}

}  // namespace quillory
