// Calls from several threads at once on one AppState: the vault operations
// (each with its Argon2id runs beside each other, the change of password's
// three among them), the data-key lock and
// the store's lock all in play together. Built with ThreadSanitizer, where any
// unordered access to shared state fails the run; the answers are checked too.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "quillory/commands.h"
#include "quillory/json.h"
#include "test_util.h"

namespace quillory {
namespace {

constexpr std::string_view kLocked = "应用已锁定";

TEST(ConcurrentDispatch, VaultAndStoreCallsFromManyThreads) {
  testing::TempDir dir;
  AppState state(testing::open_store(dir));
  ASSERT_EQ(dispatch(state, "setup_master_password", R"({"password":"pw"})"), (Reply{true, "null"}));

  constexpr int kThreads = 4, kRounds = 16;
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&state, &created, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string where = std::to_string(t) + "-" + std::to_string(i);
        switch ((t + i) % 6) {
          case 0:
            EXPECT_EQ(dispatch(state, "unlock", R"({"password":"pw"})"), (Reply{true, "null"}))
                << where;
            break;
          case 1:
            EXPECT_EQ(dispatch(state, "lock", "{}"), (Reply{true, "null"})) << where;
            break;
          case 2: {
            // A new master password (the same text) while unlocked, or the
            // same one sealed again: the master-key row is replaced under
            // the other callers' feet.
            Reply r = i % 2 == 0
                          ? dispatch(state, "setup_master_password", R"({"password":"pw"})")
                          : dispatch(state, "change_master_password",
                                     R"({"current_password":"pw","new_password":"pw"})");
            EXPECT_TRUE(r == (Reply{true, "null"}) || r == (Reply{false, std::string(kLocked)}))
                << where << ": " << r.body;
            break;
          }
          case 3:
          case 4: {
            // Created one at a time, or imported (merge) as a file of one.
            const std::string record = to_json(testing::make_subscription(where));
            const bool by_import = (t + i) % 6 == 4;
            std::string file;
            json_text::append_string(file, "[" + record + "]");
            Reply r = by_import
                          ? dispatch(state, "import_data", R"({"mode":"merge","text":)" + file + "}")
                          : dispatch(state, "create_subscription", R"({"subscription":)" + record + "}");
            if (r.ok) {
              EXPECT_EQ(r.body, by_import ? R"({"added":1,"updated":0})" : "null") << where;
              ++created;
            } else {
              EXPECT_EQ(r.body, kLocked) << where;
            }
            break;
          }
          default:
            for (const char* command :
                 {"get_all_subscriptions", "get_dashboard", "export_data", "export_csv"}) {
              Reply r = dispatch(state, command, "{}");
              if (r.ok) {
                EXPECT_TRUE(nlohmann::json::accept(r.body)) << where << " " << command;
              } else {
                EXPECT_EQ(r.body, kLocked) << where << " " << command;
              }
            }
            EXPECT_EQ(dispatch(state, "check_has_master_password", "{}"), (Reply{true, "true"}));
            break;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // Whatever order the calls took, the password still opens the vault and
  // every record whose creation was answered ok is there.
  ASSERT_EQ(dispatch(state, "lock", "{}"), (Reply{true, "null"}));
  ASSERT_EQ(dispatch(state, "unlock", R"({"password":"pw"})"), (Reply{true, "null"}));
  Reply all = dispatch(state, "get_all_subscriptions", "{}");
  ASSERT_TRUE(all.ok) << all.body;
  EXPECT_EQ(nlohmann::json::parse(all.body).size(), static_cast<size_t>(created.load()));
}

}  // namespace
}  // namespace quillory
