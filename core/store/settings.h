#pragma once

#include <sqlite3.h>

#include "quillory/models.h"

namespace quillory::store {

// The settings page's three as get_settings answers them: each row's value,
// or its default when the row is missing or does not read.
// REQUIRES: the store's lock is held.
AppSettings read_app_settings(sqlite3* conn);

}  // namespace quillory::store
