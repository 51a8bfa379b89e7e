// The renderer: walks a compiled template with a root value and writes the
// output. All state of one render lives in one Renderer (and its State);
// the environment and the syntax trees are only read.
//
// Inside the renderer a fault unwinds to Environment::render as a C++
// exception (RenderFault) and is returned from there as a value. Running out
// of memory is std::bad_alloc, which leaves the render as it is.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "template/engine/ast.hpp"
#include "template/engine/builtin_support.hpp"
#include "template/engine/builtins.hpp"
#include "template/engine/engine.hpp"
#include "template/engine/render.hpp"
#include "template/engine/stack_guard.hpp"
#include "template/engine/string_format.hpp"
#include "template/engine/value_access.hpp"
#include "unicode.hpp"
#include "template/engine/value_cells.hpp"

namespace zelvo::template_::engine {

namespace {

// Renders a compiled template against a root value by walking its statements and expressions in
// one Renderer, which holds the output target, the step and nesting counters, the extends chain
// and the stack of open blocks. Scopes are Frames linked by parent pointers, with the root map
// consulted at the bottom frame; macros keep the frame they were defined in. Every loop iteration
// and macro call spends a step, and reads of strings, lists and maps are counted in a ReadMeter
// whose flush turns bytes into steps through spend(), which enforces max_steps and calls the
// checkpoint. Faults are thrown as RenderFault and caught where code returns an Outcome: the entry
// run_template, MacroObject::call and spend_work. Output goes through write and write_value, which
// enforce max_output_bytes, while Capture redirects it into buffers for macros, block sets, filter
// blocks and super().
struct RenderFault {
  Fault fault;
};

// Stack the renderer may use below its entry point before it reports the
// recursion limit (less when the thread has less left); keeps deep macro
// recursion inside deep templates from exhausting the thread's stack.
constexpr size_t kStackBudget = size_t{4} << 20;

// Variables of one scope. Scopes are reference counted because macros and
// `caller` keep the scope they were defined in. A name is defined once per
// scope; a scope with many names gets a hash index beside its list, so that
// lookups and definitions stay cheap however many a template makes.
struct Frame {
  // In definition order: a module exports its names in that order.
  std::vector<std::pair<std::string_view, Value>> vars;
  // When non-empty, own() consults only this map, so it must cover every entry of vars.
  // insert_or_assign keeps the latest position of a repeated name, matching the reverse scan's
  // "last definition wins".
  std::unordered_map<std::string_view, size_t> index;  // name to position, once past kIndexFrom
  std::shared_ptr<Frame> parent;
  // find() checks this map after the frame's own names, so a name set in the bottom frame shadows
  // a root variable of the same name.
  const Map* root = nullptr;  // the render's root variables, at the bottom frame

  // With 16 or fewer names a linear scan is used; adding the 17th name builds the index over all
  // 17 entries.
  static constexpr size_t kIndexFrom = 16;

  // Returns a pointer into vars, which stays valid only until this frame adds a name (the vector
  // may reallocate) or is cleared.
  const Value* own(std::string_view name) const {
    if (!index.empty()) {
      const auto it = index.find(name);
      return it == index.end() ? nullptr : &vars[it->second].second;
    }
    // The last definition of a name wins (a macro may name a parameter twice).
    for (auto it = vars.rbegin(); it != vars.rend(); ++it)
      if (it->first == name) return &it->second;
    return nullptr;
  }

  // Delegates to the const lookup; the frame itself is non-const here, so callers may write
  // through the result.
  Value* own(std::string_view name) { return const_cast<Value*>(std::as_const(*this).own(name)); }

  // Walks from this scope outward; at each frame its own names come before its root map, so an
  // inner definition hides any outer one or root variable of the same name.
  const Value* find(std::string_view name) const {
    for (const Frame* f = this; f; f = f->parent.get()) {
      if (const Value* v = f->own(name)) return v;
      if (f->root) {
        if (const Value* v = f->root->find(name)) return v;
      }
    }
    return nullptr;
  }

  // Overwriting keeps the name at its first position, so the export order of a module follows
  // where each name was first defined.
  void set(std::string_view name, Value value) {
    if (Value* v = own(name)) {
      *v = std::move(value);
      return;
    }
    add(name, std::move(value));
  }

  // Defines a name the scope does not hold yet.
  void add(std::string_view name, Value&& value) {
    // add() does not look for an existing entry; a repeated name gets a second entry, and lookups
    // return the newer one.
    vars.emplace_back(name, std::move(value));
    if (vars.size() > kIndexFrom) [[unlikely]] index_last();
  }

  // Kept out of line so add() stays small. The first call indexes every entry; later calls index
  // only the entry just appended.
  [[gnu::noinline]] void index_last() {
    if (!index.empty()) {
      index.insert_or_assign(vars.back().first, vars.size() - 1);
      return;
    }
    // Reserving twice the current count leaves room for later names before the map rehashes.
    index.reserve(vars.size() * 2);
    for (size_t i = 0; i < vars.size(); ++i) index.insert_or_assign(vars[i].first, i);
  }

  // Keeps the vector's capacity, so a loop that clears its frame on every iteration does not
  // reallocate it.
  void clear() {
    vars.clear();
    if (!index.empty()) index.clear();
  }
};

using FramePtr = std::shared_ptr<Frame>;

// Arguments being collected for one call.
struct ArgList {
  // Positional arguments are evaluated into this list in call order; keywords follow with their
  // names.
  std::vector<Value> positional;
  std::vector<std::pair<std::string_view, Value>> keywords;
  // Builds the Args view that filters, tests, functions and methods receive from these two lists.
  Args view() const { return Args{positional, keywords}; }
};

}  // namespace

struct Renderer;

namespace {

// A macro as a callable value. call() reaches the Renderer through State and runs call_macro.
// closure_ holds a shared reference to the defining frame, so a frame holding this macro forms a
// cycle that only ~Renderer breaks.
class MacroObject final : public Object {
 public:
  MacroObject(std::shared_ptr<const MacroDef> def, FramePtr closure, const Template* tmpl)
      : def_(std::move(def)), closure_(std::move(closure)), tmpl_(tmpl) {}
  std::string_view type_name() const override { return "macro"; }
  Outcome<Value> call(State& state, const Args& args) override;
  // Only `name` is exposed; every other attribute reads as undefined.
  Value attribute(std::string_view name) const override {
    if (name == "name") return Value::from_string(def_->name);
    return Value();
  }
  std::string display() const override { return "<macro " + def_->name + ">"; }

  std::shared_ptr<const MacroDef> def_;
  FramePtr closure_;
  const Template* tmpl_;  // where the macro was defined: its faults and escaping
};

// A registered global function used as a value (`{% set r = range %}`).
class FunctionObject final : public Object {
 public:
  FunctionObject(const Function* fn, std::string name) : fn_(fn), name_(std::move(name)) {}
  std::string_view type_name() const override { return "function"; }
  // The function's Outcome is passed back unchanged; a fault in it is positioned by whoever
  // unwraps it.
  Outcome<Value> call(State& state, const Args& args) override { return (*fn_)(state, args); }
  std::string display() const override { return "<function " + name_ + ">"; }

 private:
  const Function* fn_;
  std::string name_;
};

// The `loop` variable of a for statement. exec_for creates one per loop, points items at its local
// item list and sets index before each iteration.
class LoopObject final : public Object {
 public:
  std::string_view type_name() const override { return "loop"; }
  bool is_callable() const override { return false; }
  Value attribute(std::string_view name) const override {
    // For three items at index 0: index 1, index0 0, revindex 3, revindex0 2, first true, last
    // false, length 3.
    size_t n = items->size();
    if (name == "index") return Value::from_int(static_cast<int64_t>(index + 1));
    if (name == "index0") return Value::from_int(static_cast<int64_t>(index));
    if (name == "revindex") return Value::from_int(static_cast<int64_t>(n - index));
    if (name == "revindex0") return Value::from_int(static_cast<int64_t>(n - index - 1));
    if (name == "first") return Value::from_bool(index == 0);
    if (name == "last") return Value::from_bool(index + 1 == n);
    if (name == "length") return Value::from_int(static_cast<int64_t>(n));
    // previtem and nextitem are undefined at the ends of the list rather than faults.
    if (name == "previtem") return index > 0 ? (*items)[index - 1] : Value();
    if (name == "nextitem") return index + 1 < n ? (*items)[index + 1] : Value();
    // These values are fixed: this object has no record of recursive loops, so depth is always 1.
    if (name == "depth") return Value::from_int(1);
    if (name == "depth0") return Value::from_int(0);
    return Value();
  }
  Outcome<Value> call_method(State& state, std::string_view name, const Args& args) override {
    if (name == "cycle") {
      // Picks the argument at the iteration index modulo the argument count: at index 4 with three
      // arguments it returns the second one.
      if (args.positional.empty()) return Fault::make(FaultKind::MissingArgument, "no items for cycling given");
      if (!args.keywords.empty()) return Fault::make(FaultKind::TooManyArguments);
      return args.positional[index % args.positional.size()];
    }
    if (name == "changed") {
      // The positional arguments are charged as items and compared with those of the previous call
      // through the metered equality, so long values cost steps. The first call always reports a
      // change.
      ReadMeter& meter = read_meter(state);
      meter.items(args.positional.size());
      std::vector<Value> now(args.positional.begin(), args.positional.end());
      Value v = Value::from_list(std::move(now));
      bool changed = !has_last_changed || !equals_metered(v, last_changed, meter);
      last_changed = v;
      has_last_changed = true;
      return Value::from_bool(changed);
    }
    return Object::call_method(state, name, args);
  }

  // Points at exec_for's local vector while the loop runs and at a static empty vector afterwards.
  const std::vector<Value>* items = nullptr;
  size_t index = 0;
  // Kept across iterations because the same LoopObject serves the whole loop.
  Value last_changed;
  bool has_last_changed = false;
};

}  // namespace

// Holds every piece of mutable state of one render; the environment, options and templates are
// only read.
struct Renderer {
  Renderer(const Environment& env, const Value& root_value)
      : env(env), options(env.options()), state(env), root(root_value), stack(kStackBudget) {
    // Builtins reach this render through State, via Renderer::of, read_meter and spend_work.
    state.renderer_ = this;
    meter.owner = this;
    // Turns the meter's pending bytes into whole steps and keeps the remainder. For example,
    // 2*kBytesPerStep+5 pending bytes spend 2 steps and leave 5 pending. The fault names read_pos,
    // so code must set it before metered reads, as charge_read does.
    meter.flush = [](ReadMeter& m) {
      Renderer& r = *static_cast<Renderer*>(m.owner);
      const size_t work = m.pending / kBytesPerStep;
      m.pending %= kBytesPerStep;
      if (auto fault = r.spend(work)) throw RenderFault{r.positioned(std::move(*fault), r.read_pos)};
    };
  }

  static Renderer* of(State& s) { return s.renderer_; }

  const Environment& env;
  const Options& options;
  State state;
  Value root;
  // Null until the entry point sets it; Capture replaces it with its own buffer for a scope and
  // restores it afterwards.
  std::string* out = nullptr;
  // Counts every byte appended to any buffer, captured ones included, so captured text that is
  // later written out is counted at both points.
  size_t written = 0;
  size_t steps = 0;  // steps spent so far (Options::max_steps)
  // Called by check_budget every kCheckpointSteps steps; a returned fault stops the render.
  const Checkpoint* checkpoint = nullptr;
  size_t next_checkpoint = kCheckpointSteps;
  // Starts at 0, so the first spend() goes through check_budget, which sets the real threshold.
  size_t next_check = 0;  // the step count at which spend() looks at the budget and the checkpoint
  // The work of reading values (bytes and items), charged as steps as it
  // adds up; read_pos is the template position its faults name.
  ReadMeter meter;
  Pos read_pos{};
  // Raised by includes, imports, each extends level and each macro call; compared against
  // nesting_limit.
  uint32_t nesting = 0;
  const Template* tmpl = nullptr;  // template whose code is running (fault positions)
  // Current escaping mode, set from the running template and changed by autoescape blocks; values
  // captured while it is on are marked safe.
  bool autoescape = true;
  StackGuard stack;
  // Extends: templates from the most derived to the base, while a chain
  // renders; `collecting` while a child's own top level runs.
  std::vector<const Template*> chain;
  // While true, exec_block returns immediately, so a child's blocks are skipped while its top
  // level runs.
  bool collecting = false;
  // The block being rendered: its name, the chain level whose definition is running, and the frame
  // it runs in, which super() reuses.
  struct BlockContext {
    std::string_view name;
    size_t level;
    FramePtr frame;
  };
  std::vector<BlockContext> blocks;

  // ---- faults

  [[noreturn]] void fail(Pos pos, FaultKind kind, std::string detail = {}) {
    Fault f = Fault::make(kind, std::move(detail));
    throw RenderFault{positioned(std::move(f), pos)};
  }

  // Fills the position only when the fault has none, so the innermost position that was set is
  // kept. Without a running template the fault stays unpositioned.
  Fault positioned(Fault f, Pos pos) {
    if (!f.has_position() && tmpl) {
      f.template_name = tmpl->name;
      f.line = pos.line;
      f.byte_offset = pos.offset;
    }
    return f;
  }

  // Unwraps a builtin's Outcome, or throws its fault positioned at `pos`.
  template <typename T>
  T take(Outcome<T> r, Pos pos) {
    if (!r.ok()) throw RenderFault{positioned(std::move(r.fault()), pos)};
    return std::move(r).value();
  }

  // Counts `work` steps: one per loop iteration or macro call, and the data
  // that filters, operators and comparisons read (through the meter); nested
  // loops, branching recursion and loops over large values would otherwise
  // run for hours. Every kCheckpointSteps steps the embedder's checkpoint may
  // stop the render.
  std::optional<Fault> spend(size_t work) {
    steps += work;
    if (steps < next_check) [[likely]] return std::nullopt;
    return check_budget();
  }
  // A step count equal to max_steps is allowed; one more fails. For example, with max_steps 1000
  // and no checkpoint, next_check becomes 1001 and every spend returns early until steps reach
  // 1001. Comparing against SIZE_MAX keeps max_steps+1 from wrapping.
  [[gnu::noinline]] std::optional<Fault> check_budget() {
    if (steps > options.max_steps) return Fault::make(FaultKind::InvalidOperation, kTooManySteps);
    std::optional<Fault> stop;
    if (checkpoint && steps >= next_checkpoint) {
      next_checkpoint = steps + kCheckpointSteps;
      stop = (*checkpoint)();
    }
    const size_t past_budget = options.max_steps == SIZE_MAX ? SIZE_MAX : options.max_steps + 1;
    next_check = std::min(checkpoint ? next_checkpoint : SIZE_MAX, past_budget);
    return stop;
  }
  // Spends steps directly and throws any budget or checkpoint fault at `pos`.
  void charge(size_t work, Pos pos) {
    if (auto fault = spend(work)) throw RenderFault{positioned(std::move(*fault), pos)};
  }
  // Charges reading `bytes` of work (ReadMeter units) at `pos`.
  void charge_read(size_t bytes, Pos pos) {
    read_pos = pos;
    meter.bytes(bytes);
  }
  // Whether a filter reads its whole input: `default` hands it on untouched,
  // and a list's or map's size or end entries are read without the rest, so
  // that `rows|length` in a loop over the rows costs no more for many rows.
  static bool filter_reads_input(std::string_view filter, const Value& input) {
    if (filter == "default" || filter == "d") return false;
    if (input.is_string()) return true;
    return filter != "length" && filter != "count" && filter != "first" && filter != "last";
  }
  // Likewise a method: a map's `get` reads one entry.
  static bool method_reads_object(std::string_view method, const Value& object) {
    // Every other method, and `get` on any other value, is charged for reading the whole object.
    return !(method == "get" && (object.is_map() || object.is_namespace()));
  }
  static constexpr const char* kTooManySteps = "template work budget exceeded";

  // Called before each recursive descent into bodies or subexpressions, so deep syntax trees fail
  // with RecursionLimit instead of overflowing the thread's stack.
  void check_stack(Pos pos) {
    if (stack.exhausted()) fail(pos, FaultKind::RecursionLimit);
  }

  // Checks the limit before incrementing; the destructor decrements on both normal exit and
  // unwinding.
  struct NestingGuard {
    NestingGuard(Renderer& r, Pos pos) : r(r) {
      if (r.nesting >= r.options.nesting_limit) r.fail(pos, FaultKind::RecursionLimit);
      ++r.nesting;
    }
    ~NestingGuard() { --r.nesting; }
    Renderer& r;
  };

  // Switches the running template (fault positions, escaping) for a scope.
  struct TemplateScope {
    // Restores the previous template and escaping mode on scope exit, including during exception
    // unwinding.
    TemplateScope(Renderer& r, const Template* t) : r(r), saved(r.tmpl), saved_escape(r.autoescape) {
      r.tmpl = t;
      r.autoescape = t->autoescape;
    }
    ~TemplateScope() {
      r.tmpl = saved;
      r.autoescape = saved_escape;
    }
    Renderer& r;
    const Template* saved;
    bool saved_escape;
  };

  // Sends output to a buffer for a scope (macros, block set, filter blocks).
  struct Capture {
    // Captures nest: each restores the target it replaced. The buffer belongs to the Capture, so
    // callers move it out before the scope ends.
    Capture(Renderer& r) : r(r), saved(r.out) { r.out = &buffer; }
    ~Capture() { r.out = saved; }
    Renderer& r;
    std::string* saved;
    std::string buffer;
  };

  // ---- output

  void write(std::string_view text, Pos pos) {
    // The limit is checked before appending, so text that would exceed it is never added to the
    // output.
    written += text.size();
    if (written > options.max_output_bytes) fail(pos, FaultKind::InvalidOperation, "output too large");
    out->append(text);
  }

  void write_value(const Value& v, Pos pos) {
    switch (v.kind()) {
      case Value::Kind::Undefined:
        // Undefined prints nothing unless the policy is strict.
        if (options.undefined == UndefinedPolicy::Strict) fail(pos, FaultKind::UndefinedValue);
        return;
      case Value::Kind::String:
        if (autoescape && !v.is_safe()) {
          // Measured first: escaping can make a text six times as long.
          written += escaped_size(v.as_string());
          // The escaped text is appended straight into the output, so the limit is checked without
          // building an escaped copy.
          if (written > options.max_output_bytes) fail(pos, FaultKind::InvalidOperation, "output too large");
          escape_html(v.as_string(), *out);
        } else {
          write(v.as_string(), pos);
        }
        return;
      case Value::Kind::Int:
      case Value::Kind::Float:
      case Value::Kind::Bool:
      case Value::Kind::None: {
        // Numbers, booleans and None are appended directly and counted, with no limit check here;
        // the next write compares the total.
        size_t before = out->size();
        v.append_display(*out);
        written += out->size() - before;
        return;
      }
      default: {
        // Lists, maps and objects are first rendered to text capped at max_value_bytes, then
        // escaped into a separate string when autoescape is on.
        std::string text;
        if (!append_display_limited(v, text, options.max_value_bytes))
          fail(pos, FaultKind::InvalidOperation, "value too large to print");
        if (autoescape) {
          if (written + escaped_size(text) > options.max_output_bytes)
            fail(pos, FaultKind::InvalidOperation, "output too large");
          std::string esc;
          escape_html(text, esc);
          write(esc, pos);
        } else {
          write(text, pos);
        }
      }
    }
  }

  // ---- helpers

  bool truth(const Value& v, Pos pos) {
    // Under the strict policy an undefined value in a condition is a fault; otherwise truthiness
    // decides, so undefined counts as false.
    if (v.is_undefined() && options.undefined == UndefinedPolicy::Strict) fail(pos, FaultKind::UndefinedValue);
    return v.truthy();
  }

  void require_defined(const Value& v, Pos pos) {
    // Faults on undefined whatever the policy.
    if (v.is_undefined()) fail(pos, FaultKind::UndefinedValue);
  }

  void check_depth(const Value& v, Pos pos) {
    // Keeps stored values within kMaxDataDepth levels of nesting.
    if (nesting_depth(v) > Value::kMaxDataDepth) fail(pos, FaultKind::InvalidOperation, "value nested too deeply");
  }

  void check_size(const Value& v, Pos pos) {
    // Only strings and lists are checked here; maps and other kinds pass.
    if (v.is_string() && v.as_string().size() > options.max_value_bytes)
      fail(pos, FaultKind::InvalidOperation, "string too long");
    if (v.is_list() && v.as_list().size() > options.max_list_items)
      fail(pos, FaultKind::InvalidOperation, "list too long");
  }

  // ---- templates

  // Every scope and namespace of the render, so that the reference cycles
  // macros and namespaces can form (a scope holding a macro that holds the
  // scope) are broken when the render ends.
  std::vector<std::weak_ptr<Frame>> frames;
  // Filled through track_namespace; the destructor empties each map to break cycles through
  // namespace contents.
  std::vector<Value> namespaces;

  // Clearing each frame that is still alive drops the values it holds, including macros whose
  // closures refer back to frames, so the cycles no longer keep memory alive.
  ~Renderer() {
    for (auto& w : frames)
      if (auto f = w.lock()) f->clear();
    for (Value& ns : namespaces) {
      Map empty;
      std::swap(ns.namespace_map(), empty);
    }
  }

  // Frames are recorded as weak pointers, so the list does not keep them alive. Expired entries
  // are pruned only when the vector is full; for example, a full list of 8 with 5 expired shrinks
  // to 3 before the push.
  FramePtr new_frame() {
    FramePtr f(new Frame);
    if (frames.size() == frames.capacity()) {
      // Forget scopes that are already gone before growing.
      std::erase_if(frames, [](const std::weak_ptr<Frame>& w) { return w.expired(); });
    }
    frames.push_back(f);
    return f;
  }

  // A child scope: names defined in it hide the parent's, and lookups fall through to the parent.
  FramePtr module_frame(const FramePtr& parent) {
    auto f = new_frame();
    f->parent = parent;
    return f;
  }

  // Only a map or namespace root supplies variables; any other root leaves the bottom frame
  // without root variables.
  FramePtr root_frame() {
    auto f = new_frame();
    if (root.is_map() || root.is_namespace()) f->root = &root.as_map();
    return f;
  }

  // Runs a template in `frame`, following `extends` to its base. An included
  // or imported template has blocks of its own, apart from any chain of the
  // template that includes it.
  void run_template(const Template& t, const FramePtr& frame) {
    TemplateScope scope(*this, &t);
    if (!t.has_extends) {
      std::vector<const Template*> saved_chain = std::move(chain);
      std::vector<BlockContext> saved_blocks = std::move(blocks);
      chain.clear();
      blocks.clear();
      try {
        exec_body(t.body, frame);
      } catch (...) {
        chain = std::move(saved_chain);
        blocks = std::move(saved_blocks);
        throw;
      }
      chain = std::move(saved_chain);
      blocks = std::move(saved_blocks);
      return;
    }
    // The child's top level runs for its assignments and imports; its text
    // and its blocks are not output until the base template asks for them.
    std::vector<const Template*> saved_chain = std::move(chain);
    chain.clear();
    chain.push_back(&t);
    const Template* current = &t;
    size_t opened = 0;
    try {
      while (current->has_extends) {
        const Stmt* ext = nullptr;
        {
          // The top level of each template in the chain runs with its output discarded and
          // collecting set, so only its sets, macros and imports take effect, all in the shared
          // frame the base will see.
          Capture discard(*this);
          bool saved_collecting = collecting;
          collecting = true;
          TemplateScope inner(*this, current);
          for (const auto& s : current->body) {
            if (s->kind == StmtKind::Extends) {
              // Only the first extends statement is used; any later ones at the top level are
              // skipped.
              if (!ext) ext = s.get();
              continue;
            }
            exec_stmt(*s, frame);
          }
          collecting = saved_collecting;
        }
        TemplateScope inner(*this, current);
        // The base's name is evaluated after the top level has run, so it may use names that the
        // top level set.
        Value name = eval(*ext->expr, frame);
        auto base = lookup_template(name, ext->pos, false);
        // Each extends level counts toward the nesting limit, and the chain may hold at most
        // nesting_limit+1 templates.
        if (nesting >= options.nesting_limit) fail(ext->pos, FaultKind::RecursionLimit);
        ++nesting;
        ++opened;
        chain.push_back(base.get());
        current = base.get();
        if (chain.size() > options.nesting_limit + 1) fail(ext->pos, FaultKind::RecursionLimit);
      }
      {
        // Only the template at the end of the chain, the root base, renders its text; its blocks
        // resolve to the most derived definitions through the chain.
        TemplateScope inner(*this, current);
        exec_body(current->body, frame);
      }
    } catch (...) {
      // Undoes the nesting increments and restores the outer chain on both paths; blocks are not
      // saved here.
      nesting -= static_cast<uint32_t>(opened);
      chain = std::move(saved_chain);
      throw;
    }
    nesting -= static_cast<uint32_t>(opened);
    chain = std::move(saved_chain);
  }

  // A list gives candidates tried in order, and the first one found wins. A non-string candidate
  // faults when reached, even if a later one would exist.
  std::shared_ptr<const Template> lookup_template(const Value& name, Pos pos, bool ignore_missing) {
    std::vector<Value> candidates;
    if (name.is_list()) {
      candidates = name.as_list();
    } else {
      candidates.push_back(name);
    }
    for (const Value& c : candidates) {
      if (!c.is_string()) fail(pos, FaultKind::InvalidOperation, "template name must be a string");
      if (auto t = env.find_template(c.as_string())) return t;
    }
    // When nothing is found and ignore_missing is set, null means "render nothing". Otherwise the
    // fault names the first candidate, or is empty for an empty list.
    if (ignore_missing) return nullptr;
    std::string shown = candidates.empty() ? std::string() : candidates.front().to_display();
    fail(pos, FaultKind::TemplateNotFound, shown);
  }

  // ---- statements

  void exec_body(const Body& body, const FramePtr& frame) {
    for (const auto& s : body) exec_stmt(*s, frame);
  }

  // The first body of a block statement rendered to text, then passed
  // through the statement's filters.
  Value filtered_capture(const Stmt& s, const FramePtr& frame) {
    check_stack(s.pos);
    std::string text;
    {
      Capture cap(*this);
      exec_body(s.bodies[0], frame);
      text = std::move(cap.buffer);
    }
    Value v = Value::from_string(std::move(text), autoescape);
    for (const auto& f : s.filters) v = apply_filter(*f, std::move(v), frame);
    return v;
  }

  void exec_stmt(const Stmt& s, const FramePtr& frame) {
    switch (s.kind) {
      case StmtKind::Text: write(s.text, s.pos); return;
      case StmtKind::Output: write_value(eval(*s.expr, frame), s.expr->pos); return;
      // Conditions are tried in order and the first true one runs its body. An else adds one body
      // beyond the conditions: if/elif/else has 2 conditions and 3 bodies.
      case StmtKind::If: {
        check_stack(s.pos);
        for (size_t i = 0; i < s.conds.size(); ++i) {
          if (truth(eval(*s.conds[i], frame), s.conds[i]->pos)) {
            exec_body(s.bodies[i], frame);
            return;
          }
        }
        if (s.bodies.size() > s.conds.size()) exec_body(s.bodies.back(), frame);
        return;
      }
      case StmtKind::For: exec_for(s, frame); return;
      // Assigns into the current frame; inside a for loop that is the loop's frame, which is
      // cleared each iteration, so such a set does not reach the outer scope.
      case StmtKind::Set: {
        Value v = eval(*s.expr, frame);
        assign(s.target, std::move(v), *frame, s.pos);
        return;
      }
      case StmtKind::SetBlock: {
        assign(s.target, filtered_capture(s, frame), *frame, s.pos);
        return;
      }
      case StmtKind::Macro: {
        // The macro closes over the current frame and is bound under its name in it.
        auto obj = std::make_shared<MacroObject>(s.macro, frame, tmpl);
        frame->set(s.text, Value::from_object(std::move(obj)));
        return;
      }
      case StmtKind::CallBlock: {
        // The call block's body becomes an anonymous macro passed as the `caller` keyword; the
        // called macro's result is written like any other value.
        auto caller = std::make_shared<MacroObject>(s.macro, frame, tmpl);
        Value result = eval_call(*s.call, frame, Value::from_object(std::move(caller)));
        write_value(result, s.pos);
        return;
      }
      case StmtKind::Include: {
        Value name = eval(*s.expr, frame);
        auto t = lookup_template(name, s.expr->pos, s.ignore_missing);
        if (!t) return;
        check_stack(s.pos);
        NestingGuard guard(*this, s.pos);
        // With context, the included template gets a child of the current frame. Without it, it
        // gets a fresh bottom frame whose root is then detached, so it sees neither the caller's
        // variables nor the root variables.
        FramePtr inner = s.with_context ? module_frame(frame) : module_frame(root_frame());
        if (!s.with_context) inner->parent->root = nullptr;
        run_template(*t, inner);
        return;
      }
      case StmtKind::Import: {
        Value exported = import_module(s, frame);
        // The module's exported map is bound under the alias in the current frame.
        frame->set(s.text, std::move(exported));
        return;
      }
      case StmtKind::FromImport: {
        Value exported = import_module(s, frame);
        for (const auto& [name, alias] : s.imports) {
          const Value* v = exported.as_map().find(name);
          // Names that start with an underscore are never exported, so importing one also lands
          // here.
          if (!v) fail(s.pos, FaultKind::InvalidOperation, "the template does not export '" + name + "'");
          frame->set(alias, *v);
        }
        return;
      }
      case StmtKind::With: {
        check_stack(s.pos);
        FramePtr inner = module_frame(frame);
        // Every value is evaluated in the outer frame, so one assignment in the same with
        // statement cannot see another.
        for (const auto& [target, expr] : s.assigns) {
          Value v = eval(*expr, frame);
          assign(target, std::move(v), *inner, s.pos);
        }
        exec_body(s.bodies[0], inner);
        return;
      }
      case StmtKind::FilterBlock: {
        write_value(filtered_capture(s, frame), s.pos);
        return;
      }
      case StmtKind::Autoescape: {
        check_stack(s.pos);
        Value flag = eval(*s.expr, frame);
        bool saved = autoescape;
        // The body runs with the given mode; the previous mode is restored whether it finishes or
        // faults.
        autoescape = truth(flag, s.expr->pos);
        try {
          exec_body(s.bodies[0], frame);
        } catch (...) {
          autoescape = saved;
          throw;
        }
        autoescape = saved;
        return;
      }
      case StmtKind::Block: exec_block(s, frame); return;
      case StmtKind::Extends:
        // Only meaningful at a template's top level (handled by run_template).
        fail(s.pos, FaultKind::ImpossibleOperation, "extends must be at the top level of a template");
    }
  }

  // Chain level 0 is the most derived template: with chain [child, base], a `content` block
  // defined in both renders the child's body. With no chain, the statement's own body renders.
  void exec_block(const Stmt& s, const FramePtr& frame) {
    if (collecting) return;
    check_stack(s.pos);
    // The most derived definition of the block renders.
    for (size_t level = 0; level < chain.size(); ++level) {
      auto it = chain[level]->blocks.find(s.text);
      if (it == chain[level]->blocks.end()) continue;
      render_block_at(s.text, level, frame, s.pos);
      return;
    }
    exec_body(s.bodies[0], frame);
  }

  // Pushes a context so that super() inside knows which level is running; the owner's scope
  // supplies fault positions and escaping. The block runs in the frame of the place where it
  // appears.
  void render_block_at(std::string_view name, size_t level, const FramePtr& frame, Pos pos) {
    const Template* owner = chain[level];
    const Stmt* def = owner->blocks.at(std::string(name));
    blocks.push_back(BlockContext{name, level, frame});
    TemplateScope scope(*this, owner);
    try {
      exec_body(def->bodies[0], frame);
    } catch (...) {
      blocks.pop_back();
      throw;
    }
    blocks.pop_back();
  }

  // Searches the levels after the current one, toward the base. With chain [child, mid, base],
  // super() in the child's block renders mid's block if mid defines it, otherwise base's. The new
  // context it pushes lets a nested super() keep climbing.
  Value call_super(Pos pos) {
    if (blocks.empty()) fail(pos, FaultKind::InvalidOperation, "super() outside of a block");
    BlockContext ctx = blocks.back();
    for (size_t level = ctx.level + 1; level < chain.size(); ++level) {
      if (!chain[level]->blocks.count(std::string(ctx.name))) continue;
      Capture cap(*this);
      render_block_at(ctx.name, level, ctx.frame, pos);
      return Value::from_string(std::move(cap.buffer), autoescape);
    }
    fail(pos, FaultKind::InvalidOperation, "no parent block to call with super()");
  }

  // The module runs in its own frame, over the current frame with context or over a detached
  // bottom frame without it. Its text is discarded.
  Value import_module(const Stmt& s, const FramePtr& frame) {
    Value name = eval(*s.expr, frame);
    auto t = lookup_template(name, s.expr->pos, false);
    check_stack(s.pos);
    NestingGuard guard(*this, s.pos);
    FramePtr base = s.with_context ? frame : root_frame();
    if (!s.with_context) base->root = nullptr;
    FramePtr module = module_frame(base);
    {
      Capture discard(*this);
      run_template(*t, module);
    }
    Map exported;
    // Only names defined in the module's own frame are exported, in definition order, skipping any
    // that start with an underscore.
    for (const auto& [n, v] : module->vars)
      if (!n.empty() && n[0] != '_') exported.set(n, v);
    return Value::from_map(std::move(exported));
  }

  void exec_for(const Stmt& s, const FramePtr& frame) {
    check_stack(s.pos);
    Value iterable = eval(*s.expr, frame);
    if (iterable.is_undefined() && options.undefined == UndefinedPolicy::Strict)
      fail(s.expr->pos, FaultKind::UndefinedValue);
    // Undefined iterables are faults only under the strict policy; otherwise iterate decides. At
    // most max_list_items items are taken.
    std::vector<Value> items = take(iterate(iterable, options.max_list_items), s.expr->pos);
    auto loop = std::make_shared<LoopObject>();
    FramePtr inner = module_frame(frame);
    if (s.filter_cond) {
      // The inline condition sees the loop variable but not `loop`.
      std::vector<Value> kept;
      for (Value& item : items) {
        charge(1, s.pos);
        inner->clear();
        assign(s.target, item, *inner, s.pos);
        if (truth(eval(*s.filter_cond, inner), s.filter_cond->pos)) kept.push_back(std::move(item));
      }
      items = std::move(kept);
    }
    if (items.empty()) {
      // The else body runs in the outer frame when no items remain, including when the filter
      // rejected all of them.
      if (s.bodies.size() > 1) exec_body(s.bodies[1], frame);
      return;
    }
    loop->items = &items;
    Value loop_value = Value::from_object(loop);
    for (size_t i = 0; i < items.size(); ++i) {
      charge(1, s.pos);
      loop->index = i;
      inner->clear();
      // `loop` is added before the target is assigned, so a loop target named `loop` replaces it
      // through set().
      inner->add("loop", Value(loop_value));
      assign(s.target, items[i], *inner, s.pos);
      exec_body(s.bodies[0], inner);
    }
    // A captured loop object must not point at the finished item list.
    static const std::vector<Value> kNoItems;
    loop->items = &kNoItems;
    loop->index = 0;
  }

  // Name targets go through check_depth and set() in the given frame.
  void assign(const Target& t, Value v, Frame& frame, Pos pos) {
    switch (t.kind) {
      case Target::Kind::Name:
        check_depth(v, pos);
        frame.set(t.name, std::move(v));
        return;
      case Target::Kind::NamespaceAttr: {
        // The namespace is found through the whole scope chain, so assigning an attribute inside a
        // loop or macro changes the outer namespace itself.
        const Value* ns = frame.find(t.name);
        if (!ns || !ns->is_namespace())
          fail(t.pos, FaultKind::InvalidOperation, "cannot assign attribute on non-namespace object");
        check_depth(v, pos);
        auto* cell = cell_of<MapCell>(*ns);
        // The cell's recorded depth grows to cover the new value plus one level for the namespace,
        // and never shrinks.
        cell->depth = std::max(cell->depth, nesting_depth(v) + 1);
        ns->namespace_map().set(std::string_view(t.attr), std::move(v));
        return;
      }
      case Target::Kind::Tuple: {
        auto unpacked = iterate(v, options.max_list_items);
        // Unpacking requires an exact count: `a, b = [1, 2, 3]` faults with "expected 2 items, got
        // 3". Nested targets unpack recursively.
        if (v.is_undefined() || !unpacked.ok())
          fail(t.pos, FaultKind::CannotUnpack, "cannot unpack " + std::string(v.kind_name()));
        std::vector<Value> items = std::move(unpacked).value();
        if (items.size() != t.items.size())
          fail(t.pos, FaultKind::CannotUnpack,
               "expected " + std::to_string(t.items.size()) + " items, got " + std::to_string(items.size()));
        for (size_t i = 0; i < items.size(); ++i) assign(t.items[i], std::move(items[i]), frame, pos);
        return;
      }
    }
  }

  // ---- expressions

  Value eval(const Expr& e, const FramePtr& frame) {
    switch (e.op) {
      case ExprOp::Const: return e.value;
      // Scope variables and root variables come first, then a registered global function wrapped
      // as a value; an unknown name is undefined here, not a fault.
      case ExprOp::Name: {
        if (const Value* v = frame->find(e.name)) return *v;
        if (const Function* fn = env.find_function(e.name))
          return Value::from_object(std::make_shared<FunctionObject>(fn, e.name));
        return Value();
      }
      case ExprOp::Attr: {
        Value obj = eval(*e.args[0], frame);
        // Attributes of undefined are undefined unless the policy is strict.
        if (obj.is_undefined()) {
          if (options.undefined == UndefinedPolicy::Strict) fail(e.pos, FaultKind::UndefinedValue);
          return Value();
        }
        return get_attr(obj, e.name);
      }
      case ExprOp::Item: {
        Value obj = eval(*e.args[0], frame);
        Value key = eval(*e.args[1], frame);
        if (obj.is_undefined()) {
          if (options.undefined == UndefinedPolicy::Strict) fail(e.pos, FaultKind::UndefinedValue);
          return Value();
        }
        // Both operands are evaluated before the undefined check. A string key on a map goes
        // through the metered lookup; every other case is left to get_item.
        if (key.is_string() && (obj.is_map() || obj.is_namespace())) {
          read_pos = e.pos;
          const Value* v = map_lookup(obj, key);
          return v ? *v : Value();
        }
        return get_item(obj, key);
      }
      case ExprOp::Slice: return eval_slice(e, frame);
      case ExprOp::Call: return eval_call(e, frame, Value());
      case ExprOp::Filter: {
        check_stack(e.pos);
        Value input = eval(*e.args[0], frame);
        return apply_filter(e, std::move(input), frame);
      }
      case ExprOp::Test: {
        check_stack(e.pos);
        Value input = eval(*e.args[0], frame);
        bool r = apply_test(e, input, frame);
        // A negated test flips the result: `is not defined` on a defined value gives false.
        return Value::from_bool(r != e.negated);
      }
      case ExprOp::Not: return Value::from_bool(!truth(eval(*e.args[0], frame), e.args[0]->pos));
      case ExprOp::Neg:
      case ExprOp::Pos: {
        check_stack(e.pos);
        Value v = eval(*e.args[0], frame);
        return unary(e, v);
      }
      // Like `or` below, this returns an operand itself rather than a boolean, and skips the right
      // side when the left decides: `x or "n/a"` gives "n/a" when x is empty.
      case ExprOp::And: {
        check_stack(e.pos);
        Value left = eval(*e.args[0], frame);
        if (!truth(left, e.args[0]->pos)) return left;
        return eval(*e.args[1], frame);
      }
      case ExprOp::Or: {
        check_stack(e.pos);
        Value left = eval(*e.args[0], frame);
        if (truth(left, e.args[0]->pos)) return left;
        return eval(*e.args[1], frame);
      }
      case ExprOp::Compare: {
        check_stack(e.pos);
        Value left = eval(*e.args[0], frame);
        // Chained comparisons evaluate each middle operand once and stop at the first false pair,
        // so in `a < b < c` with a >= b, c is never evaluated.
        for (size_t i = 0; i < e.cmps.size(); ++i) {
          Value right = eval(*e.args[i + 1], frame);
          read_pos = e.args[i + 1]->pos;
          if (!compare(e.cmps[i], left, right, e.args[i + 1]->pos)) return Value::from_bool(false);
          left = std::move(right);
        }
        return Value::from_bool(true);
      }
      case ExprOp::Cond: {
        check_stack(e.pos);
        // The operands are stored as then, condition, else.
        if (truth(eval(*e.args[1], frame), e.args[1]->pos)) return eval(*e.args[0], frame);
        if (e.args[2]) return eval(*e.args[2], frame);
        return Value::from_string("");  // `a if b` without else prints nothing, whatever the policy
      }
      case ExprOp::List:
      case ExprOp::Tuple: {
        check_stack(e.pos);
        std::vector<Value> items;
        items.reserve(e.args.size());
        for (const auto& a : e.args) items.push_back(eval(*a, frame));
        Value v = Value::from_list(std::move(items));
        check_depth(v, e.pos);
        return v;
      }
      case ExprOp::Dict: {
        check_stack(e.pos);
        Map m;
        m.reserve(e.args.size() / 2);
        // Keys and values alternate in args, evaluated key first. Only scalar kinds may be keys.
        for (size_t i = 0; i + 1 < e.args.size(); i += 2) {
          Value k = eval(*e.args[i], frame);
          Value v = eval(*e.args[i + 1], frame);
          if (!k.is_string() && !k.is_int() && !k.is_bool() && !k.is_none() && !k.is_float())
            fail(e.args[i]->pos, FaultKind::InvalidOperation, "unhashable key of kind " + std::string(k.kind_name()));
          if (k.is_string()) charge_read(k.as_string().size(), e.args[i]->pos);  // hashed and compared
          m.set(std::move(k), std::move(v));
        }
        Value v = Value::from_map(std::move(m));
        check_depth(v, e.pos);
        return v;
      }
      default: {
        check_stack(e.pos);
        Value a = eval(*e.args[0], frame);
        Value b = eval(*e.args[1], frame);
        // Numbers read and build nothing to charge.
        if (a.kind() < Value::Kind::String && b.kind() < Value::Kind::String) [[likely]]
          return arithmetic(e.op, a, b, e.pos);
        // The operands are read, or copied into the result of + and ~.
        charge_read(work_of(a) + work_of(b), e.pos);
        Value r = arithmetic(e.op, a, b, e.pos);
        check_size(r, e.pos);
        // For + and ~ the result is already covered by the operand charge; every other operator
        // also charges for reading the result.
        if (e.op != ExprOp::Add && e.op != ExprOp::Concat) charge_read(work_of(r), e.pos);
        return r;
      }
    }
  }

  void collect_args(const Expr& e, size_t first, const FramePtr& frame, ArgList& args) {
    // Keyword arguments occupy the tail of args, matching kw_names. With four args, one keyword
    // name and first=1, args 1 and 2 are positional and arg 3 is the keyword.
    size_t kw_start = e.args.size() - e.kw_names.size();
    args.positional.reserve(kw_start > first ? kw_start - first : 0);
    for (size_t i = first; i < kw_start; ++i) args.positional.push_back(eval(*e.args[i], frame));
    for (size_t i = kw_start; i < e.args.size(); ++i)
      args.keywords.emplace_back(e.kw_names[i - kw_start], eval(*e.args[i], frame));
  }

  Value apply_filter(const Expr& f, Value input, const FramePtr& frame) {
    // Under the strict policy only default and d may receive undefined.
    if (input.is_undefined() && options.undefined == UndefinedPolicy::Strict && f.name != "default" &&
        f.name != "d")
      fail(f.pos, FaultKind::UndefinedValue);
    const Filter* fn = env.find_filter(f.name);
    if (!fn) fail(f.pos, FaultKind::UnknownFilter, f.name);
    ArgList args;
    collect_args(f, 1, frame, args);
    const bool reads_input = filter_reads_input(f.name, input);
    // The input and arguments are charged before the filter runs; the result is size-checked and,
    // when the input counts as read, charged too.
    charge_read((reads_input ? text_work_of(input) : 0) + work_of(args.view()), f.pos);
    Value r = take((*fn)(state, input, args.view()), f.pos);
    check_size(r, f.pos);
    if (reads_input) charge_read(work_of(r), f.pos);
    return r;
  }

  bool apply_test(const Expr& t, const Value& input, const FramePtr& frame) {
    const Test* fn = env.find_test(t.name);
    if (!fn) fail(t.pos, FaultKind::UnknownTest, t.name);
    ArgList args;
    collect_args(t, 1, frame, args);
    // Most tests look at the kind of the value only; those that read it
    // charge for it themselves.
    charge_read(work_of(args.view()), t.pos);
    return take((*fn)(state, input, args.view()), t.pos);
  }

  // The callee shapes are tried in order: a bare name, an attribute access, then any other
  // expression evaluated to a value. The `caller` keyword, when given, is appended after the
  // call's own keywords.
  Value eval_call(const Expr& e, const FramePtr& frame, Value caller) {
    check_stack(e.pos);
    const Expr& callee = *e.args[0];
    ArgList args;
    auto with_caller = [&]() {
      if (!caller.is_undefined()) args.keywords.emplace_back("caller", caller);
    };
    if (callee.op == ExprOp::Name) {
      const Value* v = frame->find(callee.name);
      // A defined scope variable wins over super() and global functions, so a variable named
      // `super` hides super().
      if (v && !v->is_undefined()) {
        Value fn = *v;
        collect_args(e, 1, frame, args);
        with_caller();
        return call_value(fn, args, e.pos);
      }
      // super() is recognised only with no arguments and only while a block is rendering.
      if (callee.name == "super" && !blocks.empty() && e.args.size() == 1) return call_super(e.pos);
      const Function* fn = env.find_function(callee.name);
      if (!fn) fail(callee.pos, FaultKind::UnknownFunction, callee.name);
      collect_args(e, 1, frame, args);
      with_caller();
      charge_read(work_of(args.view()), e.pos);
      Value r = take((*fn)(state, args.view()), e.pos);
      check_size(r, e.pos);
      charge_read(work_of(r), e.pos);
      return r;
    }
    if (callee.op == ExprOp::Attr) {
      Value obj = eval(*callee.args[0], frame);
      // An undefined object before a method call faults under any policy.
      if (obj.is_undefined()) fail(callee.pos, FaultKind::UndefinedValue);
      if (obj.is_map() || obj.is_namespace()) {
        // A callable stored in a map or namespace is called as a value, taking precedence over a
        // builtin method of the same name.
        if (const Value* member = obj.as_map().find(callee.name); member && member->is_callable()) {
          Value fn = *member;
          collect_args(e, 1, frame, args);
          with_caller();
          return call_value(fn, args, e.pos);
        }
      }
      collect_args(e, 1, frame, args);
      with_caller();
      if (obj.is_callable()) {
        // Methods of engine objects (loop.changed, cycler.next, ...) read
        // their arguments; what they compare they charge themselves.
        charge_read(work_of(args.view()), e.pos);
        return take(obj.as_object().call_method(state, callee.name, args.view()), e.pos);
      }
      // For builtin methods the object is charged unless method_reads_object exempts it, and the
      // result is size-checked and charged.
      charge_read((method_reads_object(callee.name, obj) ? text_work_of(obj) : 0) + work_of(args.view()), e.pos);
      Value r = take(call_builtin_method(state, obj, callee.name, args.view()), e.pos);
      check_size(r, e.pos);
      charge_read(work_of(r), e.pos);
      return r;
    }
    Value fn = eval(callee, frame);
    collect_args(e, 1, frame, args);
    with_caller();
    return call_value(fn, args, e.pos);
  }

  Value call_value(const Value& fn, const ArgList& args, Pos pos) {
    if (fn.is_undefined()) fail(pos, FaultKind::UndefinedValue);
    // Only callable objects pass; plain values and objects that report themselves not callable,
    // such as loop, fault here.
    if (!fn.is_callable() || !fn.as_object().is_callable())
      fail(pos, FaultKind::InvalidOperation, std::string(fn.kind_name()) + " is not callable");
    return take(fn.as_object().call(state, args.view()), pos);
  }

  Value call_macro(MacroObject& m, const Args& args) {
    // Faults raised here carry no position; the call site adds its own.
    const MacroDef& def = *m.def_;
    // Faults are thrown without a position; MacroObject::call returns them as values and the call
    // site's take() positions them.
    if (nesting >= options.nesting_limit || stack.exhausted())
      throw RenderFault{Fault::make(FaultKind::RecursionLimit)};
    if (auto fault = spend(1)) throw RenderFault{std::move(*fault)};
    ++nesting;
    // Decrements nesting on every exit from this call, including faults.
    struct Release {
      uint32_t& n;
      ~Release() { --n; }
    } release{nesting};
    // The macro body runs in a child of its defining frame, not the caller's, so it sees the names
    // visible where it was defined.
    FramePtr frame = module_frame(m.closure_);
    size_t n = def.params.size();
    if (args.positional.size() > n)
      throw RenderFault{Fault::make(FaultKind::TooManyArguments,
                                    "macro '" + def.name + "' takes " + std::to_string(n) + " arguments")};
    // Marks which parameters already have a value, so that a keyword repeating a positional
    // argument or another keyword is rejected.
    std::vector<char> given(n, 0);
    for (size_t i = 0; i < args.positional.size(); ++i) {
      frame->add(def.params[i], Value(args.positional[i]));
      given[i] = 1;
    }
    for (const auto& [name, value] : args.keywords) {
      // `caller` is bound even though it is not a declared parameter; set() replaces any earlier
      // value.
      if (name == "caller") {
        frame->set("caller", value);
        continue;
      }
      auto it = std::find(def.params.begin(), def.params.end(), name);
      if (it == def.params.end())
        throw RenderFault{Fault::make(FaultKind::TooManyArguments,
                                      "macro '" + def.name + "' takes no keyword argument '" + std::string(name) + "'")};
      size_t i = static_cast<size_t>(it - def.params.begin());
      if (given[i])
        throw RenderFault{Fault::make(FaultKind::TooManyArguments, "duplicate argument '" + std::string(name) + "'")};
      frame->add(def.params[i], Value(value));
      given[i] = 1;
    }
    // The defaults and body run as the defining template, for fault positions and escaping.
    TemplateScope scope(*this, m.tmpl_);
    for (size_t i = 0; i < n; ++i) {
      if (given[i]) continue;
      // Defaults are evaluated in the new frame after the given arguments are bound, so they may
      // use them. For `macro m(a, b=a*2)` called as `m(3)`, b is 6. A missing parameter without a
      // default is undefined.
      frame->add(def.params[i], def.defaults[i] ? eval(*def.defaults[i], frame) : Value());
    }
    Capture cap(*this);
    exec_body(def.body, frame);
    // The result is marked safe when the macro's template escapes, because its output was escaped
    // as it was written.
    return Value::from_string(std::move(cap.buffer), autoescape);
  }

  Value unary(const Expr& e, const Value& v) {
    // Undefined operands fault under any policy. Unary plus turns a boolean into 0 or 1 and leaves
    // numbers unchanged.
    if (v.is_undefined()) fail(e.pos, FaultKind::UndefinedValue);
    if (e.op == ExprOp::Pos) {
      if (!v.is_number() && !v.is_bool()) fail(e.pos, FaultKind::InvalidOperation, "bad operand for unary +");
      return v.is_bool() ? Value::from_int(v.as_bool()) : v;
    }
    if (v.is_float()) return Value::from_float(-v.as_float());
    if (v.is_int() || v.is_bool()) {
      // Negation goes through 128 bits, so negating INT64_MIN gives 2^63, which from_i128 stores
      // as an unsigned integer.
      __int128 x = to_i128(v);
      return from_i128(-x, e.pos);
    }
    fail(e.pos, FaultKind::InvalidOperation, "bad operand for unary -: " + std::string(v.kind_name()));
  }

  // Booleans count as 0 and 1, and unsigned integers widen without loss.
  static __int128 to_i128(const Value& v) {
    if (v.is_bool()) return v.as_bool() ? 1 : 0;
    return v.int_is_unsigned() ? static_cast<__int128>(v.as_u64()) : static_cast<__int128>(v.as_i64());
  }

  // The range is [INT64_MIN, UINT64_MAX]. Values above INT64_MAX are stored unsigned: 2^63 becomes
  // an unsigned integer.
  Value from_i128(__int128 x, Pos pos) {
    if (x < static_cast<__int128>(INT64_MIN) || x > static_cast<__int128>(UINT64_MAX))
      fail(pos, FaultKind::InvalidOperation, "integer overflow");
    if (x > static_cast<__int128>(INT64_MAX)) return Value::from_uint(static_cast<uint64_t>(x));
    return Value::from_int(static_cast<int64_t>(x));
  }

  Value repeat(const Value& seq, const Value& count, Pos pos) {
    __int128 n = to_i128(count);
    // A negative count acts as zero and gives an empty result.
    if (n < 0) n = 0;
    if (seq.is_string()) {
      std::string_view s = seq.as_string();
      // The product is checked before reserving: "ab" times 3 needs 6 bytes and faults when
      // max_value_bytes is 5. An empty sequence skips both the check and the loop.
      if (!s.empty() && static_cast<unsigned __int128>(n) * s.size() > options.max_value_bytes)
        fail(pos, FaultKind::InvalidOperation, "string too long");
      std::string out;
      out.reserve(s.size() * static_cast<size_t>(n));
      for (__int128 i = 0; i < n && !s.empty(); ++i) out += s;
      return Value::from_string(std::move(out), seq.is_safe());
    }
    const auto& items = seq.as_list();
    if (!items.empty() && static_cast<unsigned __int128>(n) * items.size() > options.max_list_items)
      fail(pos, FaultKind::InvalidOperation, "list too long");
    std::vector<Value> out;
    out.reserve(items.size() * static_cast<size_t>(n));
    for (__int128 i = 0; i < n && !items.empty(); ++i) out.insert(out.end(), items.begin(), items.end());
    return Value::from_list(std::move(out));
  }

  Value arithmetic(ExprOp op, const Value& a, const Value& b, Pos pos) {
    if (op == ExprOp::Concat) {
      // Non-strings are turned into text capped at max_value_bytes before joining.
      if ((a.is_undefined() || b.is_undefined()) && options.undefined == UndefinedPolicy::Strict)
        fail(pos, FaultKind::UndefinedValue);
      auto text = [&](const Value& v) {
        if (v.is_string()) return v;
        std::string t;
        if (!append_display_limited(v, t, options.max_value_bytes))
          fail(pos, FaultKind::InvalidOperation, "string too long");
        return Value::from_string(std::move(t));
      };
      Value sa = text(a);
      Value sb = text(b);
      return take(join_strings(sa, sb, autoescape, options.max_value_bytes), pos);
    }
    if (a.is_undefined() || b.is_undefined()) fail(pos, FaultKind::UndefinedValue);
    // Booleans take part as integers, so `true + 1` is 2.
    bool ints = (a.is_int() || a.is_bool()) && (b.is_int() || b.is_bool());
    bool nums = (a.is_number() || a.is_bool()) && (b.is_number() || b.is_bool());
    auto bad = [&](const char* sym) { bad_operands(sym, a, b, pos); };
    switch (op) {
      case ExprOp::Add:
        // Integer addition is exact in 128 bits and then range-checked. Mixed numbers add as
        // floats. Lists concatenate up to max_list_items.
        if (ints) return from_i128(to_i128(a) + to_i128(b), pos);
        if (nums) return Value::from_float(*a.to_f64() + *b.to_f64());
        if (a.is_string() && b.is_string())
          return take(join_strings(a, b, a.is_safe() || b.is_safe(), options.max_value_bytes), pos);
        if (a.is_list() && b.is_list()) {
          if (a.as_list().size() + b.as_list().size() > options.max_list_items)
            fail(pos, FaultKind::InvalidOperation, "list too long");
          std::vector<Value> out = a.as_list();
          out.insert(out.end(), b.as_list().begin(), b.as_list().end());
          return Value::from_list(std::move(out));
        }
        bad_operands("+", a, b, pos);
      case ExprOp::Sub:
        if (ints) return from_i128(to_i128(a) - to_i128(b), pos);
        if (nums) return Value::from_float(*a.to_f64() - *b.to_f64());
        bad_operands("-", a, b, pos);
      // Integer products are checked for overflow in 128 bits before the range check. A string or
      // list times an integer repeats, in either operand order.
      case ExprOp::Mul: {
        if (ints) {
          __int128 x = to_i128(a), y = to_i128(b), r;
          if (__builtin_mul_overflow(x, y, &r)) fail(pos, FaultKind::InvalidOperation, "integer overflow");
          return from_i128(r, pos);
        }
        if (nums) return Value::from_float(*a.to_f64() * *b.to_f64());
        if ((a.is_string() || a.is_list()) && (b.is_int() || b.is_bool())) return repeat(a, b, pos);
        if ((b.is_string() || b.is_list()) && (a.is_int() || a.is_bool())) return repeat(b, a, pos);
        bad_operands("*", a, b, pos);
      }
      // Division always returns a float. For integers that divide exactly, the quotient is
      // computed in integers first: 2^60 / 2 stays exact where a double of 2^60+1 would not.
      case ExprOp::Div: {
        if (!nums) bad("/");
        double y = *b.to_f64();
        if (y == 0) fail(pos, FaultKind::InvalidOperation, "division by zero");
        if (ints) {
          // Exact for integers beyond 2^53 where possible.
          __int128 x = to_i128(a), d = to_i128(b);
          if (x % d == 0) return Value::from_float(static_cast<double>(x / d));
        }
        return Value::from_float(*a.to_f64() / y);
      }
      case ExprOp::FloorDiv: {
        if (!nums) bad("//");
        // Floor division rounds toward negative infinity: for -7 // 2, the truncated quotient -3
        // leaves remainder -1 with signs differing, so the result is -4.
        if (ints) {
          __int128 x = to_i128(a), y = to_i128(b);
          if (y == 0) fail(pos, FaultKind::InvalidOperation, "division by zero");
          __int128 q = x / y;
          if ((x % y != 0) && ((x < 0) != (y < 0))) --q;
          return from_i128(q, pos);
        }
        double y = *b.to_f64();
        if (y == 0) fail(pos, FaultKind::InvalidOperation, "division by zero");
        return Value::from_float(std::floor(*a.to_f64() / y));
      }
      case ExprOp::Mod: {
        // A string on the left means formatting, not arithmetic, whatever the right operand is.
        if (a.is_string()) return take(format_percent(a.as_string(), b, a.is_safe(), options.max_value_bytes), pos);
        if (!nums) bad("%");
        if (ints) {
          __int128 x = to_i128(a), y = to_i128(b);
          if (y == 0) fail(pos, FaultKind::InvalidOperation, "modulo by zero");
          __int128 r = x % y;
          // The result takes the sign of the divisor: -7 % 3 truncates to -1, then adds 3 to give
          // 2. The float branch applies the same rule.
          if (r != 0 && ((r < 0) != (y < 0))) r += y;
          return from_i128(r, pos);
        }
        double x = *a.to_f64(), y = *b.to_f64();
        if (y == 0) fail(pos, FaultKind::InvalidOperation, "modulo by zero");
        double r = std::fmod(x, y);
        if (r != 0 && ((r < 0) != (y < 0))) r += y;
        return Value::from_float(r);
      }
      case ExprOp::Pow: {
        if (!nums) bad("**");
        // Square and multiply: for 3 ** 5 (binary 101), result becomes 3 and base 9, then base 81,
        // then result 243. Each partial result is kept within the 64-bit range.
        if (ints && to_i128(b) >= 0) {
          __int128 base = to_i128(a), exp = to_i128(b), result = 1;
          while (exp > 0) {
            if (exp & 1) {
              if (__builtin_mul_overflow(result, base, &result))
                fail(pos, FaultKind::InvalidOperation, "integer overflow");
              check_range(result, pos);
            }
            exp >>= 1;
            if (exp > 0) {
              if (__builtin_mul_overflow(base, base, &base)) {
                // Base too large: only fine if the remaining result is 0 or ±1.
                if (result == 0) return Value::from_int(0);
                fail(pos, FaultKind::InvalidOperation, "integer overflow");
              }
            }
          }
          return from_i128(result, pos);
        }
        // Negative integer exponents and any float operand go through std::pow and give a float.
        double x = *a.to_f64(), y = *b.to_f64();
        if (x == 0 && y < 0) fail(pos, FaultKind::InvalidOperation, "zero cannot be raised to a negative power");
        return Value::from_float(std::pow(x, y));
      }
      default: bad_operands("?", a, b, pos);
    }
  }

  [[noreturn]] void bad_operands(const char* sym, const Value& a, const Value& b, Pos pos) {
    fail(pos, FaultKind::InvalidOperation,
         std::string("unsupported operand types for ") + sym + ": " + std::string(a.kind_name()) + " and " +
             std::string(b.kind_name()));
  }

  void check_range(__int128 x, Pos pos) {
    if (x < static_cast<__int128>(INT64_MIN) || x > static_cast<__int128>(UINT64_MAX))
      fail(pos, FaultKind::InvalidOperation, "integer overflow");
  }

  bool compare(CmpOp op, const Value& a, const Value& b, Pos pos) {
    switch (op) {
      // Equality and inequality accept any kinds, undefined included, and are charged through the
      // meter.
      case CmpOp::Eq: return equals_metered(a, b, meter);
      case CmpOp::Ne: return !equals_metered(a, b, meter);
      case CmpOp::In:
      case CmpOp::NotIn: {
        // The operands swap here: for `a in b`, b is the container.
        bool found = contains(b, a, pos);
        return op == CmpOp::In ? found : !found;
      }
      default: break;
    }
    if (a.is_undefined() || b.is_undefined()) fail(pos, FaultKind::UndefinedValue);
    auto c = compare_metered(a, b, meter);
    // Numbers that have no order, NaN among them, make every ordering comparison false; any other
    // unordered pair of kinds faults.
    if (!c && (a.is_number() || a.is_bool()) && (b.is_number() || b.is_bool())) return false;  // NaN
    if (!c)
      fail(pos, FaultKind::InvalidOperation,
           "cannot compare " + std::string(a.kind_name()) + " with " + std::string(b.kind_name()));
    switch (op) {
      case CmpOp::Lt: return *c < 0;
      case CmpOp::Le: return *c <= 0;
      case CmpOp::Gt: return *c > 0;
      // The remaining operator here is >=.
      default: return *c >= 0;
    }
  }

  bool contains(const Value& container, const Value& item, Pos pos) {
    // Membership in undefined is false unless the policy is strict.
    if (container.is_undefined()) {
      if (options.undefined == UndefinedPolicy::Strict) fail(pos, FaultKind::UndefinedValue);
      return false;
    }
    if (container.is_string()) {
      if (!item.is_string())
        fail(pos, FaultKind::InvalidOperation, "'in <string>' requires a string as left operand");
      return contains_text(container.as_string(), item.as_string(), meter);
    }
    if (container.is_list()) {
      // Each element costs one item of work before its metered comparison, and the scan stops at
      // the first match.
      for (const Value& v : container.as_list()) {
        meter.items(1);
        if (equals_metered(v, item, meter)) return true;
      }
      return false;
    }
    if (container.is_map() || container.is_namespace()) return map_lookup(container, item) != nullptr;
    fail(pos, FaultKind::InvalidOperation, "cannot test membership in " + std::string(container.kind_name()));
  }

  // Looks a key up in a map; hashing and comparing a string key reads it.
  const Value* map_lookup(const Value& map, const Value& key) {
    // A string key costs one item's weight plus its length; other keys are looked up without a
    // charge.
    if (key.is_string()) meter.bytes(ReadMeter::kItemBytes + key.as_string().size());
    return map.as_map().find(key);
  }

  // Start and stop of a slice of `len` items, clamped as the language does:
  // negative bounds count from the end.
  static std::pair<int64_t, int64_t> slice_bounds(const std::optional<int64_t> (&parts)[3], int64_t step,
                                                  int64_t len) {
    // Negative bounds are offset by len first, so a given stop of -1 means the last item. For
    // negative steps the clamp allows -1 as the internal end, which lets iteration include index
    // 0.
    auto clamp = [&](std::optional<int64_t> v, int64_t def) {
      if (!v) return def;
      int64_t x = *v;
      if (x < 0) x += len;
      if (step > 0) return std::clamp<int64_t>(x, 0, len);
      return std::clamp<int64_t>(x, -1, len - 1);
    };
    // With len 5 and step 1, [-2:] becomes start 3 and stop 5. With step -1 and no bounds, start
    // is 4 and stop is -1, which walks from the last item to the first.
    return {clamp(parts[0], step > 0 ? 0 : len - 1), clamp(parts[1], step > 0 ? len : -1)};
  }

  // Slices a string by characters, copying their bytes: no value per
  // character, so a long text costs no more than its own size.
  static Value slice_string(const Value& obj, const std::optional<int64_t> (&parts)[3], int64_t step) {
    std::string_view s = obj.as_string();
    // starts holds one entry per character plus the end offset. For a five-character text whose
    // second character takes two bytes, starts is [0,1,3,4,5,6], len is 5, and [1:3] copies bytes
    // 1 to 3.
    std::vector<size_t> starts;  // byte offset of each character, then the end
    starts.reserve(s.size() + 1);
    for (size_t i = 0; i < s.size();) {
      starts.push_back(i);
      unicode::keeping_bytes::next(s, i);
    }
    starts.push_back(s.size());
    const auto len = static_cast<int64_t>(starts.size() - 1);
    auto [start, stop] = slice_bounds(parts, step, len);
    std::string out;
    auto take_char = [&](int64_t i) {
      const size_t at = starts[static_cast<size_t>(i)];
      out.append(s, at, starts[static_cast<size_t>(i) + 1] - at);
    };
    if (step > 0) {
      for (int64_t i = start; i < stop; i += step) take_char(i);
    } else {
      for (int64_t i = start; i > stop; i += step) take_char(i);
    }
    // The slice keeps the safe mark of the source string.
    return Value::from_string(std::move(out), obj.is_safe());
  }

  Value eval_slice(const Expr& e, const FramePtr& frame) {
    Value obj = eval(*e.args[0], frame);
    if (obj.is_undefined()) {
      if (options.undefined == UndefinedPolicy::Strict) fail(e.pos, FaultKind::UndefinedValue);
      return Value();
    }
    std::optional<int64_t> parts[3];
    for (int i = 0; i < 3; ++i) {
      if (!e.args[i + 1]) continue;
      Value v = eval(*e.args[i + 1], frame);
      if (v.is_none()) continue;
      auto n = v.to_i64();
      // Bounds must be integers or None; a float faults even when it is whole.
      if (!n || v.is_float()) fail(e.args[i + 1]->pos, FaultKind::InvalidOperation, "slice indices must be integers");
      parts[i] = *n;
    }
    int64_t step = parts[2].value_or(1);
    if (step == 0) fail(e.pos, FaultKind::InvalidOperation, "slice step cannot be zero");
    // The whole object is charged before slicing.
    charge_read(work_of(obj), e.pos);
    if (obj.is_string()) return slice_string(obj, parts, step);
    if (!obj.is_list()) fail(e.pos, FaultKind::InvalidOperation, "cannot slice " + std::string(obj.kind_name()));
    const std::vector<Value>& items = obj.as_list();
    auto [start, stop] = slice_bounds(parts, step, static_cast<int64_t>(items.size()));
    std::vector<Value> out;
    if (step > 0) {
      for (int64_t i = start; i < stop; i += step) out.push_back(items[static_cast<size_t>(i)]);
    } else {
      for (int64_t i = start; i > stop; i += step) out.push_back(items[static_cast<size_t>(i)]);
    }
    return Value::from_list(std::move(out));
  }
};

// Outside a render it does nothing.
void track_namespace(State& state, const Value& ns) {
  if (Renderer* r = Renderer::of(state)) r->namespaces.push_back(ns);
}

namespace {

// Turns a thrown fault into a returned one so it can pass back through the Object interface;
// std::bad_alloc still propagates.
Outcome<Value> MacroObject::call(State& state, const Args& args) {
  Renderer& r = *Renderer::of(state);
  try {
    return r.call_macro(*this, args);
  } catch (RenderFault& f) {
    return std::move(f.fault);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The State accessors that read the render, and the entry to a render

bool State::autoescape() const { return renderer_ ? renderer_->autoescape : true; }
// Empty when no render or no template is running.
std::string_view State::template_name() const {
  return renderer_ && renderer_->tmpl ? std::string_view(renderer_->tmpl->name) : std::string_view();
}

// Only the top level is counted: a list of three items costs 3*kItemBytes whatever the items hold.
// Numbers and other kinds cost nothing.
size_t work_of(const Value& v) {
  if (v.is_string()) return v.as_string().size();
  if (v.is_list()) return v.as_list().size() * ReadMeter::kItemBytes;
  if (v.is_map() || v.is_namespace()) return v.as_map().size() * ReadMeter::kItemBytes;
  return 0;
}

// Strings are weighted by kTextByteWeight per byte; other kinds cost as in work_of.
size_t text_work_of(const Value& v) {
  return v.is_string() ? v.as_string().size() * ReadMeter::kTextByteWeight : work_of(v);
}

// Argument names are not charged, only the values.
size_t work_of(const Args& args) {
  size_t work = 0;
  for (const Value& v : args.positional) work += work_of(v);
  for (const auto& [name, v] : args.keywords) work += work_of(v);
  return work;
}

// Lets builtins charge their own reading. Outside a render nothing is counted. A fault is
// returned, positioned at read_pos, the position of the last charge_read or metered lookup.
std::optional<Fault> spend_work(State& state, size_t bytes) {
  Renderer* r = Renderer::of(state);
  if (!r) return std::nullopt;
  try {
    r->meter.bytes(bytes);
  } catch (RenderFault& f) {
    return std::move(f.fault);
  }
  return std::nullopt;
}

ReadMeter& read_meter(State& state) {
  // Code called outside a render still gets a meter to count into; this one belongs to no render.
  static thread_local ReadMeter unowned;
  Renderer* r = Renderer::of(state);
  return r ? r->meter : unowned;
}

Outcome<std::string> run_template(const Environment& env, const Template& t, const Value& root, size_t* steps,
                                  const Checkpoint* checkpoint) {
  std::string out;
  // The hint is the output size of the previous successful render of this template, capped at the
  // output limit; relaxed order is enough for a size hint.
  out.reserve(std::min(t.output_size_hint.load(std::memory_order_relaxed), env.options().max_output_bytes));
  try {
    Renderer r(env, root);
    // Writes the step total back when the render ends, whether it finishes or faults, so a caller
    // can carry one budget across several renders.
    struct StepsWriteBack {
      Renderer& r;
      size_t* steps;
      ~StepsWriteBack() {
        if (steps) *steps = r.steps;
      }
    } write_back{r, steps};
    if (steps) r.steps = *steps;
    r.checkpoint = checkpoint;
    // The first checkpoint falls kCheckpointSteps after the steps carried in.
    r.next_checkpoint = r.steps + kCheckpointSteps;
    r.out = &out;
    // The template runs in a child of the bottom frame, so its top-level names stay apart from the
    // root variables.
    r.run_template(t, r.module_frame(r.root_frame()));
    // The hint is updated only after a successful render.
    t.output_size_hint.store(out.size(), std::memory_order_relaxed);
  } catch (RenderFault& f) {
    return std::move(f.fault);
  }
  return out;
}

}  // namespace zelvo::template_::engine
