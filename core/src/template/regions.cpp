/*
 * Plain-text helpers. One lifts a single `t:` element out of a template source. The other
 * substitutes code for the empty and self-closing forms of a `t:` element in the lifted text. Both
 * scan with std::string_view::find and copy whatever they don't match unchanged.
 */
#include "template/regions.hpp"

namespace zelvo::template_::regions {

Taken take_region(std::string_view source, std::string_view name) {
  const std::string open = "<t:" + std::string(name);
  const std::string close = "</t:" + std::string(name) + ">";
  const size_t start = source.find(open);
  // If the opening text, the '>' after it or the closing tag is missing, the source comes back
  // whole with no region.
  if (start == std::string_view::npos) return {std::string(source), std::nullopt};
  const size_t open_end = source.find('>', start + open.size());
  if (open_end == std::string_view::npos) return {std::string(source), std::nullopt};
  const size_t close_at = source.find(close, open_end + 1);
  if (close_at == std::string_view::npos) return {std::string(source), std::nullopt};
  // For "a<t:h x>b</t:h>c" and name "h", rest is "ac" and region is "b".
  std::string rest(source.substr(0, start));
  rest += source.substr(close_at + close.size());
  return {std::move(rest), std::string(source.substr(open_end + 1, close_at - open_end - 1))};
}

std::string replace_code(std::string_view region, std::string_view name, std::string_view code) {
  // Empty element first.
  const std::string empty = "<t:" + std::string(name) + "></t:" + std::string(name) + ">";
  std::string first;
  for (size_t pos = 0;;) {
    const size_t at = region.find(empty, pos);
    if (at == std::string_view::npos) {
      first += region.substr(pos);
      break;
    }
    first += region.substr(pos, at - pos);
    first += code;
    pos = at + empty.size();
  }
  // Then self-closing forms; an element with separate tags stays as it is.
  const std::string open = "<t:" + std::string(name);
  const std::string_view text = first;
  std::string out;
  for (size_t pos = 0;;) {
    const size_t at = text.find(open, pos);
    if (at == std::string_view::npos) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, at - pos);
    const size_t gt = text.find('>', at);
    // A tag is replaced only when its first '>' directly follows '/'. Otherwise just "<t:NAME" is
    // copied and scanning resumes after it, so the rest of that tag is copied as ordinary text.
    if (gt != std::string_view::npos && gt > at && text[gt - 1] == '/') {
      out += code;
      pos = gt + 1;
    } else {
      out += open;
      pos = at + open.size();
    }
  }
  return out;
}

}  // namespace zelvo::template_::regions
