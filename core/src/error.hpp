#pragma once
// Diagnostic records shared by every stage: the one fatal fault of a compile
// or render, and the non-fatal lints collected on the way.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zelvo::error {

enum class ErrorCode : uint8_t {
  TemplateSyntax = 0,
  UnknownFilter = 1,
  UndefinedValue = 2,
  IncludeDepthExceeded = 3,
  UnknownElement = 4,
  Render = 5,
};

enum class LintCode : uint8_t {
  UnsupportedCss = 0,
  NonScalarInterpolation = 1,
  RawOutput = 2,
  RegionOverflow = 3,
  NotdefGlyph = 4,
  FootnoteConvergence = 5,
};

// The stable code names callers match on.
std::string_view name(ErrorCode code);
std::string_view name(LintCode code);

struct Span {
  uint32_t line = 0;         // 1-based line in the compiled template text, 0 when absent
  uint32_t col = 0;          // always 0
  uint32_t byte_offset = 0;  // start of the source range, 0 when absent
  bool operator==(const Span&) const = default;
};

struct CompileError {
  std::string message;
  Span span;
  ErrorCode code = ErrorCode::Render;
};

struct Lint {
  std::string message;
  Span span;
  LintCode code = LintCode::UnsupportedCss;
};

// The lints of one compile or render, in the order raised.
class Diagnostics {
 public:
  void push(Lint lint) { lints_.push_back(std::move(lint)); }
  const std::vector<Lint>& lints() const { return lints_; }
  size_t size() const { return lints_.size(); }
  bool empty() const { return lints_.empty(); }

 private:
  std::vector<Lint> lints_;
};

// A value or the one fault that ended the operation.
template <typename T, typename E = CompileError>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E err) : v_(std::in_place_index<1>, std::move(err)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Thrown by panic(): a broken internal invariant. The binding turns it into
// its panic exception; it never stands for bad input.
struct Panic {
  std::string message;
};

[[noreturn]] void panic(std::string message);

// Thrown by a stage whose recursion over the document's nesting would run
// out of the thread's stack; the render driver reports it as a Render fault.
struct TooDeep {};

// The message of that fault.
inline constexpr const char* kTooDeepMessage = "document nested too deeply for the thread's stack";

// Thrown by a stage when the document passes one of its size caps; the render
// driver reports the message as a Render fault.
struct TooLarge {
  const char* message;
};

// Thrown by a stage that asked its caller whether to stop and was told to;
// the render driver reports it as its interrupt fault.
struct Interrupted {};

}  // namespace zelvo::error
