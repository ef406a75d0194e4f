#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillory::app {

// What data_dir() reads from the process environment, so tests can fix it.
struct HomeSources {
  std::optional<std::string> xdg_data_home;  // $XDG_DATA_HOME, if set
  std::optional<std::string> home;           // $HOME, if set
  std::optional<std::string> passwd_home;    // the password database's entry, if any
};

// The sources of the running process.
HomeSources current_home_sources();

// $XDG_DATA_HOME/<id> when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/<id>, with HOME taken from the password database only
// when the variable is unset. Nothing when the home directory is unknown: HOME
// set but empty or relative (a broken environment is not silently replaced by
// another directory), or unset with no usable password-database entry.
std::optional<std::filesystem::path> data_dir(const HomeSources& sources);

}  // namespace quillory::app
