#pragma once
// Finding text within text in time linear in both lengths, whatever bytes
// they hold: a needle of a million "a"s followed by a "b" costs no more to
// look for in two million "a"s than any other needle in any other text of
// those lengths, so the template budget can charge a search by the bytes it
// reads. Bytes are compared as they are (no decoding), with no memory beyond
// the finder itself.
#include <cstddef>
#include <string_view>

namespace zelvo::template_::engine {

// A needle prepared once for any number of searches (split and replace look
// for the same needle again and again).
class TextFinder {
 public:
  explicit TextFinder(std::string_view needle);

  // Where the needle first starts in `hay` at or after `from`, or npos. An
  // empty needle is found at `from` itself (when `from` is within `hay`).
  // `compared`, when given, grows by the bytes compared one at a time (at
  // most twice the bytes searched); bytes skipped to the next place worth
  // trying are not counted.
  size_t find(std::string_view hay, size_t from = 0, size_t* compared = nullptr) const;

 private:
  std::string_view needle_;
  // The needle is matched from `split_` to its end first, then from there
  // back to its start; a whole match moves on by `shift_`.
  size_t split_ = 0;
  size_t shift_ = 1;
  // The part before `split_` repeats at `shift_` (the needle's period): a
  // whole match leaves the part already matched known for the next place.
  bool periodic_ = false;
};

// One search: TextFinder(needle).find(hay, from, compared), with nothing
// prepared when the needle cannot fit.
size_t find_text(std::string_view hay, std::string_view needle, size_t from = 0, size_t* compared = nullptr);

}  // namespace zelvo::template_::engine
