#include "a11y/window_match.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvik {
namespace {

Window window(const char* title, std::int64_t width, std::int64_t height) {
  Window w;
  w.title = title;
  w.area = {0, 0, width, height};
  return w;
}

FrameInfo frame(const char* title, std::int32_t width, std::int32_t height, bool showing = true) {
  return {title, {0, 0, width, height}, showing};
}

TEST(MatchFrames, TellsAProcesssWindowsApartByTitleThenSize) {
  using Match = std::vector<std::optional<std::size_t>>;
  struct Case {
    const char* name;
    std::vector<Window> windows;
    std::vector<FrameInfo> frames;
    Match expected;
  };
  const Case cases[] = {
      {"one window, one frame, nothing alike", {window("Editor", 600, 400)},
       {frame("untitled", 10, 10)}, {0}},
      {"by title", {window("A", 600, 400), window("B", 600, 400)},
       {frame("B", 600, 400), frame("A", 600, 400)}, {1, 0}},
      {"by size when titles differ", {window("x", 600, 400), window("y", 300, 200)},
       {frame("p", 300, 200), frame("q", 600, 400)}, {1, 0}},
      {"size with decoration margins", {window("x", 600, 400), window("y", 300, 200)},
       {frame("p", 352, 252), frame("q", 600, 400)}, {1, 0}},
      {"a titled frame is not taken by an earlier window matching its size",
       {window("first", 600, 400), window("second", 600, 400)},
       {frame("second", 600, 400), frame("other", 600, 400)}, {1, 0}},
      {"a showing frame preferred among equals", {window("x", 600, 400), window("z", 10, 10)},
       {frame("x", 600, 400, false), frame("x", 600, 400, true)}, {1, std::nullopt}},
      {"a hidden dialog's frame left alone", {window("Main", 800, 600)},
       {frame("Main", 800, 600), frame("Preferences", 400, 300, false)}, {0}},
      {"no frame fits", {window("x", 600, 400), window("y", 300, 200)},
       {frame("p", 1000, 1000)}, {std::nullopt, std::nullopt}},
      {"no frames at all", {window("x", 600, 400)}, {}, {std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(match_frames(c.windows, c.frames), c.expected);
  }
}

}  // namespace
}  // namespace tarvik
