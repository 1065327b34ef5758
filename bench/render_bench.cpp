// Frame production against its floor: every key press redraws whole outputs in software, so a
// frame is compared with the least any frame costs, filling and copying its bytes once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "mode/hint_level.h"
#include "mode/labels.h"
#include "render/axis_lines.h"
#include "render/damage.h"
#include "render/frame.h"

namespace tarvik {
namespace {

// memset + memcpy of one frame's bytes.
void BM_Floor(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0) * state.range(1) * 4);
  std::vector<std::uint8_t> canvas(bytes);
  std::vector<std::uint8_t> frame(bytes);
  for (auto _ : state) {
    std::memset(canvas.data(), 0x59, bytes);
    benchmark::ClobberMemory();
    std::memcpy(frame.data(), canvas.data(), bytes);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

TextRenderer& text() {
  static TextRenderer renderer = [] {
    auto loaded = load_text_renderer(std::nullopt);
    if (!loaded) throw std::runtime_error(loaded.error().message());
    return std::move(loaded->renderer);
  }();
  return renderer;
}

struct Scene {
  Config config;
  std::vector<OutputRecord> outputs;
  std::vector<Overlay> overlays;
  GridSession session;
};

Scene grid_scene(std::uint32_t width, std::uint32_t height, std::uint64_t max_cells,
                 std::uint32_t tile_width, std::uint32_t tile_height) {
  Scene scene;
  scene.config.grid.max_cells = max_cells;
  scene.config.grid.max_label_length = 4;
  scene.config.grid.root_min_tile_width = tile_width;
  scene.config.grid.root_min_tile_height = tile_height;
  scene.outputs = {OutputRecord{"DP-1", 0, 0, static_cast<std::int32_t>(width),
                                static_cast<std::int32_t>(height)}};
  scene.overlays = {Overlay{"DP-1", true, width, height}};
  const GridRegion region{"DP-1", 0, 0, width, height};
  auto session = start_grid_session(std::span(&region, 1), scene.config, GridOptions{}, false);
  if (!session) throw std::runtime_error(session.error().message());
  scene.session = std::move(*session);
  return scene;
}

void run_frames(benchmark::State& state, Scene& scene, std::optional<MouseFrameState> mouse = {}) {
  FrameInput input{.config = scene.config, .outputs = scene.outputs, .overlays = scene.overlays,
                   .session = &scene.session};
  input.mouse = mouse;
  input.pointer_target = GridPoint{"DP-1", 400, 300};
  for (auto _ : state) {
    auto frames = render_frames(text(), input);
    if (!frames || frames->size() != 1) state.SkipWithError("no frame");
    benchmark::DoNotOptimize(frames->front().pixels.data());
  }
  state.counters["cells"] = static_cast<double>(current_level(scene.session).cells.size());
}

// The same frame with every primitive through the rasteriser: what the direct fills save.
void BM_GridFrameReference(benchmark::State& state) {
  Scene scene = grid_scene(static_cast<std::uint32_t>(state.range(0)),
                           static_cast<std::uint32_t>(state.range(1)), 4096, 96, 54);
  FrameInput input{.config = scene.config, .outputs = scene.outputs, .overlays = scene.overlays,
                   .session = &scene.session};
  for (auto _ : state) {
    auto canvas = draw_grid_canvas(text(), input, scene.outputs[0], {}, GridDrawing::Reference);
    if (!canvas) state.SkipWithError("no canvas");
    benchmark::DoNotOptimize(canvas->pixels().data());
  }
}

// The default 20 x 20 grid of a 1920 x 1080 output, nothing typed.
void BM_GridFrame(benchmark::State& state) {
  Scene scene = grid_scene(static_cast<std::uint32_t>(state.range(0)),
                           static_cast<std::uint32_t>(state.range(1)), 4096, 96, 54);
  run_frames(state, scene);
}

// One letter typed, so most cells are dimmed, then a selection with the hint panel.
void BM_GridFrameTyped(benchmark::State& state) {
  Scene scene = grid_scene(1920, 1080, 4096, 96, 54);
  type_label_letter(scene.session, "i");
  if (state.range(0) == 1) type_label_letter(scene.session, "a");
  run_frames(state, scene);
}

// The largest grid allowed: 65536 cells on one output.
void BM_GridFrameMaxCells(benchmark::State& state) {
  Scene scene = grid_scene(1920, 1080, 65536, 4, 4);
  run_frames(state, scene);
}

// A refined level in a 4x lens over a screen capture of a scale-1 output, as drawn for every
// frame of the lens animation; it must stay well inside the 15 ms frame interval.
void BM_LensFrame(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  Scene scene;
  scene.config.grid.refinement_zoom = 4;
  scene.outputs = {OutputRecord{"DP-1", 0, 0, static_cast<std::int32_t>(width),
                                static_cast<std::int32_t>(height)}};
  scene.overlays = {Overlay{"DP-1", true, width, height}};
  const GridRegion region{"DP-1", 0, 0, width, height};
  scene.session = *start_grid_session(std::span(&region, 1), scene.config, GridOptions{}, true);
  // A cell near the middle of the output.
  const GridLevel& root = current_level(scene.session);
  const std::string label = root.cells[root.cells.size() / 2].label;
  for (char letter : label) type_label_letter(scene.session, std::string(1, letter));
  if (!descend(scene.session)) state.SkipWithError("no lens");
  HeldCapture capture;
  capture.width = capture.logical_width = width;
  capture.height = capture.logical_height = height;
  capture.pixels.assign(std::size_t{width} * height * 4, 0x80);
  FrameInput input{.config = scene.config, .outputs = scene.outputs, .overlays = scene.overlays,
                   .session = &scene.session, .capture = &capture, .capture_output = "DP-1"};
  const LensView target = *current_view(scene.session);
  LensView opening = target;
  opening.lens = target.source;
  input.animation = AnimationFrame{opening, 0.5f, false};
  for (auto _ : state) {
    auto frames = render_frames(text(), input);
    if (!frames || frames->size() != 1) state.SkipWithError("no frame");
    benchmark::DoNotOptimize(frames->front().pixels.data());
  }
}

// The labels of 200 controls (a busy window of buttons, 10 rows of 20) on a transparent frame,
// as hints show them; beside BM_GridFrame of the same output, the frame it replaces.
void BM_HintsFrame(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  Scene scene;
  scene.outputs = {OutputRecord{"DP-1", 0, 0, static_cast<std::int32_t>(width),
                                static_cast<std::int32_t>(height)}};
  scene.overlays = {Overlay{"DP-1", true, width, height}};
  const GridRegion region{"DP-1", 0, 0, width, height};
  std::vector<Rect> controls;
  for (std::uint32_t i = 0; i < 200; ++i) controls.push_back({40 + i % 20 * 90, 40 + i / 20 * 50, 80, 32});
  auto session = start_hint_session(region, layout_hints(region, controls, 4096, 3).level,
                                    scene.config, GridAction::Choose, false);
  if (!session) throw std::runtime_error(session.error().message());
  scene.session = std::move(*session);
  if (state.range(2) == 1) type_label_letter(scene.session, "c");
  run_frames(state, scene);
}

void BM_MouseFrame(benchmark::State& state) {
  Scene scene = grid_scene(static_cast<std::uint32_t>(state.range(0)),
                           static_cast<std::uint32_t>(state.range(1)), 4096, 96, 54);
  run_frames(state, scene, MouseFrameState{});
}

// What a key costs the daemon's drawing: pairs of a first letter and BackSpace on the default
// grid, each frame drawn into the oldest of range(3) buffers only where it differs from the
// frame that buffer holds (recording the scene and finding the damage included). With two
// buffers that frame is the same picture; with three (the compositor still holding the last
// two) it is the other one, and about 60 % of a 2160p frame is drawn. range(2) = 1 draws every
// frame whole instead, as each key did before; 2 keeps each frame as the controller does, with
// its change since the frame on screen (found exactly, for the display), in keep_us.
void BM_KeyFrame(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  const bool whole = state.range(2) == 1;
  const bool kept = state.range(2) == 2;
  std::uint64_t shown = 0;
  const auto count = static_cast<std::size_t>(state.range(3));
  Scene scene = grid_scene(width, height, 4096, 96, 54);
  const FrameInput input{.config = scene.config, .outputs = scene.outputs,
                         .overlays = scene.overlays, .session = &scene.session};
  const std::string letter = current_level(scene.session).cells.front().label.substr(0, 1);
  std::vector<std::uint8_t> buffers[3];
  std::uint64_t tags[3] = {0, 0, 0};
  for (auto& buffer : buffers) buffer.assign(std::size_t{width} * height * 4, 0);
  FrameHistory history;
  std::size_t next = 0;
  std::uint64_t damaged = 0;
  std::uint64_t frames = 0;
  // Where a key's time goes, phase by phase (microseconds summed over the keys).
  using Clock = std::chrono::steady_clock;
  double phases[4] = {0, 0, 0, 0};  // recording, damage, drawing, keeping
  const auto since = [](Clock::time_point from) {
    return std::chrono::duration<double, std::micro>(Clock::now() - from).count();
  };
  const auto key = [&] {
    auto at = Clock::now();
    const FramePlan plan = plan_frames(input);
    const PlannedFrame& frame = plan.frames.front();
    tarvik::Scene recorded = record_frame(text(), input, plan, frame);
    phases[0] += since(at);
    at = Clock::now();
    auto canvas = Canvas::wrap(buffers[next], width, height, Canvas::Start::Undefined);
    const DamageRegion region =
        whole ? DamageRegion::whole(width, height)
              : history.damage("DP-1", tags[next], recorded.items(), width, height, 1);
    phases[1] += since(at);
    at = Clock::now();
    draw_scene(recorded, *canvas, region);
    phases[2] += since(at);
    at = Clock::now();
    damaged += region.area();
    ++frames;
    if (kept) {
      // As the controller does: the frame is kept with its change since the frame on screen.
      tags[next] = history.keep("DP-1", tags[next], region, shown, recorded.release_items(),
                                width, height, 1).tag;
      shown = tags[next];
    } else {
      tags[next] = history.remember("DP-1", width, height, 1, recorded.release_items());
    }
    phases[3] += since(at);
    next = (next + 1) % count;
  };
  key();
  for (auto _ : state) {
    type_label_letter(scene.session, letter);
    key();
    go_back(scene.session);
    key();
  }
  state.counters["keys"] = benchmark::Counter(static_cast<double>(2 * state.iterations()),
                                              benchmark::Counter::kIsIterationInvariantRate);
  state.counters["damaged"] = static_cast<double>(damaged) / static_cast<double>(frames) /
                              (static_cast<double>(width) * height);
  const char* names[4] = {"record_us", "damage_us", "draw_us", "keep_us"};
  for (int i = 0; i < 4; ++i) {
    state.counters[names[i]] = phases[i] / static_cast<double>(frames);
  }
}

// The grid lines alone, as the default grid draws them at scale 1: one path of lines across
// the canvas, 1 pixel wide and centred between pixels, translucent; range(2) = 0 strokes them
// with the rasteriser, 1 writes them directly (stroke_lines).
void BM_GridLines(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  auto canvas = Canvas::create(width, height, Canvas::Start::Undefined);
  if (!canvas) state.SkipWithError("no canvas");
  fill_canvas(*canvas, Config{}.ui.overlay_background);
  std::vector<Segment> lines;
  for (std::uint32_t x = 0; x <= width; x += 96) {
    lines.push_back({static_cast<float>(x), 0, static_cast<float>(x), static_cast<float>(height)});
  }
  for (std::uint32_t y = 0; y <= height; y += 54) {
    lines.push_back({0, static_cast<float>(y), static_cast<float>(width), static_cast<float>(y)});
  }
  const Color color = Config{}.ui.grid_border;
  for (auto _ : state) {
    if (state.range(2) == 0) {
      stroke_segments(*canvas, lines, color, 1.0f);
    } else {
      stroke_lines(*canvas, lines, color, 1.0f);
    }
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_Floor)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridLines)
    ->ArgsProduct({{1920}, {1080}, {0, 1}})
    ->ArgsProduct({{3840}, {2160}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridFrame)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridFrameReference)
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridFrameTyped)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridFrameMaxCells)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LensFrame)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HintsFrame)
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({3840, 2160, 0})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyFrame)
    ->Args({1920, 1080, 0, 2})
    ->Args({1920, 1080, 0, 3})
    ->Args({1920, 1080, 1, 2})
    ->Args({3840, 2160, 0, 2})
    ->Args({3840, 2160, 0, 3})
    ->Args({3840, 2160, 1, 2})
    ->Args({1920, 1080, 2, 3})
    ->Args({3840, 2160, 2, 3})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MouseFrame)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvik
