#pragma once

// A store on a real file, unlocked, with the clock fixed at 2026-03-10 noon
// UTC, driven through the dispatcher: what the tests of payments and of price
// history share.

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "quillory/commands.h"
#include "test_util.h"

namespace quillory::testing {

class LedgerTest : public ::testing::Test {
 protected:
  LedgerTest() { state_.set_data_key(crypto::Key{}); }

  Reply call(std::string_view command, const std::string& args) {
    return dispatch(state_, command, args);
  }
  Reply renew(const std::string& id) { return call("renew_subscription", R"({"id":")" + id + "\"}"); }
  void add(const Subscription& s) { ASSERT_TRUE(state_.database().create_subscription(s).ok()); }
  Subscription stored(const std::string& id) {
    auto list = state_.database().get_all_subscriptions();
    EXPECT_TRUE(list.ok());
    for (const Subscription& s : list.value()) {
      if (s.id == id) return s;
    }
    ADD_FAILURE() << "no record " << id;
    return {};
  }
  std::string path() const { return dir_.file("quorvel.db"); }

  ScopedTz tz_{"UTC"};
  TempDir dir_;
  AppState state_{open_store(dir_, [] { return kNoonMarch10; })};
};

}  // namespace quillory::testing
