#pragma once
// Syntax tree of a compiled template (engine implementation only). Nodes are
// immutable after parsing and shared by every render of the template.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "template/engine/engine.hpp"
#include "template/engine/value.hpp"

namespace zelvo::template_::engine {

struct Pos {
  uint32_t line = 1;
  uint32_t offset = 0;
};

enum class ExprOp : uint8_t {
  Const,    // value
  Name,     // name
  Attr,     // args[0].name
  Item,     // args[0][args[1]]
  Slice,    // args[0][args[1]:args[2]:args[3]] (null parts allowed)
  Call,     // args[0](args[1..]) ; trailing kw_names.size() args are keywords
  Filter,   // name applied to args[0] with args[1..]
  Test,     // args[0] is [not] name(args[1..])
  Not,
  Neg,
  Pos,
  Add, Sub, Mul, Div, FloorDiv, Mod, Pow, Concat,
  And, Or,
  Compare,  // args[0] cmp[0] args[1] cmp[1] args[2] ...
  Cond,     // args[0] if args[1] else args[2] (args[2] may be null)
  List,
  Tuple,
  Dict,     // args as key, value, key, value, ...
};

enum class CmpOp : uint8_t { Eq, Ne, Lt, Le, Gt, Ge, In, NotIn };

struct Expr {
  Expr() = default;
  Expr(Expr&&) = default;
  Expr& operator=(Expr&&) = default;
  // Frees the subtree without recursion: a long operator chain (`1 + 1 + ...`)
  // is a tree as deep as the chain is long.
  ~Expr();

  ExprOp op = ExprOp::Const;
  Pos pos;
  bool negated = false;  // Test: `is not`
  Value value;           // Const
  std::string name;      // Name, Attr, Filter, Test
  std::vector<std::unique_ptr<Expr>> args;
  std::vector<std::string> kw_names;  // Call, Filter, Test
  std::vector<CmpOp> cmps;            // Compare
};
using ExprPtr = std::unique_ptr<Expr>;

// An assignment target: a name, a tuple of targets, or `ns.attr`.
struct Target {
  enum class Kind : uint8_t { Name, Tuple, NamespaceAttr } kind = Kind::Name;
  Pos pos;
  std::string name;  // Name, or the namespace variable of NamespaceAttr
  std::string attr;  // NamespaceAttr
  std::vector<Target> items;
};

enum class StmtKind : uint8_t {
  Text, Output, If, For, Set, SetBlock, Macro, CallBlock, Include, Import, FromImport,
  With, FilterBlock, Autoescape, Block, Extends,
};

struct Stmt;
using Body = std::vector<std::unique_ptr<Stmt>>;

struct MacroDef {
  std::string name;
  std::vector<std::string> params;
  std::vector<ExprPtr> defaults;  // aligned with params; null when none
  Body body;
};

struct Stmt {
  StmtKind kind;
  Pos pos;
  std::string text;                    // Text; Block name; Macro name
  ExprPtr expr;                        // Output, If cond (first branch), For iter, Set value, Include/Import/Extends name, Autoescape flag
  std::vector<ExprPtr> conds;          // If: one condition per branch
  std::vector<Body> bodies;            // If: one body per branch (+ else); For: body, else; others: body
  Target target;                       // For, Set, SetBlock
  ExprPtr filter_cond;                 // For: inline `if`
  std::vector<ExprPtr> filters;        // SetBlock, FilterBlock: Filter nodes whose input (args[0]) is null
  std::shared_ptr<MacroDef> macro;     // Macro, CallBlock (the caller)
  ExprPtr call;                        // CallBlock: the call expression
  std::vector<std::pair<std::string, std::string>> imports;  // FromImport: name, alias
  std::vector<std::pair<Target, ExprPtr>> assigns;           // With
  bool ignore_missing = false;         // Include
  bool with_context = true;            // Include, Import, FromImport
};

struct Template {
  std::string name;
  bool autoescape = true;
  Body body;
  // Blocks by name (the first definition of each name in this template).
  std::unordered_map<std::string, const Stmt*> blocks;
  bool has_extends = false;
  // Size of the last output, to reserve the next one in a single step. Only
  // a hint: renders on other threads may overwrite it at any time.
  mutable std::atomic<size_t> output_size_hint{0};
};

// Parses a template source; faults are syntax faults with the template name,
// line and byte offset of the offending token.
Outcome<std::shared_ptr<const Template>> parse_template(std::string name, std::string_view source,
                                                        const Options& options);

}  // namespace zelvo::template_::engine
