#pragma once
// The template engine: an environment of named templates in a Jinja-style
// language, compiled when they are added and rendered with a root value.
//
//   Environment env(options);
//   env.register_filter("shout", [](State&, const Value& v, const Args& a) -> Outcome<Value> {
//     if (auto f = a.check(0, {})) return *f;
//     return Value::from_string(v.to_display() + "!");
//   });
//   if (auto fault = env.add_template("page", "Hello {{ name | shout }}")) ...;
//   Outcome<std::string> html = env.render("page", root);
//
// Setup (options, add_template, register_*) happens on one thread before any
// render; afterwards the environment is only read and any number of renders
// may run on any threads at once. Everything a render changes (variables,
// namespaces, loop state, cyclers, output) lives in its own State.
//
// The engine knows nothing of its embedder: templates come only from
// add_template (include/import never touch the file system), and all
// extension happens through registered filters, tests and functions.
//
// The language: {{ expression }}, {% statement %}, {# comment #} and
// {% raw %}; whitespace control with "-" and "+" on all three tags; if, for
// (with else, unpacking, an inline `if`, and loop.index, index0, revindex,
// revindex0, first, last, length, previtem, nextitem, cycle(), changed()),
// set (also `set ns.attr` and block set with filters), macro with defaults,
// call blocks with caller(), include (lists, `ignore missing`, with or
// without context), import, from-import, with, filter, autoescape, extends
// and block with super(). Points where it knowingly differs from the common
// dialect of this language:
// - none, true and false print in lower case; lists and maps print in a
//   JSON-like form; tuples are lists.
// - Maps have no attributes apart from their keys: `m.items` is the key
//   "items"; `m.items()` is the method unless the key holds a callable.
// - Integers are 64-bit (signed, and unsigned above the signed range);
//   overflow, division and modulo by zero are faults.
// - Escaping also turns "/" into "&#x2f;" and "'" into "&#x27;".
// - Template text keeps its bytes (CR LF is not turned into LF).
// - Recursive for loops are not supported.
// - Under the strict policy only `default`/`d` accept an undefined input;
//   any other filter fails with "undefined value".
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "template/engine/value.hpp"

namespace zelvo::template_::engine {

class Environment;
struct Template;  // a compiled template; defined in the implementation

// A filter receives the piped value and the arguments written after the
// filter name. A fault it returns (Fault::make) ends the render; the engine
// adds the template name and the position of the filter call.
using Filter = std::function<Outcome<Value>(State& state, const Value& input, const Args& args)>;
// A test receives the tested value and the arguments written after the test
// name (`x is divisibleby 3`, `x is sameas(y)`).
using Test = std::function<Outcome<bool>(State& state, const Value& input, const Args& args)>;
// A global function receives the call's arguments.
using Function = std::function<Outcome<Value>(State& state, const Args& args)>;

enum class UndefinedPolicy : uint8_t {
  // Printing, iterating, truth tests, arithmetic and attribute or item access
  // on an undefined value fail with "undefined value". `is defined`,
  // `default` and comparisons (undefined == x is false) still work.
  Strict,
  // An undefined value prints nothing, iterates as empty and is false;
  // attributes of it are undefined too.
  Lenient,
};

struct Options {
  UndefinedPolicy undefined = UndefinedPolicy::Strict;
  // Remove the first newline after a block tag ({% ... %}).
  bool trim_blocks = false;
  // Remove spaces and tabs from the start of a line up to a block tag.
  bool lstrip_blocks = false;
  // Keep a template's final newline (by default one trailing "\n" is dropped).
  bool keep_trailing_newline = false;
  // Decides, once per template when it is added, whether printed values are
  // HTML-escaped. Unset means every template escapes.
  std::function<bool(std::string_view template_name)> autoescape;
  // Frames of include, import, macro calls and caller() that may be open at
  // once; one more fails with FaultKind::RecursionLimit.
  uint32_t nesting_limit = 64;
  // Caps against hostile templates; passing one fails with "invalid
  // operation".
  size_t max_range_length = 1'000'000;           // items of one range()
  size_t max_value_bytes = size_t{64} << 20;     // one string built by *, center, format, ...
  size_t max_list_items = size_t{64} << 20 >> 4; // one list built by * or similar
  size_t max_output_bytes = size_t{256} << 20;   // output of one render
  // Steps of one render: each loop iteration and macro call is one step, and
  // filters, tests, methods, functions, operators and comparisons take steps
  // for the data they read and build (see kBytesPerStep), so that a short
  // loop over large values is bounded like a long loop. Passing it fails
  // with "template work budget exceeded".
  size_t max_steps = 10'000'000;
};

// The work of one step besides a loop iteration or macro call: this many
// bytes of text, or items of lists and maps, read or built (comparisons and
// hashing count what they visit, however deeply nested). A step of each kind
// takes about as long as a loop iteration.
inline constexpr size_t kBytesPerStep = 8192;
inline constexpr size_t kItemsPerStep = 64;
// A render asks its checkpoint whether to go on every so many steps.
inline constexpr size_t kCheckpointSteps = 1024;

// Asked now and then while a render works; a fault it returns ends the
// render with that fault. Lets an embedder stop a long render (an interrupt
// from its user) without waiting for it to finish.
using Checkpoint = std::function<std::optional<Fault>()>;

// Parser limits that do not depend on options.
inline constexpr uint32_t kMaxSyntaxDepth = 500;  // nested brackets, operators, blocks

// HTML escaping of printed values: & < > " ' / become "&amp;", "&lt;",
// "&gt;", "&quot;", "&#x27;", "&#x2f;".
void escape_html(std::string_view text, std::string& out);

// Per-render state handed to filters, tests and functions. Only the render
// that made it uses it, on one thread.
class State {
 public:
  const Environment& environment() const { return *env_; }
  UndefinedPolicy undefined_policy() const;
  // Whether the template being rendered escapes printed values.
  bool autoescape() const;
  // Name of the template being rendered (the innermost include or macro's
  // template).
  std::string_view template_name() const;
  // Calls a callable value (a macro, a global function value, ...) with the
  // given arguments.
  Outcome<Value> call(const Value& callee, const Args& args);
  // Applies a filter or test of the environment by name (used by map,
  // select, reject and similar filters of the embedder).
  Outcome<Value> apply_filter(std::string_view name, const Value& input, const Args& args);
  Outcome<bool> apply_test(std::string_view name, const Value& input, const Args& args);
  // The printed text of a value (Value::to_display), given up with "string
  // too long" as soon as it passes the environment's max_value_bytes: a list
  // that holds itself many times over prints far more than fits in memory.
  Outcome<std::string> display(const Value& v);

  State(const State&) = delete;
  State& operator=(const State&) = delete;

 private:
  friend class Environment;
  friend struct Renderer;
  explicit State(const Environment& env) : env_(&env) {}
  const Environment* env_;
  struct Renderer* renderer_ = nullptr;
};

class Environment {
 public:
  // An environment with the standard filters, tests and global functions
  // already registered.
  explicit Environment(Options options = {});
  Environment(const Environment&);
  Environment(Environment&&) noexcept;
  Environment& operator=(const Environment&);
  Environment& operator=(Environment&&) noexcept;
  ~Environment();

  const Options& options() const { return options_; }

  // Compiles `source` and stores it under `name`, replacing a template of
  // that name. A syntax fault is returned (kind Syntax, with the name, line
  // and byte offset of the offending token) and nothing is stored.
  std::optional<Fault> add_template(std::string name, std::string_view source);
  bool has_template(std::string_view name) const;

  // A later registration under the same name replaces the earlier one,
  // standard ones included.
  void register_filter(std::string name, Filter filter);
  void register_test(std::string name, Test test);
  void register_function(std::string name, Function function);

  // Renders the template `name` with `root` as its context: the entries of
  // a map (or namespace) root are the template's variables; any other root
  // gives no variables. A missing template fails with "template not found".
  // `steps`, when given, holds the steps that earlier renders of the same
  // job spent: they count against max_steps, and
  // the new total is written back, so many renders share one budget.
  // `checkpoint`, when given, is asked every kCheckpointSteps steps.
  // Running out of memory throws std::bad_alloc (after the render's state
  // is released); every other failure is the returned fault.
  Outcome<std::string> render(std::string_view name, const Value& root, size_t* steps = nullptr,
                              const Checkpoint* checkpoint = nullptr) const;

  // Lookups used by the renderer.
  const Filter* find_filter(std::string_view name) const;
  const Test* find_test(std::string_view name) const;
  const Function* find_function(std::string_view name) const;
  std::shared_ptr<const Template> find_template(std::string_view name) const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <typename T>
  using Table = std::unordered_map<std::string, T, Hash, std::equal_to<>>;

  Options options_;
  Table<std::shared_ptr<const Template>> templates_;
  Table<Filter> filters_;
  Table<Test> tests_;
  Table<Function> functions_;
};

}  // namespace zelvo::template_::engine
