#pragma once

namespace quillory {

// While a SecretScope is alive on a thread, every block that thread gives
// back through operator delete is overwritten before it is freed. Code that
// parses or copies a secret (the JSON reader's own token buffers, string
// growth) leaves partial copies in freed heap, out of our reach; inside the
// scope those are wiped too. Scopes nest. The cost outside a scope is one
// thread-local check per delete.
//
// Builds with a sanitizer keep the sanitizer's own operator delete, and the
// scope does nothing there.
class SecretScope {
 public:
  SecretScope();
  ~SecretScope();
  SecretScope(const SecretScope&) = delete;
  SecretScope& operator=(const SecretScope&) = delete;

  // Whether freed blocks are wiped in this build (false under a sanitizer).
  static bool wipes_freed_memory();
};

}  // namespace quillory
