#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include <base/find.hpp>

namespace orvex::base {
namespace {

// The block search against the plain one, on texts of a small alphabet (so that first and last
// bytes match often) of every length around the blocks, with needles of every short length.
TEST(FindTest, FindsWhatAPlainSearchFinds) {
  std::mt19937 random(7);
  auto text_of = [&random](std::size_t length) {
    std::string text(length, 'a');
    for (char& c : text) c = "abc\""[random() % 4];
    return text;
  };
  for (std::size_t length = 0; length < 80; ++length) {
    for (int round = 0; round < 20; ++round) {
      const std::string text = text_of(length);
      for (std::size_t size = 0; size <= 12; ++size) {
        const std::string needle = text_of(size);
        ASSERT_EQ(find_text(text, needle), std::string_view(text).find(needle))
            << "'" << needle << "' in '" << text << "'";
      }
    }
  }
}

}  // namespace
}  // namespace orvex::base
