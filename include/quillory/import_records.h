#pragma once

#include <cstdint>

#include "quillory/models.h"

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
// same id.
struct ImportCounts {
  int64_t added = 0;
  int64_t updated = 0;

  bool operator==(const ImportCounts&) const = default;
};

}  // namespace quillory
