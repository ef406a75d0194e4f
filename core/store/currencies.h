#pragma once

#include <sqlite3.h>

#include "quillory/rates.h"

namespace quillory::store {

// The main currency, the sign -> code table and the stored rates as
// get_currencies answers them; with `record_signs`, the table also lists
// every sign a record uses (one pass over the records), else only the
// defaults and the user's own. Unreadable stored values read as absent.
// REQUIRES: the store's lock is held.
rates::Currencies read_currencies(sqlite3* conn, bool record_signs);

}  // namespace quillory::store
