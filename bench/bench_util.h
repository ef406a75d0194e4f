#pragma once

#include <ctime>
#include <filesystem>
#include <string>

namespace quillory::bench {

// Prints the reason and ends the benchmark program.
[[noreturn]] void die(const std::string& what);

// A new directory under the system's temp dir.
std::filesystem::path make_temp_dir();

// The UTC calendar date of `t` as YYYY-MM-DD.
std::string date_of(std::time_t t);

// Writes `n` varied but repeatable subscriptions into the store file at `path`
// (its schema already made) in one transaction, on a connection of its own.
// Dates spread over 2026; about one row in ten is paused or cancelled.
void fill(const std::string& path, int n);

}  // namespace quillory::bench
