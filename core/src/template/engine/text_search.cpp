// Two-way string matching. The needle is cut at a critical position: a
// place where the longest suffix that sorts last (under the byte order or
// its reverse) begins. Matching the right part left to right, and on success
// the left part right to left, lets every mismatch move the needle past all
// the bytes it compared, and every whole match move it by the needle's
// period, so no byte of the hay is compared more than twice.
#include "template/engine/text_search.hpp"

#include <algorithm>
#include <cstring>

namespace zelvo::template_::engine {

namespace {

struct MaximalSuffix {
  size_t start;   // where it begins in the needle
  size_t period;  // of the suffix
};

// The suffix of `x` that sorts last, under the byte order or (when
// `reversed`) its reverse, with its period. `x` is not empty.
MaximalSuffix maximal_suffix(std::string_view x, bool reversed) {
  size_t start = 0;      // the best suffix so far
  size_t candidate = 1;  // a later suffix compared with it
  size_t offset = 0;     // bytes of the two found equal
  size_t period = 1;
  while (candidate + offset < x.size()) {
    const auto a = static_cast<unsigned char>(x[candidate + offset]);
    const auto b = static_cast<unsigned char>(x[start + offset]);
    if (a == b) {
      if (offset + 1 == period) {
        candidate += period;
        offset = 0;
      } else {
        ++offset;
      }
    } else if (reversed ? a > b : a < b) {
      // The candidate sorts before the best: every suffix up to the byte
      // that differed does too, and the best's period grows to cover them.
      candidate += offset + 1;
      offset = 0;
      period = candidate - start;
    } else {
      start = candidate;
      candidate = start + 1;
      offset = 0;
      period = 1;
    }
  }
  return {start, period};
}

}  // namespace

TextFinder::TextFinder(std::string_view needle) : needle_(needle) {
  if (needle.size() < 2) return;
  const MaximalSuffix forward = maximal_suffix(needle, false);
  const MaximalSuffix backward = maximal_suffix(needle, true);
  const MaximalSuffix& critical = forward.start > backward.start ? forward : backward;
  split_ = critical.start;
  // The period of the right part is that of the whole needle when the left
  // part repeats at it; otherwise any shift past the longer part is safe.
  periodic_ = critical.period + split_ <= needle.size() &&
              std::memcmp(needle.data(), needle.data() + critical.period, split_) == 0;
  shift_ = periodic_ ? critical.period : std::max(split_, needle.size() - split_) + 1;
}

size_t TextFinder::find(std::string_view hay, size_t from, size_t* compared) const {
  const size_t m = needle_.size();
  if (from > hay.size() || hay.size() - from < m) return std::string_view::npos;
  if (m == 0) return from;
  const char* y = hay.data();
  const char* x = needle_.data();
  if (m == 1) {
    const void* hit = std::memchr(y + from, x[0], hay.size() - from);
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - y) : std::string_view::npos;
  }
  const size_t last = hay.size() - m;  // the last place the needle can start
  size_t at = from;
  size_t known = 0;  // leading bytes of the needle known to match at `at`
  size_t count = 0;  // bytes compared one at a time
  size_t found = std::string_view::npos;
  while (at <= last) {
    // With nothing known, skip straight to the next place where the first
    // byte of the right part matches (no place before it can match).
    if (known == 0 && y[at + split_] != x[split_]) {
      const void* hit = std::memchr(y + at + split_, x[split_], last - at + 1);
      if (!hit) break;
      at = static_cast<size_t>(static_cast<const char*>(hit) - y) - split_;
    }
    const size_t right_from = std::max(split_, known);
    size_t i = right_from;
    while (i < m && x[i] == y[at + i]) ++i;
    count += i - right_from + 1;
    if (i < m) {
      at += i - split_ + 1;
      known = 0;
      continue;
    }
    i = split_;
    while (i > known && x[i - 1] == y[at + i - 1]) --i;
    count += split_ - i;
    if (i <= known) {
      found = at;
      break;
    }
    at += shift_;
    known = periodic_ ? m - shift_ : 0;
  }
  if (compared) *compared += count;
  return found;
}

size_t find_text(std::string_view hay, std::string_view needle, size_t from, size_t* compared) {
  if (from > hay.size() || hay.size() - from < needle.size()) return std::string_view::npos;
  return TextFinder(needle).find(hay, from, compared);
}

}  // namespace zelvo::template_::engine
