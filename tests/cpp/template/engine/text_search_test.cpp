#include "template/engine/text_search.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace {

using zelvo::template_::engine::find_text;
using zelvo::template_::engine::TextFinder;
constexpr size_t npos = std::string_view::npos;

// Every place the needle starts, by one finder, against the naive answer.
void expect_same_matches(const std::string& hay, const std::string& needle) {
  const TextFinder finder(needle);
  for (size_t from = 0; from <= hay.size() + 1; ++from)
    ASSERT_EQ(finder.find(hay, from), std::string_view(hay).find(needle, from))
        << "needle '" << needle << "' in '" << hay << "' from " << from;
}

TEST(TextSearch, FindsWhatANaiveSearchFinds) {
  struct Case {
    const char* hay;
    const char* needle;
  };
  // Periodic needles, needles whose critical position is near either end,
  // overlapping matches and bytes above 0x7f.
  const Case cases[] = {
      {"", ""},           {"abc", ""},           {"", "a"},
      {"a", "ab"},        {"aaaaab", "aab"},     {"abababac", "ababac"},
      {"abaabaabaab", "abaab"},                  {"banana", "ana"},
      {"aaaaaaaa", "aaa"},                       {"xyzabcabcabd", "abcabd"},
      {"zzzyzzzyzzzz", "zzzz"},                  {"ba\xff\x80\xff", "\xff\x80"},
      {"name 199 name 1999, name 19999,", "name 1999,"},
  };
  for (const auto& c : cases) expect_same_matches(c.hay, c.needle);
}

TEST(TextSearch, AgreesOnRandomTextsOfSmallAlphabets) {
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    const int letters = 1 + static_cast<int>(random() % 3);
    auto text = [&](size_t length) {
      std::string s;
      for (size_t i = 0; i < length; ++i) s += static_cast<char>('a' + random() % letters);
      return s;
    };
    std::string hay = text(random() % 40);
    const std::string needle = text(1 + random() % 12);
    // Plant the needle now and then, so that matches are common too.
    if (round % 3 == 0 && hay.size() >= needle.size())
      hay.replace(random() % (hay.size() - needle.size() + 1), needle.size(), needle);
    expect_same_matches(hay, needle);
  }
}

// Inputs on which a search that restarts at every place compares about
// needle-length bytes at each one: each is answered comparing at most about
// twice the bytes of the text one at a time.
TEST(TextSearch, ManyAlmostMatchesAreFoundInOnePass) {
  const std::string hay(8 << 20, 'a');
  std::string ab;
  for (int i = 0; i < (4 << 20); ++i) ab += "ab";
  struct Case {
    const std::string& hay;
    std::string needle;
    size_t expected;
  };
  const Case cases[] = {
      {hay, std::string(1 << 20, 'a') + "b", npos},
      {hay, "b" + std::string(1 << 20, 'a'), npos},
      {hay, std::string(1 << 19, 'a') + "b" + std::string(1 << 19, 'a'), npos},
      {hay, std::string(1 << 20, 'a'), 0},
      {ab, ab.substr(0, 1 << 19) + "c", npos},
      {ab, ab.substr(1, 1 << 19), 1},
  };
  for (const auto& c : cases) {
    size_t compared = 0;
    EXPECT_EQ(find_text(c.hay, c.needle, 0, &compared), c.expected) << c.needle.substr(0, 8);
    EXPECT_LE(compared, 2 * c.hay.size() + c.needle.size()) << c.needle.substr(0, 8);
  }
  // Many searches for one needle, as split makes: linear together.
  const std::string needle = std::string(1000, 'a') + "b";  // the finder keeps a view of it
  const TextFinder finder(needle);
  const std::string runs = [] {
    std::string s;
    for (int i = 0; i < 4000; ++i) s += std::string(999, 'a') + "b";
    return s;
  }();
  size_t compared = 0, found = 0;
  for (size_t at = finder.find(runs, 0, &compared); at != npos; at = finder.find(runs, at + 1, &compared)) ++found;
  EXPECT_EQ(found, 0u);
  EXPECT_LE(compared, 2 * runs.size());
}

}  // namespace
