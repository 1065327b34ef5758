// Damage-limited frames against full redraws: random key sequences on grids, lenses, hints and
// mouse mode, at several sizes and scales, each frame drawn only where it differs from the one
// its buffer holds and then compared byte for byte with the same state drawn whole.
#include "render/damage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "mode/hint_level.h"
#include "mode/labels.h"
#include "render/frame.h"
#include "render_support.h"

namespace tarvik {
namespace {

using testing::configured;
using testing::embedded_text;
using testing::one_output;

// What a frame may get wrong on purpose, to see the comparison notice.
enum class Fault { None, SkipOneRectangle };

// How far a drawn frame is from the truth: pixels that differ from the full redraw, and
// pixels that changed since the last shown frame outside the damage sent with it.
struct Check {
  std::uint64_t wrong_pixels = 0;
  std::uint64_t unreported_changes = 0;
  std::uint64_t damaged_area = 0;  // sent to the display
  std::uint64_t changed_pixels = 0;
};

// The app's side of drawing, on two buffers per output used in turn like the display's.
class Screen {
 public:
  Screen(TextRenderer& text, Fault fault) : text_(text), fault_(fault) {}

  Check draw(const FrameInput& input) {
    Check check;
    const FramePlan plan = plan_frames(input);
    for (const PlannedFrame& frame : plan.frames) {
      const std::string& name = frame.output->name;
      Buffers& buffers = outputs_[name];
      Buffer& buffer = buffers.slots[buffers.next];
      buffers.next = 1 - buffers.next;
      const std::size_t bytes = std::size_t{frame.width} * frame.height * 4;
      if (buffer.pixels.size() != bytes) {
        // New memory holds anything at all.
        buffer.pixels.assign(bytes, 0);
        for (std::size_t i = 0; i < bytes; ++i) buffer.pixels[i] = static_cast<std::uint8_t>(i * 131 + 7);
        buffer.tag = 0;
      }
      const Scene scene = record_frame(text_, input, plan, frame);
      const DamageRegion needed =
          history_.damage(name, buffer.tag, scene.items(), frame.width, frame.height, 1);
      DamageRegion redraw = needed;
      if (fault_ == Fault::SkipOneRectangle && !redraw.is_whole() && !redraw.empty()) {
        std::vector<PixelBox> rects = redraw.rects();
        rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(rects.size() / 2));
        redraw = DamageRegion::of(rects, frame.width, frame.height);
      }
      auto canvas = Canvas::wrap(buffer.pixels, frame.width, frame.height,
                                 Canvas::Start::Undefined);
      if (!canvas) throw std::runtime_error("cannot wrap the buffer");
      draw_scene(scene, *canvas, redraw);
      canvas->mark_dirty();
      std::span<const std::uint8_t> drawn = canvas->pixels();
      const FrameHistory::Kept kept = history_.keep(name, buffer.tag, needed,
                                                    history_.shown(name), scene.items(),
                                                    frame.width, frame.height, 1);
      const DamageRegion& shown = kept.since_shown;

      auto whole = Canvas::create(frame.width, frame.height, Canvas::Start::Undefined);
      if (!whole) throw std::runtime_error("cannot create a canvas");
      draw_frame(text_, input, plan, frame, *whole);
      const std::span<const std::uint8_t> truth = whole->pixels();
      const std::vector<std::uint8_t>* before = buffers.shown;
      for (std::size_t p = 0; p < bytes; p += 4) {
        if (std::memcmp(drawn.data() + p, truth.data() + p, 4) != 0) {
          ++check.wrong_pixels;
        }
        if (before != nullptr && before->size() == bytes &&
            std::memcmp(before->data() + p, truth.data() + p, 4) != 0) {
          ++check.changed_pixels;
          const auto x = static_cast<std::int64_t>(p / 4 % frame.width);
          const auto y = static_cast<std::int64_t>(p / 4 / frame.width);
          if (shown.overlap(PixelBox{x, y, x + 1, y + 1}) == DamageRegion::Overlap::None) {
            ++check.unreported_changes;
          }
        }
      }
      check.damaged_area += shown.area();
      buffer.tag = kept.tag;
      history_.shown(name, buffer.tag);
      buffers.shown = &buffer.pixels;
    }
    return check;
  }

 private:
  struct Buffer {
    std::vector<std::uint8_t> pixels;
    std::uint64_t tag = 0;
  };
  struct Buffers {
    Buffer slots[2];
    int next = 0;
    const std::vector<std::uint8_t>* shown = nullptr;
  };
  TextRenderer& text_;
  Fault fault_;
  FrameHistory history_;
  std::map<std::string, Buffers> outputs_;
};

HeldCapture striped_capture(std::uint32_t width, std::uint32_t height) {
  HeldCapture capture;
  capture.width = capture.logical_width = width;
  capture.height = capture.logical_height = height;
  capture.pixels.resize(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = capture.pixels.data() + (std::size_t{y} * width + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 7);
      p[1] = static_cast<std::uint8_t>(y * 5);
      p[2] = static_cast<std::uint8_t>((x ^ y) * 3);
      p[3] = 255;
    }
  }
  return capture;
}

enum class Look { Default, Panel, Hidden, Kept };

Config config_of(Look look) {
  Config config;
  config.grid.root_min_tile_width = 60;
  config.grid.root_min_tile_height = 40;
  config.grid.refinement_zoom = 2;
  switch (look) {
    case Look::Default: break;
    case Look::Panel: config.ui.show_action_hints = true; break;
    case Look::Hidden: config.grid.unmatched = UnmatchedStyle::Hide; break;
    case Look::Kept: config.grid.unmatched = UnmatchedStyle::Keep; break;
  }
  return config;
}

// A random key sequence in grid or hints mode, checking every frame.
class KeySequence {
 public:
  KeySequence(std::uint32_t seed, std::uint32_t width, std::uint32_t height, double scale,
              Look look, bool hints, Fault fault)
      : random_(seed), config_(config_of(look)), screen_(text_, fault) {
    outputs_ = one_output("DP-1", static_cast<std::int32_t>(width),
                          static_cast<std::int32_t>(height));
    overlays_ = configured(outputs_);
    overlays_[0].scale = scale;
    capture_ = striped_capture(width, height);
    const GridRegion region{"DP-1", 0, 0, width, height};
    if (hints) {
      std::vector<Rect> controls;
      for (std::uint32_t i = 0; i < 40; ++i) {
        controls.push_back(Rect{10 + i % 8 * (width / 9), 10 + i / 8 * (height / 6), 50, 20});
      }
      session_ = *start_hint_session(region, layout_hints(region, controls, 4096, 3).level,
                                     config_, GridAction::Choose, false);
    } else {
      session_ = *start_grid_session(std::span(&region, 1), config_, GridOptions{}, true);
    }
  }

  // Runs `keys` keys; the checks of every frame after the first.
  std::vector<Check> run(int keys) {
    std::vector<Check> checks;
    draw();
    for (int k = 0; k < keys; ++k) {
      if (!press()) continue;
      checks.push_back(draw());
      // The lens opening: a few animation steps, each a frame.
      if (opening_) {
        for (float t : {0.2f, 0.55f, 0.9f}) {
          LensView step = *opening_;
          step.lens.x += static_cast<std::uint32_t>((1 - t) * step.lens.width / 4);
          step.lens.width -= static_cast<std::uint32_t>((1 - t) * step.lens.width / 2);
          animation_ = AnimationFrame{step, t, false};
          checks.push_back(draw());
        }
        animation_.reset();
        opening_.reset();
        checks.push_back(draw());
      }
    }
    return checks;
  }

 private:
  Check draw() {
    FrameInput input{.config = config_, .outputs = outputs_, .overlays = overlays_,
                     .session = &session_};
    input.animation = animation_;
    if (current_view(session_)) {
      input.capture = &capture_;
      input.capture_output = "DP-1";
    }
    return screen_.draw(input);
  }

  // One random key; false when it changed nothing.
  bool press() {
    const GridLevel& level = current_level(session_);
    std::vector<const GridCell*> matching;
    for (const GridCell& cell : level.cells) {
      if (label_matches(cell.label, session_.typed)) matching.push_back(&cell);
    }
    const int choice = std::uniform_int_distribution<int>(0, 9)(random_);
    if (session_.selected) {
      if (choice < 4 && !showing_hints(session_) && can_descend(session_)) {
        if (!descend(session_)) return false;
        if (const auto& view = current_view(session_)) opening_ = *view;
        return true;
      }
      if (choice < 6) {
        // A scale change: the output's frames are drawn afresh at the new density.
        overlays_[0].scale = overlays_[0].scale == 1.0 ? 1.5 : 1.0;
        return true;
      }
      go_back(session_);
      return true;
    }
    if (choice < 3 || matching.empty()) {
      go_back(session_);
      return true;
    }
    const GridCell& cell = *matching[std::uniform_int_distribution<std::size_t>(
        0, matching.size() - 1)(random_)];
    const std::size_t typed = session_.typed.size();
    // Narrow by one letter, or type the rest of a label (select).
    const std::size_t letters = choice < 7 ? 1 : cell.label.size() - typed;
    for (std::size_t i = 0; i < letters; ++i) {
      type_label_letter(session_, cell.label.substr(typed + i, 1));
    }
    return true;
  }

  std::mt19937 random_;
  Config config_;
  TextRenderer text_ = embedded_text();
  Screen screen_;
  std::vector<OutputRecord> outputs_;
  std::vector<Overlay> overlays_;
  HeldCapture capture_;
  GridSession session_;
  std::optional<LensView> opening_;
  std::optional<AnimationFrame> animation_;
};

struct Layout {
  const char* what;
  std::uint32_t width, height;
  double scale;
  Look look;
  bool hints;
};

const Layout kLayouts[] = {
    {"default look, scale 1", 640, 400, 1.0, Look::Default, false},
    {"hint panel, scale 2", 480, 300, 2.0, Look::Panel, false},
    {"unmatched hidden, scale 1.25", 500, 320, 1.25, Look::Hidden, false},
    {"unmatched kept, odd size", 611, 389, 1.0, Look::Kept, false},
    {"labels on controls, scale 1", 720, 480, 1.0, Look::Panel, true},
    {"labels on controls, scale 1.5", 600, 360, 1.5, Look::Default, true},
};

TEST(DamagedFrames, EqualAFullRedrawAfterEveryKey) {
  for (const Layout& layout : kLayouts) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
      KeySequence keys(seed, layout.width, layout.height, layout.scale, layout.look,
                       layout.hints, Fault::None);
      const std::vector<Check> checks = keys.run(14);
      ASSERT_FALSE(checks.empty());
      for (std::size_t i = 0; i < checks.size(); ++i) {
        EXPECT_EQ(checks[i].wrong_pixels, 0u) << layout.what << ", seed " << seed << ", frame " << i;
        EXPECT_EQ(checks[i].unreported_changes, 0u)
            << layout.what << ", seed " << seed << ", frame " << i;
      }
    }
  }
}

// Mouse mode: the pointer's ring moves, the lock state changes the hints, the scroll variant
// swaps the badge, at scale 1 and 2.
TEST(DamagedFrames, MouseFramesEqualAFullRedraw) {
  for (double scale : {1.0, 2.0}) {
    Config config;
    config.ui.show_action_hints = true;
    TextRenderer text = embedded_text();
    const auto outputs = one_output("DP-1", 640, 400);
    auto overlays = configured(outputs);
    overlays[0].scale = scale;
    Screen screen(text, Fault::None);
    std::mt19937 random(7);
    MouseFrameState mouse;
    FrameInput input{.config = config, .outputs = outputs, .overlays = overlays,
                     .focused_output = "DP-1"};
    for (int step = 0; step < 16; ++step) {
      switch (std::uniform_int_distribution<int>(0, 3)(random)) {
        case 0: mouse.scroll = !mouse.scroll; break;
        case 1: mouse.lock.armed = !mouse.lock.armed; break;
        case 2:
          mouse.lock.locked = mouse.lock.locked ? std::nullopt
                                                : std::optional(PointerButton::Left);
          break;
        default: break;
      }
      input.pointer_target = GridPoint{"DP-1", std::uniform_int_distribution<std::uint32_t>(0, 639)(random),
                                       std::uniform_int_distribution<std::uint32_t>(0, 399)(random)};
      input.mouse = mouse;
      const Check check = screen.draw(input);
      EXPECT_EQ(check.wrong_pixels, 0u) << scale << ", step " << step;
      EXPECT_EQ(check.unreported_changes, 0u) << scale << ", step " << step;
    }
  }
}

// The comparison above would notice a frame that leaves out a piece of its damage.
TEST(DamagedFrames, SkippingOneDamagedRectangleIsNoticed) {
  for (const Layout& layout : kLayouts) {
    std::uint64_t wrong = 0;
    for (std::uint32_t seed : {1u, 2u, 3u}) {
      KeySequence keys(seed, layout.width, layout.height, layout.scale, layout.look,
                       layout.hints, Fault::SkipOneRectangle);
      for (const Check& check : keys.run(14)) wrong += check.wrong_pixels;
    }
    EXPECT_GT(wrong, 0u) << layout.what;
  }
}

// The default grid at the sizes the key-to-frame figures are taken at: each letter of a label
// and each BackSpace damages little more than the pixels it changes, and the letter that
// changes a few dozen cells (the one that selects) a few percent of the output.
TEST(DamagedFrames, AKeyDamagesLittleMoreThanWhatItChanges) {
  for (const auto& [width, height] : {std::pair{1920u, 1080u}, std::pair{3840u, 2160u}}) {
    const Config config;
    TextRenderer text = embedded_text();
    const auto outputs = one_output("DP-1", static_cast<std::int32_t>(width),
                                    static_cast<std::int32_t>(height));
    const auto overlays = configured(outputs);
    const GridRegion region{"DP-1", 0, 0, width, height};
    GridSession session = *start_grid_session(std::span(&region, 1), config, GridOptions{}, false);
    const FrameInput input{.config = config, .outputs = outputs, .overlays = overlays,
                           .session = &session};
    Screen screen(text, Fault::None);
    screen.draw(input);
    // A label in the middle, so that the selection's panel has room on every side.
    const GridLevel& level = current_level(session);
    const std::string label = level.cells[level.cells.size() / 2].label;
    const double output = static_cast<double>(width) * height;

    // How many of the cells still match after the key: the rest are dimmed whole.
    const auto matching = [&] {
      std::size_t count = 0;
      for (const GridCell& cell : level.cells) count += label_matches(cell.label, session.typed);
      return " (" + std::to_string(count) + " of " + std::to_string(level.cells.size()) +
             " cells match)";
    };
    std::vector<std::pair<std::string, Check>> keys;
    for (std::size_t i = 0; i < label.size(); ++i) {
      type_label_letter(session, label.substr(i, 1));
      keys.emplace_back("letter " + std::to_string(i + 1) + matching(), screen.draw(input));
    }
    for (std::size_t i = 0; i < label.size(); ++i) {
      go_back(session);
      keys.emplace_back("BackSpace " + std::to_string(i + 1) + matching(), screen.draw(input));
    }
    for (const auto& [key, check] : keys) {
      const std::string what = std::to_string(width) + ", " + key + ": " +
                               std::to_string(check.damaged_area / output) + " damaged, " +
                               std::to_string(check.changed_pixels / output) + " changed";
      // The figures the performance notes quote.
      std::printf("damage per key: %s\n", what.c_str());
      EXPECT_EQ(check.wrong_pixels, 0u) << what;
      EXPECT_EQ(check.unreported_changes, 0u) << what;
      EXPECT_LE(static_cast<double>(check.damaged_area),
                1.25 * static_cast<double>(check.changed_pixels))
          << what;
    }
    // At 2160p labels have three letters, and the third changes a few dozen of the 1600 cells
    // (at 1080p the second letter changes 25 of 400, a tenth of the output with the panel).
    if (width == 3840) {
      EXPECT_LE(static_cast<double>(keys[label.size() - 1].second.damaged_area), 0.05 * output);
      EXPECT_LE(static_cast<double>(keys[label.size()].second.damaged_area), 0.05 * output);
    }
  }
}

// A buffer found to hold the frame being drawn keeps that frame's tag, and the change from the
// frame on screen is the one found when the two met before; a frame that differs is new.
TEST(FrameHistoryKeep, AFrameDrawnAgainKeepsItsTagAndItsDamage) {
  const auto items = [](std::int64_t moved) {
    return std::vector<SceneItem>{{PixelBox{0, 0, 100, 50}, 1},
                                  {PixelBox{moved, 10, moved + 8, 18}, 2},
                                  {PixelBox{40, 40, 60, 45}, 3}};
  };
  FrameHistory history;
  const DamageRegion whole = DamageRegion::whole(100, 50);
  const auto first = history.keep("A", 0, whole, 0, items(10), 100, 50, 1);
  EXPECT_TRUE(first.since_shown.is_whole());
  const auto second = history.keep("A", 0, whole, first.tag, items(30), 100, 50, 1);
  ASSERT_NE(second.tag, first.tag);
  const DamageRegion moved = scene_damage(items(10), items(30), 100, 50);
  EXPECT_EQ(second.since_shown.rects(), moved.rects());

  struct Case {
    const char* what;
    std::uint64_t held;
    DamageRegion redrawn;
    std::vector<SceneItem> items;
    bool same_tag;
  };
  const Case cases[] = {
      {"nothing drawn into a buffer holding the frame", first.tag, DamageRegion{}, items(10),
       true},
      {"something drawn", first.tag, DamageRegion::of(std::vector{PixelBox{0, 0, 1, 1}}, 100, 50),
       items(12), false},
      {"memory holding no known frame", 0, DamageRegion{}, items(10), false},
      {"a forgotten frame", 999, DamageRegion{}, items(10), false},
  };
  for (const Case& c : cases) {
    FrameHistory copy = history;
    const auto kept = copy.keep("A", c.held, c.redrawn, second.tag, c.items, 100, 50, 1);
    EXPECT_EQ(kept.tag == c.held, c.same_tag) << c.what;
    const DamageRegion expected = scene_damage(items(30), c.items, 100, 50);
    EXPECT_EQ(kept.since_shown.rects(), expected.rects()) << c.what;
    EXPECT_FALSE(kept.since_shown.is_whole()) << c.what;
  }

  // Back to the first frame from a third: the change found is that pair's, not another's kept
  // for either frame.
  const auto third = history.keep("A", 0, whole, second.tag, items(50), 100, 50, 1);
  const auto back = history.keep("A", first.tag, DamageRegion{}, third.tag, items(10), 100, 50, 1);
  EXPECT_EQ(back.tag, first.tag);
  EXPECT_EQ(back.since_shown.rects(), scene_damage(items(50), items(10), 100, 50).rects());
  const auto forth = history.keep("A", third.tag, DamageRegion{}, first.tag, items(50), 100, 50, 1);
  EXPECT_EQ(forth.tag, third.tag);
  EXPECT_EQ(forth.since_shown.rects(), back.since_shown.rects());
}

}  // namespace
}  // namespace tarvik
