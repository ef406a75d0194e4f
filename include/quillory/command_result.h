#pragma once

#include <string>
#include <utility>

#include "quillory/errors.h"

namespace quillory {

// A command's failure is one text, handed to the interface unchanged.
template <typename T>
using CommandResult = Result<T, std::string>;

// A store failure leaves the core as its display text.
inline CommandResult<void> with_text(Status r) {
  if (!r) return fail(r.error().display());
  return {};
}

template <typename T>
CommandResult<T> with_text(AppResult<T> r) {
  if (!r) return fail(r.error().display());
  return std::move(r).value();
}

}  // namespace quillory
