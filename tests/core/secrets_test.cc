// The password must not outlive the calls that use it: after setup, unlock,
// a change of password and lock, no copy is left anywhere in the process's memory, freed heap
// included. Every copy the core makes (the parsed argument object, the
// decoded argument, the key material) is wiped; the caller wipes its own
// argument text, as the transports do.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "quillory/commands.h"
#include "secret_scope.h"
#include "test_util.h"

namespace quillory {
namespace {

constexpr size_t kPasswordLen = 32;
// Any run of this many of the password's bytes counts as a copy.
constexpr size_t kWindow = 12;
// The password is searched for through this mask, so the search itself keeps
// no clear copy.
constexpr unsigned char kMask = 0x5A;

struct Found {
  uintptr_t address;
  std::string region;
};

// Every place in the process's readable memory where `masked` (unmasked)
// appears in part: kWindow consecutive bytes of it.
std::vector<Found> scan_memory(const std::vector<unsigned char>& masked) {
  std::vector<Found> found;
  std::ifstream maps("/proc/self/maps");
  int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (mem < 0) {
    ADD_FAILURE() << "cannot open /proc/self/mem";
    return found;
  }
  std::vector<unsigned char> buf(1 << 20);
  for (std::string line; std::getline(maps, line);) {
    uintptr_t begin = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) != 3) continue;
    if (perms[0] != 'r' || line.find("[vvar]") != std::string::npos ||
        line.find("[vsyscall]") != std::string::npos) {
      continue;
    }
    // Overlapping reads, so a copy across two chunks is seen whole.
    for (uintptr_t at = begin; at < end; at += buf.size() - kWindow) {
      size_t want = std::min<uintptr_t>(buf.size(), end - at);
      ssize_t n = pread(mem, buf.data(), want, static_cast<off_t>(at));
      if (n < static_cast<ssize_t>(kWindow)) break;
      for (size_t i = 0; i + kWindow <= static_cast<size_t>(n); ++i) {
        for (size_t start = 0; start + kWindow <= masked.size(); ++start) {
          size_t k = 0;
          while (k < kWindow && (buf[i + k] ^ kMask) == masked[start + k]) ++k;
          if (k == kWindow) {
            found.push_back({at + i, line});
            break;
          }
        }
      }
      if (want < buf.size()) break;
    }
  }
  OPENSSL_cleanse(buf.data(), buf.size());
  close(mem);
  return found;
}

TEST(Secrets, NoCopyOfThePasswordOutlivesUnlockAndLock) {
  if (!SecretScope::wipes_freed_memory()) GTEST_SKIP() << "a sanitizer owns operator delete";
  testing::TempDir dir;
  AppState state(testing::open_store(dir));

  // A fresh random password, built in place: no temporary holds it.
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[kPasswordLen];
  ASSERT_EQ(RAND_bytes(random, sizeof random), 1);
  std::string args;
  args.reserve(64);
  args += "{\"password\":\"";
  std::vector<unsigned char> masked;
  for (unsigned char r : random) {
    const char c = kLetters[r % (sizeof kLetters - 1)];
    args.push_back(c);
    masked.push_back(static_cast<unsigned char>(c) ^ kMask);
  }
  args += "\"}";
  OPENSSL_cleanse(random, sizeof random);

  ASSERT_EQ(dispatch(state, "setup_master_password", args), (Reply{true, "null"}));
  ASSERT_EQ(dispatch(state, "lock", ""), (Reply{true, "null"}));
  ASSERT_EQ(dispatch(state, "unlock", args), (Reply{true, "null"}));
  ASSERT_EQ(dispatch(state, "lock", ""), (Reply{true, "null"}));
  // The transport's copy, which is the caller's to wipe.
  OPENSSL_cleanse(args.data(), args.size());

  for (const Found& f : scan_memory(masked)) {
    ADD_FAILURE() << "part of the password at 0x" << std::hex << f.address << " in " << f.region;
  }
}

// Appends a fresh random password of kPasswordLen letters to `args`, built
// in place so no temporary holds it, and its masked bytes to `masked`.
void append_random_password(std::string& args, std::vector<unsigned char>& masked) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[kPasswordLen];
  ASSERT_EQ(RAND_bytes(random, sizeof random), 1);
  for (unsigned char r : random) {
    const char c = kLetters[r % (sizeof kLetters - 1)];
    args.push_back(c);
    masked.push_back(static_cast<unsigned char>(c) ^ kMask);
  }
  OPENSSL_cleanse(random, sizeof random);
}

TEST(Secrets, NoCopyOfEitherPasswordOutlivesAChangeOfPassword) {
  if (!SecretScope::wipes_freed_memory()) GTEST_SKIP() << "a sanitizer owns operator delete";
  testing::TempDir dir;
  AppState state(testing::open_store(dir));

  std::string old_args, new_args, change_args;
  old_args.reserve(64);
  new_args.reserve(64);
  change_args.reserve(128);
  std::vector<unsigned char> old_masked, new_masked;
  old_args += "{\"password\":\"";
  new_args += "{\"password\":\"";
  change_args += "{\"current_password\":\"";
  append_random_password(old_args, old_masked);
  append_random_password(new_args, new_masked);
  for (unsigned char m : old_masked) change_args.push_back(static_cast<char>(m ^ kMask));
  change_args += "\",\"new_password\":\"";
  for (unsigned char m : new_masked) change_args.push_back(static_cast<char>(m ^ kMask));
  change_args += "\"}";
  old_args += "\"}";
  new_args += "\"}";

  ASSERT_EQ(dispatch(state, "setup_master_password", old_args), (Reply{true, "null"}));
  ASSERT_EQ(dispatch(state, "change_master_password", change_args), (Reply{true, "null"}));
  ASSERT_EQ(dispatch(state, "lock", ""), (Reply{true, "null"}));
  ASSERT_EQ(dispatch(state, "unlock", old_args), (Reply{false, "密码错误"}));
  ASSERT_EQ(dispatch(state, "unlock", new_args), (Reply{true, "null"}));
  // A wrong current password goes through the same copies.
  ASSERT_EQ(dispatch(state, "change_master_password", change_args), (Reply{false, "密码错误"}));
  ASSERT_EQ(dispatch(state, "lock", ""), (Reply{true, "null"}));
  // The transport's copies, which are the caller's to wipe.
  OPENSSL_cleanse(old_args.data(), old_args.size());
  OPENSSL_cleanse(new_args.data(), new_args.size());
  OPENSSL_cleanse(change_args.data(), change_args.size());

  for (const auto* masked : {&old_masked, &new_masked}) {
    for (const Found& f : scan_memory(*masked)) {
      ADD_FAILURE() << "part of the " << (masked == &old_masked ? "old" : "new")
                    << " password at 0x" << std::hex << f.address << " in " << f.region;
    }
  }
}

}  // namespace
}  // namespace quillory
