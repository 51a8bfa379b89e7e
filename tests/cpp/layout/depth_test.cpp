#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>

#include "helpers.hpp"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kSanitizerStackFactor = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kSanitizerStackFactor = 4;
#else
constexpr size_t kSanitizerStackFactor = 1;
#endif
#else
constexpr size_t kSanitizerStackFactor = 1;
#endif

using namespace layout_test;

// Runs `body` on a thread with a stack of `stack_bytes`.
void on_thread(size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &body), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// `depth` elements of `style`, each holding the next, around one word.
std::vector<StyledNode> nested(const ComputedStyle& style, const char* tag, int depth) {
  std::vector<StyledNode> inner;
  inner.push_back(text("deep"));
  for (int i = 0; i < depth; ++i) {
    std::vector<StyledNode> outer;
    outer.push_back(el(tag, style, std::move(inner)));  // moved: a braced list would copy the subtree
    inner = std::move(outer);
  }
  return inner;
}

// Every formatting context stops with TooDeep when the thread's stack runs
// low, on a small stack as on a large one, instead of overflowing it. The
// trees are built and freed on this thread; only layout runs on the small one.
TEST(LayoutDepth, DeepNestingStopsBeforeTheStackEnds) {
  const struct {
    const char* tag;
    ComputedStyle style;
  } kinds[] = {
      {"div", {{"display", "block"}}},
      {"div", {{"display", "flex"}}},
      {"div", {{"display", "grid"}}},
      {"div", {{"display", "inline-block"}}},
      {"div", {{"display", "block"}, {"float", "left"}}},
      {"div", {{"display", "block"}, {"position", "absolute"}}},
      {"td", {{"display", "table-cell"}}},
      {"span", {{"display", "inline"}}},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.style.at("display"));
    const auto deep = nested(kind.style, kind.tag, 20000);
    for (size_t stack : {size_t{512} << 10, size_t{8} << 20}) {
      bool stopped = false;
      on_thread(stack, [&] {
        try {
          lay_out(deep);
        } catch (const zelvo::error::TooDeep&) {
          stopped = true;
        }
      });
      EXPECT_TRUE(stopped) << stack;
    }
    // A shallow tree of the same kind still lays out on the small stack
    // (four times larger under AddressSanitizer, whose frames are larger).
    const auto shallow = nested(kind.style, kind.tag, 20);
    on_thread(kSanitizerStackFactor * (size_t{512} << 10), [&] { EXPECT_NO_THROW(lay_out(shallow)) << kind.style.at("display"); });
  }
}

}  // namespace
