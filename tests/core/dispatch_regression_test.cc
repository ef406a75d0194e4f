// Calls found by the dispatch fuzzer (tests/fuzz) that once answered wrongly,
// each kept as a named case.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "quillory/commands.h"
#include "quillory/json.h"
#include "test_util.h"

namespace quillory {
namespace {

// nlohmann's serializer refuses ill-formed UTF-8: an oracle independent of the
// code under test.
bool is_utf8(std::string_view s) {
  try {
    (void)nlohmann::json(std::string(s)).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

class DispatchRegressionTest : public ::testing::Test {
 protected:
  void SetUp() override { state_ = std::make_unique<AppState>(testing::open_store(dir_)); }

  testing::TempDir dir_;
  std::unique_ptr<AppState> state_;
};

// The failure text travels as a JSON string (the dev server's 400 body), so it
// must be UTF-8 whatever the call held. nlohmann's parse-error message quotes
// the bytes read up to the error, and the error can fall right after the first
// byte of a multi-byte character: valid input, a text that is not UTF-8. The
// unknown-command text quotes the name as given.
// The dispatch replaces each ill-formed sequence with U+FFFD.
TEST_F(DispatchRegressionTest, FailureTextsAreUtf8) {
  const struct {
    const char* label;
    std::string_view command;
    std::string_view args;
  } cases[] = {
      // The fuzzer's first find: a two-byte letter where a JSON value starts.
      {"parse error on a two-byte letter", "get_settings", "\xdb\x8a"},
      {"parse error on the yen sign after a key", "create_subscription",
       "{\"subscription\"\xc2\xa5}"},
      {"parse error on a Chinese character after a colon", "save_settings",
       "{\"settings\":\xe6\xb5\x81}"},
      // What the dev server passes on from a request's path and body bytes.
      {"ill-formed byte inside a JSON string", "delete_subscription", "{\"id\":\"\xff\"}"},
      {"unknown name with an ill-formed byte", "get_dashbo\xffrd", "{}"},
  };
  for (const auto& c : cases) {
    Reply r = dispatch(*state_, c.command, c.args);
    EXPECT_FALSE(r.ok) << c.label;
    EXPECT_TRUE(is_utf8(r.body)) << c.label << ": " << r.body;
  }
  EXPECT_EQ(dispatch(*state_, "get_dashbo\xffrd", "{}").body, "Command get_dashbo\uFFFDrd not found");
}

}  // namespace
}  // namespace quillory
