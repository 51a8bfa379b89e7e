/*
 * Builds a template program and renders it. compile makes an engine environment from the compile
 * options, registers the filters and functions, and adds each partial. It then cuts the running
 * header out of the source and the running footer out of what remains, rewrites their page codes,
 * and adds header, footer and main template in that order. Every source goes through the
 * switch-tag rewrite before the engine parses it, and any engine fault becomes a CompileError
 * through code_of. render sets the caller's clock for one render of a finished program.
 */
#include "template/compile.hpp"

#include <algorithm>
#include <utility>

#include "template/filters.hpp"
#include "template/functions.hpp"
#include "template/regions.hpp"
#include "template/switch.hpp"

namespace zelvo::template_ {

namespace {

constexpr uint32_t kDefaultNesting = 64;
constexpr uint32_t kMaxNesting = 500;

// All four unknown-name kinds share one system code; any kind not listed here falls to Render.
error::ErrorCode code_of(engine::FaultKind kind) {
  using engine::FaultKind;
  switch (kind) {
    case FaultKind::Syntax: return error::ErrorCode::TemplateSyntax;
    case FaultKind::UnknownFilter:
    case FaultKind::UnknownTest:
    case FaultKind::UnknownFunction:
    case FaultKind::UnknownMethod: return error::ErrorCode::UnknownFilter;
    case FaultKind::UndefinedValue: return error::ErrorCode::UndefinedValue;
    case FaultKind::RecursionLimit: return error::ErrorCode::IncludeDepthExceeded;
    default: return error::ErrorCode::Render;
  }
}

engine::Options engine_options(const options::CompileOptions& options) {
  engine::Options out;
  // A missing_policy of 0 makes undefined values fail the render; any other value lets them
  // through.
  out.undefined = options.missing_policy == 0 ? engine::UndefinedPolicy::Strict : engine::UndefinedPolicy::Lenient;
  out.trim_blocks = true;
  out.lstrip_blocks = true;
  out.keep_trailing_newline = false;
  out.autoescape = nullptr;  // every template escapes, whatever its name
  // A depth of 0 picks 64; larger requests are capped, so 1000 becomes 500 while 20 stays 20.
  out.nesting_limit = options.max_include_depth == 0 ? kDefaultNesting
                                                     : std::min(options.max_include_depth, kMaxNesting);
  return out;
}

// Rewrites the switch tags of `source` and adds the result under `name`.
std::optional<error::CompileError> add_source(engine::Environment& env, std::string name, std::string_view source) {
  // Switch tags are rewritten first, so the engine only ever parses the rewritten text; a rewrite
  // failure is already a CompileError and is returned as it is.
  auto rewritten = switch_::desugar(source);
  if (!rewritten) return std::move(rewritten).error();
  if (auto fault = env.add_template(std::move(name), rewritten.value())) return map_compile_err(*fault);
  return std::nullopt;
}

// The page-count element first, so the page-number pass never sees it.
std::optional<std::string> with_page_codes(std::optional<std::string> region) {
  if (!region) return region;
  std::string text = regions::replace_code(*region, "pages", "{{ page.total }}");
  return regions::replace_code(text, "page", "{{ page.number }}");
}

}  // namespace

error::CompileError map_compile_err(const engine::Fault& fault) {
  // The column is always 0; only the line and byte offset come from the fault.
  return error::CompileError{fault.message(), error::Span{fault.line, 0, fault.byte_offset},
                             code_of(fault.kind)};
}

error::CompileError map_render_err(const engine::Fault& fault) { return map_compile_err(fault); }

error::Result<bool> add_region(engine::Environment& env, std::string_view name,
                               const std::optional<std::string>& region) {
  if (!region) return false;
  if (auto fault = add_source(env, std::string(name), *region)) return std::move(*fault);
  return true;
}

error::Result<Compiled> compile(std::string_view source, const options::CompileOptions& options) {
  engine::Environment env(engine_options(options));
  filters::register_filters(env);
  filters::register_functions(env);

  // Partials are added before the main template, and the first one that fails ends the compile.
  for (const auto& [name, partial] : options.partials)
    if (auto fault = add_source(env, name, partial)) return std::move(*fault);

  regions::Taken header = regions::take_region(source, "running-header");
  // The footer is searched for in what is left once the header is cut out, and the main template
  // is what remains after both are cut.
  regions::Taken footer = regions::take_region(header.rest, "running-footer");
  const std::optional<std::string> header_text = with_page_codes(std::move(header.region));
  const std::optional<std::string> footer_text = with_page_codes(std::move(footer.region));

  auto has_header = add_region(env, kHeaderTemplate, header_text);
  if (!has_header) return std::move(has_header).error();
  auto has_footer = add_region(env, kFooterTemplate, footer_text);
  if (!has_footer) return std::move(has_footer).error();

  if (auto fault = add_source(env, std::string(kMainTemplate), footer.rest)) return std::move(*fault);

  return Compiled{Program{std::move(env), has_header.value(), has_footer.value()}, error::Diagnostics{}};
}

error::Result<std::string> render(const Program& program, std::string_view name, const engine::Value& context,
                                  std::optional<int64_t> now, size_t* steps, const engine::Checkpoint* checkpoint) {
  engine::Outcome<std::string> html = [&] {
    // The guard lives only inside the lambda, so the thread's clock is back to normal before a
    // fault is mapped or the result is returned.
    functions::NowGuard guard(now);
    return program.env.render(name, context, steps, checkpoint);
  }();
  if (!html) return map_render_err(html.fault());
  return std::move(html).value();
}

}  // namespace zelvo::template_
