// Escaping, the per-render State and the Environment: setup, lookups and
// the entry to a render.
#include "template/engine/engine.hpp"

#include "template/engine/ast.hpp"
#include "template/engine/builtin_support.hpp"
#include "template/engine/builtins.hpp"
#include "template/engine/render.hpp"

namespace zelvo::template_::engine {

// Appends to `out` without clearing it. `run` marks the start of the unchanged bytes not yet
// copied, which go out in one append before each entity; for "a<b" it appends "a", then "&lt;",
// then "b" after the loop.
void escape_html(std::string_view text, std::string& out) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* rep = nullptr;
    switch (text[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&quot;"; break;
      case '\'': rep = "&#x27;"; break;
      case '/': rep = "&#x2f;"; break;
      default: continue;
    }
    out.append(text.data() + run, i - run);
    out += rep;
    run = i + 1;
  }
  // The tail after the last special character, or the whole text when there is none.
  out.append(text.data() + run, text.size() - run);
}

// Goes through text_of with this State, so the display is cut off at max_value_bytes.
Outcome<std::string> State::display(const Value& v) { return text_of(v, *this); }

UndefinedPolicy State::undefined_policy() const { return env_->options().undefined; }

Outcome<Value> State::call(const Value& callee, const Args& args) {
  if (!callee.is_callable() || !callee.as_object().is_callable())
    return Fault::make(FaultKind::InvalidOperation, std::string(callee.kind_name()) + " is not callable");
  return callee.as_object().call(*this, args);
}

// The name is looked up first, so an unknown filter fails before anything else. Strict mode
// rejects undefined input except for "default" and "d", which exist to replace it. The input text
// and arguments are charged before the filter runs and the result after it succeeds; a failing
// filter's fault is returned without that second charge.
Outcome<Value> State::apply_filter(std::string_view name, const Value& input, const Args& args) {
  const Filter* f = env_->find_filter(name);
  if (!f) return Fault::make(FaultKind::UnknownFilter, std::string(name));
  if (input.is_undefined() && undefined_policy() == UndefinedPolicy::Strict && name != "default" && name != "d")
    return Fault::make(FaultKind::UndefinedValue);
  if (auto spent = spend_work(*this, text_work_of(input) + work_of(args))) return std::move(*spent);
  auto result = (*f)(*this, input, args);
  if (result.ok())
    if (auto spent = spend_work(*this, work_of(result.value()))) return std::move(*spent);
  return result;
}

// Only the arguments are charged here; tests that read the value's text charge it themselves.
Outcome<bool> State::apply_test(std::string_view name, const Value& input, const Args& args) {
  const Test* t = env_->find_test(name);
  if (!t) return Fault::make(FaultKind::UnknownTest, std::string(name));
  if (auto spent = spend_work(*this, work_of(args))) return std::move(*spent);
  return (*t)(*this, input, args);
}



// A nesting limit of 0 is raised to 1, and the builtins are registered here, so anything
// registered later under the same name replaces them.
Environment::Environment(Options options) : options_(std::move(options)) {
  if (options_.nesting_limit == 0) options_.nesting_limit = 1;
  register_builtins(*this);
}
Environment::Environment(const Environment&) = default;
Environment::Environment(Environment&&) noexcept = default;
Environment& Environment::operator=(const Environment&) = default;
Environment& Environment::operator=(Environment&&) noexcept = default;
Environment::~Environment() = default;

// A parse fault leaves any template already stored under `name` in place; a successful parse
// replaces it.
std::optional<Fault> Environment::add_template(std::string name, std::string_view source) {
  auto parsed = parse_template(name, source, options_);
  if (!parsed.ok()) return std::move(parsed.fault());
  templates_.insert_or_assign(std::move(name), std::move(parsed.value()));
  return std::nullopt;
}

bool Environment::has_template(std::string_view name) const { return templates_.find(name) != templates_.end(); }

void Environment::register_filter(std::string name, Filter filter) {
  filters_.insert_or_assign(std::move(name), std::move(filter));
}
void Environment::register_test(std::string name, Test test) {
  tests_.insert_or_assign(std::move(name), std::move(test));
}
void Environment::register_function(std::string name, Function function) {
  functions_.insert_or_assign(std::move(name), std::move(function));
}

const Filter* Environment::find_filter(std::string_view name) const {
  auto it = filters_.find(name);
  return it == filters_.end() ? nullptr : &it->second;
}
const Test* Environment::find_test(std::string_view name) const {
  auto it = tests_.find(name);
  return it == tests_.end() ? nullptr : &it->second;
}
const Function* Environment::find_function(std::string_view name) const {
  auto it = functions_.find(name);
  return it == functions_.end() ? nullptr : &it->second;
}
std::shared_ptr<const Template> Environment::find_template(std::string_view name) const {
  auto it = templates_.find(name);
  return it == templates_.end() ? nullptr : it->second;
}

// A missing template fails with TemplateNotFound carrying its name; `steps` and `checkpoint` pass
// unchanged to run_template.
Outcome<std::string> Environment::render(std::string_view name, const Value& root, size_t* steps,
                                         const Checkpoint* checkpoint) const {
  auto t = find_template(name);
  if (!t) return Fault::make(FaultKind::TemplateNotFound, std::string(name));
  return run_template(*this, *t, root, steps, checkpoint);
}

}  // namespace zelvo::template_::engine
