#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

#include "quillory/import_records.h"
#include "quillory/models.h"

namespace quillory::store {

// A list of records as a RecordSource; `Item` is Subscription or ImportedRecord.
template <typename Item>
class Listed final : public RecordSource {
 public:
  explicit Listed(const std::vector<Item>& list) : list_(list) {}
  bool next(ImportedRecord& r) override {
    if (at_ == list_.size()) return false;
    if constexpr (std::is_same_v<Item, ImportedRecord>) {
      r = list_[at_++];
    } else {
      r = {list_[at_++], 0};
    }
    return true;
  }
  bool complete() const override { return true; }

 private:
  const std::vector<Item>& list_;
  size_t at_ = 0;
};

}  // namespace quillory::store
