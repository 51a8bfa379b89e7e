/*
 * Parses single selectors and compounds and checks the resulting structure: specificity triples,
 * combinator lists, tag, id, class, attribute and pseudo-class parts, nth arguments, and the caps
 * on nesting and compound count. parse_compound handles single compounds, parse_selector whole
 * selectors, and parse_selector_list pieces that fail independently.
 */
#include <gtest/gtest.h>

#include <string>

#include "style/selector.hpp"

using namespace zelvo::style::selector;

namespace {

// Fails the test when parse_selector gives no value, and returns an empty Selector so the caller
// can go on.
Selector parse(std::string_view text) {
  auto s = parse_selector(text);
  EXPECT_TRUE(s.has_value()) << text;
  return s.value_or(Selector{});
}

}  // namespace

TEST(Selector, SpecificityAndShape) {
  // Specificity is ids, classes, tags: attributes and known pseudo-classes count as classes, and
  // :not weighs as its heaviest member. An unknown pseudo-class such as :foo adds nothing, while
  // an empty :is() still adds one class. In each case compounds number one more than combinators.
  struct Case {
    const char* text;
    Specificity specificity;
    size_t compounds;
  } cases[] = {
      {"div > p.note", {0, 1, 2}, 2},
      {"#a.b[c]:first-child", {1, 3, 0}, 1},
      {"*", {0, 0, 0}, 1},
      {"ul li:not(.x, .y)", {0, 1, 2}, 2},
      {"a:hover", {0, 1, 1}, 1},
      {"a:foo", {0, 0, 1}, 1},
      {"p:is()", {0, 1, 1}, 1},
      {"#a #b", {2, 0, 0}, 2},
      {"a[title='x y'] b", {0, 1, 2}, 2},
  };
  for (const auto& c : cases) {
    const auto s = parse(c.text);
    EXPECT_EQ(s.specificity, c.specificity) << c.text;
    EXPECT_EQ(s.compounds.size(), c.compounds) << c.text;
    EXPECT_EQ(s.combinators.size() + 1, s.compounds.size()) << c.text;
  }
}

// Of consecutive combinators the last written wins, and leading or trailing ones are dropped; text
// with no compound gives no selector.
TEST(Selector, Combinators) {
  struct Case {
    const char* text;
    std::vector<Combinator> combinators;
  } cases[] = {
      {"a > b", {Combinator::Child}},
      {"a>b", {Combinator::Child}},
      {"a > ~ b", {Combinator::SubsequentSibling}},
      {"a ~ + b", {Combinator::NextSibling}},
      {"a   b", {Combinator::Descendant}},
      {"+ a", {}},
      {"a >", {}},
      {"h1 + p ~ div span", {Combinator::NextSibling, Combinator::SubsequentSibling, Combinator::Descendant}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text).combinators, c.combinators) << c.text;
  for (const char* none : {">", "", "  ", "+ ~"}) EXPECT_FALSE(parse_selector(none)) << none;
}

TEST(Selector, CompoundParts) {
  // Tags are lower-cased, the id and classes keep their case, a second id replaces the first, and
  // * leaves the tag unset.
  const auto c = parse_compound("A#Main.Box");
  EXPECT_EQ(c.tag, "a");
  EXPECT_EQ(c.id, "Main");
  EXPECT_EQ(c.classes, std::vector<std::string>{"Box"});
  EXPECT_EQ(parse_compound("#a#b").id, "b");
  EXPECT_EQ(parse_compound("*.x").tag, std::nullopt);
  // Names run over letters, digits, "-", "_" and non-ASCII letters, numbers
  // and marks; other characters end them and are skipped.
  struct NameCase {
    const char* text;
    const char* klass;
  } names[] = {
      {"p.grüße", "grüße"},          {"p.日本語", "日本語"},       {"p.x٣²", "x٣²"},
      {"p.e\u0301", "e\u0301"},      {"p.Ⓐb", "Ⓐb"},             {"p.price€x", "price"},
      {"p.a…b", "a"},                {"p.a\u00a0b", "a"},          {"p.ok😀", "ok"},
  };
  for (const auto& c : names)
    EXPECT_EQ(parse_compound(c.text).classes, std::vector<std::string>{c.klass}) << c.text;
  // é is a letter, so it starts a tag; € is not, so the compound has no tag.
  EXPECT_EQ(parse_compound("é.x").tag, "é");
  EXPECT_EQ(parse_compound("€.x").tag, std::nullopt);
  // Only pseudo-classes in the table count; names are lower case only.
  EXPECT_TRUE(parse_compound("a:HOVER").pseudos.empty());
  EXPECT_EQ(parse_compound("p::before").pseudos, std::vector<Pseudo>{Pseudo{Pseudo::Never{}}});
  EXPECT_EQ(parse_compound("input::placeholder").pseudos, std::vector<Pseudo>{Pseudo{Pseudo::Never{}}});
  EXPECT_EQ(parse_compound("a:any-link").pseudos, std::vector<Pseudo>{Pseudo{Pseudo::Link{}}});
  EXPECT_EQ(parse_compound("p:where(.a)").pseudos.at(0).code(), 15u);
}

// "~=" is taken as the operator even though a plain "=" comes earlier, and that "=" stays in the
// name. Both layers of quotes are stripped from a value, the name keeps its case, and a missing
// "]" is tolerated.
TEST(Selector, AttributeTests) {
  struct Case {
    const char* text;
    AttrSel expected;
  } cases[] = {
      {"a[href]", {"href", AttrOp::Exists, ""}},
      {"a[href = 'x.pdf']", {"href", AttrOp::Equals, "x.pdf"}},
      {"[lang|='en']", {"lang", AttrOp::DashMatch, "en"}},
      {"[data-x=a~=b]", {"data-x=a", AttrOp::Includes, "b"}},
      {"[a^=\"b\"]", {"a", AttrOp::Prefix, "b"}},
      {"[a$=b]", {"a", AttrOp::Suffix, "b"}},
      {"[a*=b]", {"a", AttrOp::Substring, "b"}},
      {"[Data-X=\"'v'\"]", {"Data-X", AttrOp::Equals, "v"}},
      {"[a=b", {"a", AttrOp::Equals, "b"}},
  };
  for (const auto& c : cases) {
    const auto compound = parse_compound(c.text);
    ASSERT_EQ(compound.attrs.size(), 1u) << c.text;
    EXPECT_EQ(compound.attrs[0], c.expected) << c.text;
  }
}

// Whitespace around signs is allowed, and odd and even are read in lower case only. Malformed
// arguments do not fail but come out as the pairs shown: {0, 0} for EVEN, +-2 and an empty
// argument, and 2n1 read as 2n+1.
TEST(Selector, NthArguments) {
  struct Case {
    const char* text;
    Pseudo expected;
  } cases[] = {
      {"li:nth-child(2n + 1)", {Pseudo::NthChild{2, 1}}},
      {":nth-child(odd)", {Pseudo::NthChild{2, 1}}},
      {":nth-child(even)", {Pseudo::NthChild{2, 0}}},
      {":nth-of-type(EVEN)", {Pseudo::NthOfType{0, 0}}},
      {":nth-child(-n+3)", {Pseudo::NthChild{-1, 3}}},
      {":nth-child(5)", {Pseudo::NthChild{0, 5}}},
      {":nth-child(n)", {Pseudo::NthChild{1, 0}}},
      {":nth-child(3n-2)", {Pseudo::NthChild{3, -2}}},
      {":nth-child(2n1)", {Pseudo::NthChild{2, 1}}},
      {":nth-child(-1)", {Pseudo::NthChild{0, -1}}},
      {":nth-child(xn+1)", {Pseudo::NthChild{1, 1}}},
      {":nth-child(+-2)", {Pseudo::NthChild{0, 0}}},
      {":nth-child(3000000000n)", {Pseudo::NthChild{1, 0}}},
      {":nth-child(-n-2147483647)", {Pseudo::NthChild{-1, -2147483647}}},
      {":nth-child()", {Pseudo::NthChild{0, 0}}},
      {"div:not(:nth-child(2))", {Pseudo::Not{{Compound{{}, {}, {}, {}, {Pseudo{Pseudo::NthChild{0, 2}}}}}}}},
  };
  for (const auto& c : cases) {
    const auto compound = parse_compound(c.text);
    ASSERT_EQ(compound.pseudos.size(), 1u) << c.text;
    EXPECT_EQ(compound.pseudos[0], c.expected) << c.text;
  }
}

TEST(Selector, ListPseudoClasses) {
  // The empty member of the :not list is skipped, leaving .a and .b.
  const auto c = parse_compound("p:not(.a, , .b)");
  ASSERT_EQ(c.pseudos.size(), 1u);
  const auto& list = std::get<Pseudo::Not>(c.pseudos[0].value).list;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].classes, std::vector<std::string>{"b"});
  // A compound text with a space inside a list parses as its first part.
  const auto is = parse_compound(":is(a b)");
  EXPECT_EQ(std::get<Pseudo::Is>(is.pseudos.at(0).value).list.at(0).tag, "a");
}

TEST(Selector, NestingIsCapped) {
  // Builds p followed by the given number of unclosed :not( openings around .x.
  auto nested = [](int levels) {
    std::string text = "p";
    for (int i = 0; i < levels; ++i) text += ":not(";
    text += ".x";
    return text;
  };
  // Exactly kMaxNesting levels parse and one more fails; a very deep text also fails, without
  // exhausting the stack.
  EXPECT_TRUE(parse_selector(nested(static_cast<int>(kMaxNesting))));
  EXPECT_FALSE(parse_selector(nested(static_cast<int>(kMaxNesting) + 1)));
  EXPECT_FALSE(parse_selector(nested(200000)));  // no stack overflow
  std::string is_chain = "a";
  // A hundred nested :is( fail the same way.
  for (int i = 0; i < 100; ++i) is_chain += ":is(";
  EXPECT_FALSE(parse_selector(is_chain));

  std::string long_chain;
  // kMaxCompounds compounds parse; one more fails.
  for (size_t i = 0; i < kMaxCompounds; ++i) long_chain += "a ";
  EXPECT_TRUE(parse_selector(long_chain));
  EXPECT_FALSE(parse_selector(long_chain + "b"));
  // A sibling piece that nests too deeply does not take the others with it.
  EXPECT_EQ(parse_selector_list({"p", nested(100), "q"}).size(), 2u);
}
