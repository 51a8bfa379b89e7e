#pragma once
// The document tree: the body of the rendered HTML as plain owned values.
// Copy, move and destruction are iterative, so a tree of any depth is safe.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelvo::node {

// The system's own `t:` elements.
enum class TKind : uint8_t {
  Footnote = 0,
  FootnoteSeparator = 1,
  RunningHeader = 2,
  RunningFooter = 3,
  PageMaster = 4,
  Region = 5,
  Variant = 6,
  Page = 7,
  Pages = 8,
  UseMaster = 9,
  Counter = 10,
  Leader = 11,
  Anchor = 12,
  Endnote = 13,
  Endnotes = 14,
};

// The kind of the element named "t:" + `name` (exact, case-sensitive).
std::optional<TKind> t_kind(std::string_view name);
// The element name after "t:", e.g. "footnote-separator".
std::string_view element_name(TKind kind);
// The variant name, e.g. "FootnoteSeparator"; the CSS engine's type name.
std::string_view display_name(TKind kind);

struct Attr {
  std::string name;
  std::string value;
  bool operator==(const Attr&) const = default;
};

struct ElementTag {
  struct Html {
    std::string name;
    bool operator==(const Html&) const = default;
  };
  struct T {
    TKind kind;
    bool operator==(const T&) const = default;
  };
  std::variant<Html, T> value;

  static ElementTag html(std::string name) { return {Html{std::move(name)}}; }
  static ElementTag t(TKind kind) { return {T{kind}}; }
  // The local name of an HTML element, or nullptr for a `t:` element.
  const std::string* html_name() const {
    auto* h = std::get_if<Html>(&value);
    return h ? &h->name : nullptr;
  }
  std::optional<TKind> t_kind() const;
  bool is(std::string_view html_local_name) const;
  bool operator==(const ElementTag&) const = default;
};

struct Node;

struct Element {
  ElementTag tag;
  std::vector<Attr> attrs;
  std::vector<Node> children;

  Element();
  // Overloads instead of default arguments: a defaulted `std::vector<Node>`
  // would need `Node` complete here.
  Element(ElementTag tag);
  Element(ElementTag tag, std::vector<Attr> attrs);
  Element(ElementTag tag, std::vector<Attr> attrs, std::vector<Node> children);
  Element(const Element& other);
  Element(Element&& other) noexcept;
  Element& operator=(const Element& other);
  Element& operator=(Element&& other) noexcept;
  ~Element();

  // The value of the first attribute named exactly `name`.
  const std::string* attr(std::string_view name) const;
};

struct Node {
  struct Text {
    std::string text;
  };
  std::variant<Text, Element> value;

  static Node text(std::string text) { return Node{Text{std::move(text)}}; }
  static Node element(Element element) { return Node{std::move(element)}; }

  bool is_text() const { return value.index() == 0; }
  bool is_element() const { return value.index() == 1; }
  const std::string& as_text() const { return std::get<Text>(value).text; }
  std::string& as_text() { return std::get<Text>(value).text; }
  const Element& as_element() const { return std::get<Element>(value); }
  Element& as_element() { return std::get<Element>(value); }
  const Element* if_element() const { return std::get_if<Element>(&value); }
  Element* if_element() { return std::get_if<Element>(&value); }

  // Deep copy; shares nothing with the source.
  Node clone() const { return *this; }
};

}  // namespace zelvo::node
