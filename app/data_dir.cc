/*
 * Picks the directory for the program's data in two steps: the first function gathers the
 * candidates from the environment and, at need, the password database, and data_dir() then chooses
 * among them without asking the system again or creating anything.
 */
#include "data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "quillory/identity.h"

namespace quillory::app {

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool is_absolute(const std::optional<std::string>& path) {
  return path && !path->empty() && path->front() == '/';
}

}  // namespace

HomeSources current_home_sources() {
  HomeSources sources{env("XDG_DATA_HOME"), env("HOME"), std::nullopt};
  if (!sources.home) {
    // sysconf gives -1 when the system states no limit, hence the fixed 16384 bytes. The entry's
    // strings lie in buf, so pw_dir is copied out before buf goes.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
      sources.passwd_home = found->pw_dir;
    }
  }
  return sources;
}

std::optional<std::filesystem::path> data_dir(const HomeSources& sources) {
  if (is_absolute(sources.xdg_data_home)) {
    return std::filesystem::path(*sources.xdg_data_home) / kAppId;
  }
  const std::optional<std::string>& home = sources.home ? sources.home : sources.passwd_home;
  if (!is_absolute(home)) return std::nullopt;
  return std::filesystem::path(*home) / ".local" / "share" / kAppId;
}

}  // namespace quillory::app
