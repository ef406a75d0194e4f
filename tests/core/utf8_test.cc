#include "utf8.h"

#include <gtest/gtest.h>

namespace quillory::utf8 {
namespace {

TEST(Utf8, Validity) {
  const struct {
    std::string text;
    std::optional<size_t> fault;
    bool truncated;
  } cases[] = {
      {"", std::nullopt, false},
      {"plain ascii, long enough for the fast path", std::nullopt, false},
      {std::string("nul\0inside", 10), std::nullopt, false},
      {"¥ 流媒体 🎵 \xf4\x8f\xbf\xbf", std::nullopt, false},  // U+10FFFF is the last
      {"abc\x80", 3, false},                                  // lone continuation
      {"\xc0\xaf", 0, false},                                 // overlong '/'
      {"\xe0\x80\xaf", 0, false},                             // overlong
      {"ab\xed\xa0\x80", 2, false},                           // surrogate
      {"\xf4\x90\x80\x80", 0, false},                         // above U+10FFFF
      {"\xf5\x80\x80\x80", 0, false},
      {"xx\xe6\xb5", 2, true},                                // cut inside 流
      {"\xf0\x9f\x8e", 0, true},
      {"\xe6\xb5x", 0, false},                                // broken, not cut
  };
  for (const auto& c : cases) {
    auto fault = first_fault(c.text);
    EXPECT_EQ(is_valid(c.text), !c.fault.has_value()) << c.text;
    ASSERT_EQ(fault.has_value(), c.fault.has_value()) << c.text;
    if (fault) {
      EXPECT_EQ(fault->index, *c.fault) << c.text;
      EXPECT_EQ(fault->truncated, c.truncated) << c.text;
    }
  }
}

TEST(Utf8, MakeValidReplacesEachMaximalIllFormedPart) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"ok 流", "ok 流"},
      {"a\xffz", "a\uFFFDz"},
      {"\xe6\xb5", "\uFFFD"},                   // one truncated sequence, one mark
      {"\xe6\xb5\xe6\xb5\x81", "\uFFFD流"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},             // C0 is never a lead byte
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},   // nor is ED A0 a valid start
      {"\xf0\x9f\x8e!", "\uFFFD!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_valid(c.in), c.out) << c.in;
    EXPECT_TRUE(is_valid(make_valid(c.in)));
  }
}

}  // namespace
}  // namespace quillory::utf8
