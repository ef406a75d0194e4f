#pragma once

#include <string_view>

#include "quillory/transfer.h"
#include "quillory/vault.h"

namespace quillory {

// Restores the records of an export (JSON or CSV, see transfer::read_import)
// in one transaction, the text read on one thread while the other writes what
// is read. kReplace: every subscription is deleted first. The defaults of a
// new record are the settings' currency and reminder lead and the store's
// clock. A backup (transfer::read_backup) is read whole and then restored
// with its payments, changes of terms and settings (Database::import_backup).
CommandResult<ImportCounts> import_data(AppState& state, std::string_view text,
                                        ImportMode mode);

}  // namespace quillory
