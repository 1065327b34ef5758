// Frame production: everything the overlays show, drawn in software from an explicit snapshot
// of the controller's state. Pure apart from the text renderer's glyph cache, so every frame
// can be produced and inspected without a compositor.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/outputs.h"
#include "config/config.h"
#include "mode/grid_session.h"
#include "render/canvas.h"
#include "render/density.h"
#include "core/capture.h"
#include "render/hints.h"
#include "render/lens.h"
#include "render/render_error.h"
#include "render/scene.h"
#include "render/text_renderer.h"

namespace tarvik {

// One output's complete frame: premultiplied pixels in the byte order B, G, R, A, rows of
// width * 4 bytes, ready for Overlays::present.
struct OverlayFrame {
  std::string output;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelBytes pixels;
};

// What mouse mode shows besides the badge.
struct MouseFrameState {
  bool scroll = false;  // the scroll variant: "SCROLL" badge, no hints
  MouseLockState lock{};
};

// The controller's state as far as drawing needs it. Spans and pointers are borrowed for the
// call only.
struct FrameInput {
  const Config& config;
  // The desktop's output list (in its order) and overlays; only outputs whose overlay is
  // configured are drawn on. Canvases have the output's logical size times its overlay's scale.
  std::span<const OutputRecord> outputs{};
  std::span<const Overlay> overlays{};

  // Grid mode. While a fresh lens capture is awaited nothing is drawn.
  const GridSession* session = nullptr;
  bool capture_pending = false;
  // The running refinement animation's frame (from animation_step); absent when none runs,
  // and then the current level is shown through its own view at progress 1.
  std::optional<AnimationFrame> animation{};
  // The held screen capture and the output it shows; null when none is held.
  const HeldCapture* capture = nullptr;
  std::string capture_output{};

  // Mouse mode (or its scroll variant) when set: the mouse frame is drawn instead of the grid.
  std::optional<MouseFrameState> mouse{};
  // The point of the last MoveTo since the current request began.
  std::optional<GridPoint> pointer_target{};
  // The last known focused output (empty when never known).
  std::string focused_output{};
};

// One frame of a redraw before it is drawn: its output, canvas size in device pixels, whether
// its canvas starts transparent (the mouse frame) or is written whole by the drawing (grid
// frames), and the density it is drawn at (its overlay's scale).
struct PlannedFrame {
  const OutputRecord* output = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Canvas::Start start = Canvas::Start::Undefined;
  Density density{};
};

// Which frames a redraw consists of, so that each can be drawn into memory the caller provides
// (the display's buffer) instead of a canvas of its own.
struct FramePlan {
  std::vector<PlannedFrame> frames;  // in output order, as render_frames returns them
  std::optional<MouseFrameState> mouse;
  std::vector<Hint> hints;           // the grid hint list (empty: no panel)
};

// The plan render_frames draws: the same frames, in the same order.
FramePlan plan_frames(const FrameInput& input);

// What `frame` of the plan draws, recorded: draw_scene puts it onto a canvas of the frame's
// size, whole or within the damage since a frame the canvas already holds (render/damage.h).
// A transparent start is part of it, so the canvas may start as anything.
Scene record_frame(TextRenderer& text, const FrameInput& input, const FramePlan& plan,
                   const PlannedFrame& frame);

// The frame a transparent start alone makes on `output`'s overlay (hint labels and the mouse
// frame start so): its plan, and its scene, which every such frame's scene begins with. Memory
// cleared with it ahead of time is then drawn only where a frame's own items lie. Nothing when
// the output has no configured overlay.
std::optional<PlannedFrame> plan_blank_frame(std::span<const OutputRecord> outputs,
                                             std::span<const Overlay> overlays,
                                             std::string_view output);
Scene record_blank_frame(std::uint32_t width, std::uint32_t height);

// Draws `frame` of the plan onto `canvas`, which has the frame's size (every pixel is written).
void draw_frame(TextRenderer& text, const FrameInput& input, const FramePlan& plan,
                const PlannedFrame& frame, Canvas& canvas);

// Whether grid frames drawn from the two sessions are the same, given the same configuration,
// outputs and overlays and no animation, capture or pointer target: the parts of a session the
// grid drawing reads (its levels, views, typed letters, selection, kind of root and, with a
// cell selected, whether it can be refined). What only the keys act on, such as the action,
// does not count.
bool same_grid_picture(const GridSession& a, const GridSession& b);

// The frames of one redraw, in output order: the mouse frame in mouse mode, else one grid frame
// per configured output holding a cell of the current level; none while a capture is pending
// or without a session. Allocation when a canvas cannot be created (no frames then).
std::expected<std::vector<OverlayFrame>, RenderError> render_frames(TextRenderer& text,
                                                                    const FrameInput& input);

// The grid frames alone (FrameInput::mouse is ignored).
std::expected<std::vector<OverlayFrame>, RenderError> render_grid_frames(TextRenderer& text,
                                                                         const FrameInput& input);

// The mouse frame for the output of the pointer target, else the focused output; nothing when
// that output has no configured overlay.
std::expected<std::optional<OverlayFrame>, RenderError> render_mouse_frame(
    TextRenderer& text, const FrameInput& input, const MouseFrameState& mouse);

// How a grid frame is rasterised. Both give the same pixels: Direct writes cell fills that
// land on plain background straight into the canvas, Reference sends every primitive through
// the rasteriser and exists to check and measure Direct against.
enum class GridDrawing { Direct, Reference };

// One grid frame drawn for `output` onto a canvas of its size at `density` (exposed for tests
// and benchmarks); `hints` is the grid hint list (empty: no panel).
std::expected<Canvas, RenderError> draw_grid_canvas(TextRenderer& text, const FrameInput& input,
                                                    const OutputRecord& output,
                                                    std::span<const Hint> hints,
                                                    GridDrawing drawing = GridDrawing::Direct,
                                                    Density density = {});

}  // namespace tarvik
