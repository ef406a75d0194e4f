#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::utf8 {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no
// truncated sequence.
bool is_valid(std::string_view s);

// Where `s` stops being well-formed UTF-8, and why; nothing when it is valid.
struct Fault {
  size_t index;     // first byte of the ill-formed sequence
  bool truncated;   // the text ends inside a sequence that was well-formed so far
};
std::optional<Fault> first_fault(std::string_view s);

// `s` with each maximal ill-formed subsequence replaced by U+FFFD.
std::string make_valid(std::string_view s);

}  // namespace quillory::utf8
