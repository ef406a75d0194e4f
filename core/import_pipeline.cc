#include "quillory/import_pipeline.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "beside.h"

namespace quillory {

namespace {

// An import's records on their way from the thread reading the text to the
// one writing them, in batches, a few batches at most.
class RecordPipe final : public RecordSource {
 public:
  // The reader's side. After stop(), records are dropped.
  void push(ImportedRecord&& r) {
    filling_.push_back(std::move(r));
    if (filling_.size() == kBatch) hand_on();
  }
  // No more records; `complete` when the text was read without a failure.
  void finish(bool complete) {
    hand_on();
    std::lock_guard lock(mu_);
    finished_ = true;
    complete_ = complete;
    changed_.notify_all();
  }

  // The writer's side.
  bool next(ImportedRecord& r) override {
    if (taken_ == taking_.size()) {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return !ready_.empty() || finished_; });
      if (ready_.empty()) return false;
      taking_ = std::move(ready_.front());
      ready_.pop_front();
      taken_ = 0;
      changed_.notify_all();
    }
    r = std::move(taking_[taken_++]);
    return true;
  }
  bool complete() const override {
    std::lock_guard lock(mu_);
    return finished_ && complete_ && ready_.empty();
  }
  // The writer takes no more records.
  void stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  static constexpr size_t kBatch = 256;
  static constexpr size_t kMostBatches = 16;

  void hand_on() {
    if (filling_.empty()) return;
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return ready_.size() < kMostBatches || stopped_; });
    if (!stopped_) ready_.push_back(std::move(filling_));
    filling_.clear();
    changed_.notify_all();
  }

  std::vector<ImportedRecord> filling_;  // the reader's own
  std::vector<ImportedRecord> taking_;   // the writer's own
  size_t taken_ = 0;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::vector<ImportedRecord>> ready_;
  bool finished_ = false;
  bool complete_ = false;
  bool stopped_ = false;
};

}  // namespace

CommandResult<ImportCounts> import_data(AppState& state, std::string_view text,
                                        ImportMode mode) {
  if (auto gate = require_unlocked(state); !gate) return fail(gate.error());
  if (text.size() > transfer::kMaxImportBytes) {
    return fail("导入的文件有 " + std::to_string(text.size()) + " 字节，超过了 " +
                std::to_string(transfer::kMaxImportBytes) + " 字节（64 MiB）的上限");
  }
  const AppSettings settings = state.database().get_settings();
  const transfer::ImportDefaults defaults{settings.default_currency, settings.remind_days,
                                          transfer::timestamp_at(state.database().now())};
  // A backup is read whole, then written with its other tables; any other
  // text as it always was.
  auto backup = transfer::read_backup(text, defaults);
  if (!backup) return fail(std::move(backup).error());
  if (backup.value()) return with_text(state.database().import_backup(*backup.value(), mode));
  // The text is read on a thread of its own while the records read so far
  // are written, the two taking about as long as each other. The answer is
  // the one of reading first and writing after: the reader's failure if it
  // has one (nothing is written then), else the store's.
  RecordPipe pipe;
  std::optional<std::string> unreadable;
  auto reading = beside([&] {
    bool complete = false;
    struct Finish {
      RecordPipe& pipe;
      const bool& complete;
      ~Finish() { pipe.finish(complete); }
    } finish{pipe, complete};
    auto read = transfer::read_import(text, defaults,
                                      [&](ImportedRecord&& r) { pipe.push(std::move(r)); });
    if (!read) unreadable = std::move(read).error();
    complete = static_cast<bool>(read);
  });
  if (reading.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) {
    // No thread could be started: read it all, then write.
    std::vector<ImportedRecord> records;
    auto read = transfer::read_import(
        text, defaults, [&](ImportedRecord&& r) { records.push_back(std::move(r)); });
    if (!read) return fail(std::move(read).error());
    return with_text(
        state.database().import_subscriptions(records, mode));
  }
  AppResult<ImportCounts> written = [&] {
    // However the writing ends, a reader still going drops what it reads.
    struct Stop {
      RecordPipe& pipe;
      ~Stop() { pipe.stop(); }
    } stop{pipe};
    return state.database().import_subscriptions(pipe, mode);
  }();
  reading.get();
  if (unreadable) return fail(std::move(*unreadable));
  return with_text(std::move(written));
}

}  // namespace quillory
