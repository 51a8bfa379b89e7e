/*
 * Exercises the HTML-to-node parser. A text pre-pass first expands self-closing t: elements. The
 * parser then builds the list of body children, refuses unknown t: elements, and enforces limits
 * on attributes per tag, on element bytes relative to input size, and on nesting depth. The helper
 * parsed fails the test on a parse error but still returns an empty list, so later size assertions
 * report the mismatch instead of crashing.
 */
#include <gtest/gtest.h>

#include "template/markup.hpp"

using namespace zelvo;
using node::Node;
using node::TKind;
using template_::markup::parse;

namespace {

std::vector<Node> parsed(const std::string& html) {
  auto result = parse(html);
  // The ok() check inside the stream expression keeps error() from being called on a successful
  // result.
  EXPECT_TRUE(result.ok()) << html << ": " << (result.ok() ? "" : result.error().message);
  return result.ok() ? std::move(result).value() : std::vector<Node>{};
}

// Repeats open depth times. It builds both deep unclosed nesting and long flat runs that the
// parser closes implicitly.
std::string nested(int depth, const std::string& open) {
  std::string html;
  for (int i = 0; i < depth; ++i) html += open;
  return html;
}

}  // namespace

TEST(Markup, SelfClosingPrePass) {
  using template_::markup::expand_self_closing;
  EXPECT_EQ(expand_self_closing("a<t:page/>b"), "a<t:page></t:page>b");
  EXPECT_EQ(expand_self_closing("<t:page />"), "<t:page ></t:page>");
  EXPECT_EQ(expand_self_closing("<t:footnote mark=\"*\"/>"), "<t:footnote mark=\"*\"></t:footnote>");
  // A '>' inside a quoted value stops the pre-pass from finding the tag's end, so the input comes
  // back unchanged. The unterminated tag two lines down is likewise left alone.
  EXPECT_EQ(expand_self_closing("<t:x a=\"1>2\"/>"), "<t:x a=\"1>2\"/>");
  EXPECT_EQ(expand_self_closing("<t:page>x</t:page>"), "<t:page>x</t:page>");
  EXPECT_EQ(expand_self_closing("<t:page"), "<t:page");
}

TEST(Markup, BuildsBodyChildren) {
  // t: tag names match without regard to case, so T:FOOTNOTE is a footnote. The space between </p>
  // and <t:page/> survives as its own text node.
  auto nodes = parsed("<p>a</p> <t:page/>after<T:FOOTNOTE mark=\"*\"/><t:footnote mark='1' id=x/>");
  ASSERT_EQ(nodes.size(), 5u);
  EXPECT_TRUE(nodes[0].as_element().tag.is("p"));
  EXPECT_EQ(nodes[1].as_text(), " ");
  const auto& page = nodes[2].as_element();
  EXPECT_EQ(page.tag.t_kind(), TKind::Page);
  EXPECT_TRUE(page.attrs.empty());
  EXPECT_TRUE(page.children.empty());
  EXPECT_EQ(nodes[3].as_text(), "after");
  EXPECT_EQ(nodes[4].as_element().tag.t_kind(), TKind::Footnote);
  ASSERT_EQ(nodes[4].as_element().attrs.size(), 1u);
  EXPECT_EQ(nodes[4].as_element().attrs[0], (node::Attr{"mark", "*"}));
  // The lower-case footnote has its attributes in source order.
  auto more = parsed("<t:footnote b='2' a='1'>n</t:footnote>");
  ASSERT_EQ(more.size(), 1u);
  const auto& attrs = more[0].as_element().attrs;
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_EQ(attrs[0].name, "b");
  EXPECT_EQ(attrs[1].name, "a");
}

TEST(Markup, HeadIsDroppedAndBodyFound) {
  // Head content is dropped and stray text before <body> joins the body, so the result is the text
  // x followed by the i element.
  auto nodes = parsed("<html><head><title>t</title><style>p{}</style></head>x<body class=b><i>y</i></body></html>");
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].as_text(), "x");
  EXPECT_TRUE(nodes[1].as_element().tag.is("i"));
  EXPECT_TRUE(parsed("").empty());
  // A frameset document has no body and so no content.
  EXPECT_TRUE(parsed("<frameset><frame></frameset>").empty());
  // Comments are dropped, even with a t: element inside them.
  auto commented = parsed("<!-- <t:bogus/> -->z");
  ASSERT_EQ(commented.size(), 1u);
  EXPECT_EQ(commented[0].as_text(), "z");
}

TEST(Markup, UnknownElements) {
  struct Case {
    const char* html;
    const char* message;
  } cases[] = {
      {"<t:footnotes>x</t:footnotes>", "unknown t: element 't:footnotes'"},
      {"<t:>x", "unknown t: element 't:'"},
      // Pre-order: the parent is reported before its child and before a later sibling.
      {"<div><t:one><t:two/></t:one></div><t:three/>", "unknown t: element 't:one'"},
      {"<div><p><t:deep/></p></div><t:later/>", "unknown t: element 't:deep'"},
  };
  for (const auto& c : cases) {
    auto result = parse(c.html);
    ASSERT_FALSE(result.ok()) << c.html;
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(result.error().code, error::ErrorCode::UnknownElement);
    // Parse errors carry an empty span rather than a source position.
    EXPECT_EQ(result.error().span, error::Span{});
  }
}

TEST(Markup, AttributesPerTagAreBounded) {
  // The parser compares each attribute with all earlier ones of its tag, so
  // a tag with 100,000 attributes would take minutes.
  auto attributes = [](size_t n, const char* tag) {
    std::string html = std::string("<") + tag;
    for (size_t i = 0; i < n; ++i) html += " a" + std::to_string(i) + "='v'";
    return html + ">x";
  };
  // The limit applies to any tag, including an end tag such as </p> that carries attributes. 1025
  // is the first count over it.
  for (const std::string& html : {attributes(100000, "p"), attributes(1025, "div"), attributes(5000, "/p")}) {
    auto result = parse(html);
    ASSERT_FALSE(result.ok()) << html.substr(0, 40);
    EXPECT_EQ(result.error().message, "an element has more than 1024 attributes");
    EXPECT_EQ(result.error().code, error::ErrorCode::Render);
  }
  // Exactly 1024 attributes is still accepted, and all of them are kept.
  auto at_limit = parse(attributes(1024, "p"));
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(std::get<node::Element>(at_limit.value().at(0).value).attrs.size(), 1024u);
}

TEST(Markup, ParserOutputIsBoundedByTheInput) {
  // Formatting elements left open are reopened in every paragraph; distinct
  // attributes keep the parser from sharing them, so 19 KB would build
  // gigabytes of elements.
  std::string reopened = "<p>";
  for (int i = 0; i < 400; ++i) reopened += "<b id=" + std::to_string(i) + ">";
  for (int i = 0; i < 4000; ++i) reopened += "<p>x";
  auto result = parse(reopened);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, error::ErrorCode::Render);
  // The message states the input length, so the element budget scales with the size of the HTML.
  EXPECT_EQ(result.error().message, "parsing the HTML builds more than 68 MiB of elements, the limit for " +
                                        std::to_string(reopened.size()) + " bytes of HTML");
  // The same number of paragraphs that reopen three elements each is within it.
  std::vector<Node> nodes = parsed("<p><b><i><u>" + nested(4000, "<p>x"));
  EXPECT_EQ(nodes.size(), 4001u);
}

TEST(Markup, NestingIsBounded) {
  const std::string message = "document nesting exceeds 512 levels";
  // Each input pushes past 512 levels by a different path: plain divs, paragraphs around divs,
  // misnested or reopened formatting elements, noscript, table cells, forms, and svg/math foreign
  // content. The 513-div case is exactly one past the limit.
  for (const std::string& html : {nested(100000, "<div>"), nested(100000, "<p><div>"), nested(600, "<span>"),
                                  nested(50000, "<span><div></span>"), nested(50000, "<b><div></b>"),
                                  nested(50000, "<div><b id=1></div>x"), "<noscript>" + nested(100000, "<div>"),
                                  nested(50000, "<td><span>"), nested(50000, "<form><ul></form>"),
                                  nested(50000, "<svg><desc><math><mi>"), nested(513, "<div>") + "x"}) {
    auto result = parse(html);
    ASSERT_FALSE(result.ok()) << html.substr(0, 40);
    EXPECT_EQ(result.error().message, message);
    EXPECT_EQ(result.error().code, error::ErrorCode::Render);
  }
  // Exactly at the limit, and deep but well-formed sequences that close.
  auto at_limit = parse(nested(512, "<div>") + "x");
  ASSERT_TRUE(at_limit.ok());
  // Many unclosed elements that the parser closes implicitly.
  for (const std::string& html :
       {nested(5000, "<p>x"), nested(5000, "<li>x"), "<table>" + nested(5000, "<tr><td>a<td>b"),
        "<dl>" + nested(3000, "<dt>a<dd>b"), "<select>" + nested(3000, "<option>o"),
        nested(3000, "<div><span>x</div>"), nested(3000, "<p><b>x<p>y</b>"),
        nested(3000, "<h2>t</h1>"), nested(3000, "<select>"), nested(3000, "<svg><path/><circle></circle></svg>"),
        nested(3000, "<table><tr><td>x</td></tr></table>")}) {
    auto result = parse(html);
    EXPECT_TRUE(result.ok()) << html.substr(0, 40) << ": " << result.error().message;
  }
}
