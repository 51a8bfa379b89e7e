/*
 * Builds embeddable font subsets and reads font facts with HarfBuzz. Each HarfBuzz handle is
 * wrapped in a unique_ptr with a matching deleter, so every early return frees it. make_subset
 * views the caller's bytes without copying and may swap in a face prepared once and shared through
 * a SubsetMemo. It then plans the subset, copies the result into a string and parses that copy
 * back to check it. font_facts opens the same kind of view and reads the CFF flag and the head
 * bounding box.
 */
#include "emit/subset.hpp"

#include <hb-subset.h>
#include <hb.h>

#include <memory>

namespace zelvo::emit::subset {

namespace {

struct BlobDeleter {
  void operator()(hb_blob_t* b) const { hb_blob_destroy(b); }
};
struct FaceDeleter {
  void operator()(hb_face_t* f) const { hb_face_destroy(f); }
};
struct InputDeleter {
  void operator()(hb_subset_input_t* i) const { hb_subset_input_destroy(i); }
};
struct PlanDeleter {
  void operator()(hb_subset_plan_t* p) const { hb_subset_plan_destroy(p); }
};
using Blob = std::unique_ptr<hb_blob_t, BlobDeleter>;
using Face = std::unique_ptr<hb_face_t, FaceDeleter>;

// A read-only view of `bytes`; the caller keeps them alive.
Blob view_blob(std::span<const uint8_t> bytes) {
  // HarfBuzz lengths are unsigned int. A span too large for that gives the empty blob, whose face
  // has no glyphs and no tables, so make_subset fails and font_facts returns its defaults.
  if (bytes.size() > 0x7FFFFFFF) return Blob(hb_blob_get_empty());
  return Blob(hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                             HB_MEMORY_MODE_READONLY, nullptr, nullptr));
}

bool has_table(hb_face_t* face, hb_tag_t tag) {
  // A missing table comes back as an empty blob, so length zero means absent.
  Blob table(hb_face_reference_table(face, tag));
  return hb_blob_get_length(table.get()) > 0;
}

// Big-endian: the bytes FF 38 give 0xFF38, read as -200.
int16_t read_i16(const char* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(p[0]) << 8 | static_cast<uint8_t>(p[1])));
}

// The face prepared for subsetting, from the memo, made on the memo's
// second use: preparing costs a few subsets and pays off only when the face
// is subset again. Null when there is none (yet).
std::shared_ptr<hb_face_t> prepared_face(hb_face_t* face, text::font::SubsetMemo* memo) {
  // Without a memo, the original face is always used.
  if (!memo) return nullptr;
  std::lock_guard lock(memo->mutex);
  // The count rises on every call under the lock. The first call prepares nothing; the second
  // call, and any later call while nothing is kept, prepares the face.
  if (++memo->subsets >= 2 && !memo->prepared) {
    std::shared_ptr<hb_face_t> prepared(hb_subset_preprocess(face), hb_face_destroy);
    // A preparation that failed (an empty face) is not kept; the next
    // subset tries again.
    if (prepared && hb_face_get_glyph_count(prepared.get()) == hb_face_get_glyph_count(face))
      memo->prepared = std::move(prepared);
  }
  // The returned copy keeps the prepared face alive after the lock is released.
  return std::static_pointer_cast<hb_face_t>(memo->prepared);
}

}  // namespace

std::optional<Subset> make_subset(std::span<const uint8_t> file, uint32_t index, std::span<const uint16_t> glyphs,
                                  text::font::SubsetMemo* memo) {
  Blob blob = view_blob(file);
  Face original(hb_face_create(blob.get(), index));
  // The preparation views the same bytes as `file`, which the memo's face keeps.
  const std::shared_ptr<hb_face_t> prepared = prepared_face(original.get(), memo);
  hb_face_t* face_ptr = prepared ? prepared.get() : original.get();
  const unsigned glyph_count = hb_face_get_glyph_count(face_ptr);
  // A file that did not parse, or was too large for view_blob, has no glyphs.
  if (glyph_count == 0) return std::nullopt;

  std::unique_ptr<hb_subset_input_t, InputDeleter> input(hb_subset_input_create_or_fail());
  if (!input) return std::nullopt;
  hb_set_t* wanted = hb_subset_input_glyph_set(input.get());
  // Glyph 0, .notdef, is always requested.
  hb_set_add(wanted, 0);
  for (uint16_t g : glyphs) {
    // Any requested id beyond the face fails the whole subset instead of dropping that one glyph.
    if (g >= glyph_count) return std::nullopt;
    hb_set_add(wanted, g);
  }
  hb_set_t* dropped = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (hb_tag_t tag : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F')})
    hb_set_add(dropped, tag);
  // Keeps the .notdef outline in the subset.
  hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_NOTDEF_OUTLINE);

  std::unique_ptr<hb_subset_plan_t, PlanDeleter> plan(hb_subset_plan_create_or_fail(face_ptr, input.get()));
  if (!plan) return std::nullopt;
  const hb_map_t* new_to_old = hb_subset_plan_new_to_old_glyph_mapping(plan.get());
  const unsigned subset_count = hb_map_get_population(new_to_old);
  // New ids must fit in uint16_t, so the subset can hold at most 65536 glyphs, with ids 0 to
  // 65535.
  if (subset_count == 0 || subset_count > 65536) return std::nullopt;

  Subset result;
  result.old_of_new.reserve(subset_count);
  // The new ids are read densely from 0. A gap, or an old id outside the face, fails the subset.
  for (unsigned n = 0; n < subset_count; ++n) {
    hb_codepoint_t old = hb_map_get(new_to_old, n);
    if (old == HB_MAP_VALUE_INVALID || old >= glyph_count) return std::nullopt;
    result.old_of_new.push_back(static_cast<uint16_t>(old));
  }
  // New glyph 0 must still be the original .notdef.
  if (result.old_of_new[0] != 0) return std::nullopt;
  // Every requested glyph must have a place in the subset.
  const hb_map_t* old_to_new = hb_subset_plan_old_to_new_glyph_mapping(plan.get());
  for (uint16_t g : glyphs)
    if (!hb_map_has(old_to_new, g)) return std::nullopt;

  Face out(hb_subset_plan_execute_or_fail(plan.get()));
  if (!out) return std::nullopt;
  Blob out_blob(hb_face_reference_blob(out.get()));
  unsigned length = 0;
  const char* data = hb_blob_get_data(out_blob.get(), &length);
  if (!data || length == 0) return std::nullopt;
  // Copies the bytes, so `out` and its blob may be freed on return while `program` stays valid.
  result.program.assign(data, length);

  // The result must parse back as a font with exactly the planned glyphs and
  // its outlines.
  Blob check_blob = view_blob({reinterpret_cast<const uint8_t*>(result.program.data()), result.program.size()});
  Face check(hb_face_create(check_blob.get(), 0));
  // Face 0 of the output must hold exactly the planned glyph count.
  if (hb_face_get_glyph_count(check.get()) != subset_count) return std::nullopt;
  if (!has_table(check.get(), HB_TAG('h', 'e', 'a', 'd'))) return std::nullopt;
  // Outlines must come from a CFF table, or from glyf together with its loca index.
  const bool outlines = has_table(check.get(), HB_TAG('C', 'F', 'F', ' ')) ||
                        (has_table(check.get(), HB_TAG('g', 'l', 'y', 'f')) &&
                         has_table(check.get(), HB_TAG('l', 'o', 'c', 'a')));
  if (!outlines) return std::nullopt;
  return result;
}

FontFacts font_facts(std::span<const uint8_t> file, uint32_t index) {
  FontFacts facts;
  Blob blob = view_blob(file);
  Face face(hb_face_create(blob.get(), index));
  facts.has_cff = has_table(face.get(), HB_TAG('C', 'F', 'F', ' '));
  Blob head(hb_face_reference_table(face.get(), HB_TAG('h', 'e', 'a', 'd')));
  unsigned length = 0;
  const char* data = hb_blob_get_data(head.get(), &length);
  // The head table's bounding box starts at byte 36. 44 bytes cover all four values; a shorter
  // table leaves bbox at zero.
  if (data && length >= 44)
    for (size_t k = 0; k < 4; ++k) facts.bbox[k] = read_i16(data + 36 + 2 * k);
  return facts;
}

}  // namespace zelvo::emit::subset
