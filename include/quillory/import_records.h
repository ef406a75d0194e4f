#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillory/models.h"
#include "quillory/rates.h"

// What an import hands the store and what the store answers.
namespace quillory {

// Merging keeps the stored records and overwrites those whose id the file
// brings; replacing deletes every record first.
enum class ImportMode { kMerge, kReplace };

// One record of an import, with the fields its file left out (bit i: the
// i-th field in declaration order), which hold their defaults.
struct ImportedRecord {
  Subscription record;
  uint32_t left_out = 0;
};

// Where an import's records come from, one at a time: next() fills `r` and
// returns true, or returns false at the end; complete() then tells whether
// every record came. Nothing is written from a source that is not complete.
class RecordSource {
 public:
  virtual bool next(ImportedRecord& r) = 0;
  virtual bool complete() const = 0;

 protected:
  ~RecordSource() = default;
};

// What an import did: rows inserted, and rows replaced by a record of the
// same id. A backup's import also says how many payments and changes of
// terms it wrote, when the file has them.
struct ImportCounts {
  int64_t added = 0;
  int64_t updated = 0;
  std::optional<int64_t> payments = {};
  std::optional<int64_t> price_changes = {};

  bool operator==(const ImportCounts&) const = default;
};

// The settings a backup carries (see backup_settings.h): the settings rows
// it names, each key with the text its row holds, and the rates typed in by
// hand (source "manual").
struct BackupSettings {
  std::vector<std::pair<std::string, std::string>> rows;
  std::vector<rates::Rate> manual_rates;

  bool operator==(const BackupSettings&) const = default;
};

// What a backup (export_backup's text) holds, read and checked row by row:
// its records as an import reads them, and each other table it has.
struct Backup {
  std::vector<ImportedRecord> subscriptions;
  std::optional<std::vector<Payment>> payments;
  std::optional<std::vector<PriceChange>> price_changes;
  std::optional<BackupSettings> settings;
};

}  // namespace quillory
