#include "text/registry.hpp"

#include <array>
#include <limits>
#include <string>

#include "text/bundled.hpp"
#include "unicode.hpp"

namespace zelvo::text::registry {

namespace {

struct GenericFamily {
  std::string_view name;
  std::string_view first;
  std::string_view second;
};

constexpr std::array<GenericFamily, 3> kGenericFamilies{{
    {"sans-serif", "Inter", "Roboto"},
    {"serif", "Liberation Serif", "PT Serif"},
    {"monospace", "Fira Code", "IBM Plex Mono"},
}};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}


uint32_t score(const font::FontFace& face, uint16_t weight, bool italic) {
  const uint32_t weight_distance = face.weight > weight ? face.weight - weight : weight - face.weight;
  return weight_distance + (face.italic != italic ? 1000u : 0u);
}

// Visits the user faces, then the built-in ones, in list order.
template <typename Visit>
void for_each_face(const FontRegistry& registry, Visit&& visit) {
  for (const font::FontFace& face : registry.user) visit(face);
  for (const font::FontFace& face : registry.builtin) visit(face);
}

// The best-scored face that passes `accept`, the first met among equals.
template <typename Accept>
const font::FontFace* best_face(const FontRegistry& registry, uint16_t weight, bool italic, Accept&& accept) {
  const font::FontFace* best = nullptr;
  uint32_t best_score = std::numeric_limits<uint32_t>::max();
  for_each_face(registry, [&](const font::FontFace& face) {
    if (!accept(face)) return;
    const uint32_t s = score(face, weight, italic);
    if (best == nullptr || s < best_score) {
      best = &face;
      best_score = s;
    }
  });
  return best;
}

// Walks the expanded names of `families` in order; the first name for which
// some face passes `accept` gives the best-scored such face.
template <typename Accept>
const font::FontFace* first_matching_name(const FontRegistry& registry, std::span<const std::string> families,
                                          uint16_t weight, bool italic, Accept&& accept) {
  for (const std::string& family : families) {
    for (const std::string& name : expand_family(family)) {
      // A face answers to a name when its family equals the name without its
      // surrounding white space, ignoring the case of ASCII letters only.
      const std::string_view wanted = unicode::trim(name);
      const font::FontFace* face = best_face(registry, weight, italic, [&](const font::FontFace& candidate) {
        return equals_ignoring_ascii_case(candidate.name, wanted) && accept(candidate);
      });
      if (face != nullptr) return face;
    }
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> expand_family(std::string_view family) {
  const std::string_view trimmed = unicode::trim(family);
  for (const GenericFamily& generic : kGenericFamilies) {
    if (equals_ignoring_ascii_case(trimmed, generic.name)) {
      return {std::string(family), std::string(generic.first), std::string(generic.second)};
    }
  }
  return {std::string(family)};
}

FontRegistry FontRegistry::new_() {
  FontRegistry registry;
  registry.builtin = bundled::bundled_faces();
  return registry;
}

FontRegistry FontRegistry::load(std::span<const std::span<const uint8_t>> files) {
  FontRegistry registry = new_();
  for (size_t i = 0; i < files.size(); ++i) {
    // A file that is not a font is skipped; its position is not reused.
    if (auto face = font::FontFace::from_bytes("font" + std::to_string(i), files[i], 400, false)) {
      registry.user.push_back(std::move(*face));
    }
  }
  return registry;
}

FontRegistry FontRegistry::load(const std::vector<std::vector<uint8_t>>& files) {
  const std::vector<std::span<const uint8_t>> views(files.begin(), files.end());
  return load(std::span<const std::span<const uint8_t>>(views));
}

const font::FontFace* FontRegistry::select(std::span<const std::string> families, uint16_t weight,
                                           bool italic) const {
  if (const font::FontFace* face = first_matching_name(*this, families, weight, italic,
                                                       [](const font::FontFace&) { return true; })) {
    return face;
  }
  // No name matched: the family of the first face (the first caller face,
  // else Inter) stands in, and within it weight and style still choose, so
  // bold or italic text stays bold or italic where that family allows.
  const font::FontFace* first = !user.empty() ? &user.front() : !builtin.empty() ? &builtin.front() : nullptr;
  if (first == nullptr) return nullptr;
  const std::string& family = first->name;
  return best_face(*this, weight, italic, [&](const font::FontFace& face) { return face.name == family; });
}

const font::FontFace* FontRegistry::resolve_glyph(std::span<const std::string> families, uint16_t weight,
                                                  bool italic, char32_t character) const {
  const auto has_glyph = [character](const font::FontFace& face) { return face.glyph_index(character).has_value(); };
  if (const font::FontFace* face = first_matching_name(*this, families, weight, italic, has_glyph)) return face;
  const font::FontFace* found = nullptr;
  for_each_face(*this, [&](const font::FontFace& face) {
    if (found == nullptr && has_glyph(face)) found = &face;
  });
  return found;
}

}  // namespace zelvo::text::registry
