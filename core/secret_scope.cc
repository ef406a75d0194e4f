#include "secret_scope.h"

#include <malloc.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILLORY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define QUILLORY_SANITIZED 1
#endif
#endif

namespace quillory {
namespace {

thread_local int t_depth = 0;

}  // namespace

SecretScope::SecretScope() { ++t_depth; }
SecretScope::~SecretScope() { --t_depth; }

#ifdef QUILLORY_SANITIZED
bool SecretScope::wipes_freed_memory() { return false; }
#else
bool SecretScope::wipes_freed_memory() { return true; }

namespace {

// The default operator new of libstdc++ takes its blocks from malloc; these
// give them back to free, as the default delete does, wiping first inside a
// scope. Only delete is replaced, so every pairing stays malloc with free.
void release(void* p) noexcept {
  if (p == nullptr) return;
  if (t_depth > 0) OPENSSL_cleanse(p, malloc_usable_size(p));
  std::free(p);
}

}  // namespace
#endif

}  // namespace quillory

#ifndef QUILLORY_SANITIZED
void operator delete(void* p) noexcept { quillory::release(p); }
void operator delete[](void* p) noexcept { quillory::release(p); }
void operator delete(void* p, std::size_t) noexcept { quillory::release(p); }
void operator delete[](void* p, std::size_t) noexcept { quillory::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { quillory::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { quillory::release(p); }
#endif
