// The controller behind App: the active mode and the switch between modes, drawing, and where
// requests, keys, captures and timers go. Each feature keeps its own state in a part the
// controller owns (lens.h, prepared_screen.h, hint_request.h, ready_grid.h, drag.h,
// pointer_motion.h); captures reach their part by serial (capture_routes.h). Internal to
// src/app; the daemon and the desktop see only App.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app.h"
#include "app/capture_routes.h"
#include "app/drag.h"
#include "app/hint_request.h"
#include "app/lens.h"
#include "app/motion.h"
#include "app/mouse_mode.h"
#include "app/pointer_motion.h"
#include "app/prepared_screen.h"
#include "app/ready_grid.h"
#include "config/config.h"
#include "core/capture.h"
#include "mode/effect.h"
#include "mode/grid_session.h"
#include "render/damage.h"
#include "render/frame.h"
#include "render/lens.h"
#include "render/text_renderer.h"

namespace tarvik {

namespace mode {
struct Idle {};
struct Grid {
  GridSession session;
};
struct Mouse {
  MouseState state;
};
// The scroll-only variant of mouse mode, entered through the grid action "scroll".
struct Scroll {
  MouseState state;
};
}  // namespace mode

using Mode = std::variant<mode::Idle, mode::Grid, mode::Mouse, mode::Scroll>;

// How long the overlay may be without the keyboard before the mode ends.
inline constexpr std::chrono::milliseconds kFocusGrace{50};

class App::Controller {
 public:
  Controller(std::unique_ptr<Desktop> desktop, Config config,
             std::optional<std::string> config_path, TextRenderer text, MonotonicClock clock);

  ~Controller();
  std::expected<std::string, std::string> handle_command(const Command& command);
  void start_command(const Command& command, CommandAnswer answer);
  // `prepare`: the screen image is kept ready for the next request (false when one follows
  // at once).
  void cancel(bool prepare = true);
  // Ends the current mode and starts `mode`: its first frames, parking of the overlays they
  // leave out, then the keyboard. Nothing is parked in between, so an overlay that goes on
  // showing commits exactly one new frame.
  Status activate(Mode mode);
  void apply_effects(const Effects& effects);
  Status redraw();

  void handle_key(const KeyEvent& event);
  // Hands a capture's result to the part that asked with `serial`; nothing else looks at it.
  void on_capture(const std::string& output, std::uint64_t serial,
                  std::expected<HeldCapture, std::string> result);
  void configured_redraw();
  // Timers carry their mode's epoch, a generation or the serial of the capture they wait for.
  void on_timer(TimerKind kind, std::uint64_t token);
  void keyboard_focus(bool focused);
  void inhibitor_inactive();

  void set_hint_source(std::unique_ptr<HintSource> source);
  // Passes general.release_idle_memory to the desktop.
  void apply_memory_setting();

  ModeKind mode_kind() const;
  Desktop& desktop() { return *desktop_; }
  const Config& config() const { return config_; }

 private:
  // Commands.
  Status focus_check();
  std::expected<std::string, std::string> reload();
  std::expected<std::string, std::string> grid(const GridOptions& options);
  // Hints: the query starts here and its result arrives in hints_found.
  void start_hints(const HintOptions& options, CommandAnswer answer);
  void hints_found(std::uint64_t token, HintResult result);
  // The final result after labels from remembered controls: keys held meanwhile go on, or the
  // labels are made again when the controls moved.
  void hints_checked(HintResult result);
  // Shows what was found and answers the request; the first `from_source` targets are the
  // source's, the rest vision's.
  void answer_hints(HintQueryState query, HintResult result, std::size_t from_source);
  std::expected<std::string, std::string> show_hints(const HintOptions& options,
                                                     const std::string& output,
                                                     const HintResult& result);
  // The grid of the focused output, shown when hints find nothing to label.
  std::expected<std::string, std::string> hint_fallback(const HintOptions& options,
                                                        std::string_view reason);
  // Ends a running hint query: the source forgets it and its client gets `why` as a failure.
  void end_hint_query(std::string_view why = kHintsCancelled);
  // Vision (vision_hints.cpp). The output's image is asked for (start_vision_capture) on the
  // source's word that some window will give no controls (windows_without_controls), or else
  // once its result says so. look_at_screen takes the result: true when it now waits for the
  // image, false when the result is to be shown as it is. vision_captured takes the image, its
  // failure or timeout (`kept` says again whether it is the image kept ready);
  // vision_delivered what a capture routed to vision brings.
  void start_vision_capture();
  void windows_without_controls(std::uint64_t token);
  bool look_at_screen(HintResult& result);
  void vision_delivered(std::uint64_t serial, std::expected<HeldCapture, std::string> capture);
  void vision_captured(std::uint64_t serial, std::expected<HeldCapture, std::string> capture,
                       std::optional<bool> kept = std::nullopt);
  void vision_timed_out(std::uint64_t serial);
  void finish_vision(VisionReady ready);
  // The query's wait for the image is over without it: its capture is no longer routed to it.
  void abandon_vision_wait(const VisionWait& wait);
  // The image kept ready was given up while the request waited for the frame that confirms
  // it: the request asks for an image of its own instead, keeping what the source found.
  void capture_instead_of_kept();
  // The screen image kept ready while idle (prepared_screen.cpp): prepare_screen starts
  // watching the output where vision was needed once a mode is over; confirm_prepared has a
  // hints request on `output` wait for the next frame to confirm the image (true) when it is
  // known to show the screen as it is, and gives it up otherwise.
  void prepare_screen();
  bool confirm_prepared(const std::string& output);
  // A transparent frame target for `output`, cleared now and kept for the coming labels, which
  // are then drawn only where they lie. A ready grid drawn on that output is given up for it.
  void clear_ahead(const std::string& output);
  // Memory for the next frame of `output`: the target cleared ahead when it fits and the display
  // still holds it, else the display's.
  std::expected<FrameTarget, std::string> take_frame_target(const std::string& output,
                                                            std::uint32_t width,
                                                            std::uint32_t height);
  std::expected<std::string, std::string> mouse();
  std::expected<std::string, std::string> click(PointerButton button);
  std::expected<std::string, std::string> scroll(ScrollDirection direction,
                                                 std::optional<double> step);

  std::expected<std::string, std::string> keyboard_output() const;
  Status apply_effect(const Effect& effect);
  // `count` clicks in a row; toolkits count them as one double or triple click because the
  // whole series reaches them well within their multi-click time and distance.
  Status clicks(PointerButton button, int count);
  double scroll_step(ScrollDirection direction) const;
  // A redraw outside a request: failures are printed and end the mode.
  void redraw_or_cancel();
  // What cancel and activate share: everything but parking.
  void end_mode();
  // The regions a grid request covers, given the output taken as focused.
  std::expected<std::vector<GridRegion>, std::string> grid_regions(
      const GridOptions& options, const std::string& focused) const;

  // Root grids drawn ahead (ready_grid.cpp). Scheduling drops what was drawn before.
  void schedule_ready_grids();
  void draw_ready_grids();
  void retry_ready_grids();
  // Shows the ready frames that are exactly `plan`'s for the current mode: true when done.
  bool show_ready_grid(const FrameInput& input, const FramePlan& plan);
  // Whether a grid frame drawn from `input` shows exactly what one drawn under that
  // configuration, those outputs and overlays and from that session showed (grid frames only:
  // no animation, capture or pointer target).
  bool same_grid_frames(const FrameInput& input, std::uint64_t config_generation,
                        std::span<const OutputRecord> outputs, std::span<const Overlay> overlays,
                        const GridSession& session) const;
  // Whether `target`'s buffer already holds the frame `input` draws on it (GridPicture).
  bool holds_same_grid(const FrameInput& input, const FrameTarget& target);
  // Keeps what the grid frames just remembered under `tags` were drawn from.
  void note_grid_picture(const FrameInput& input, std::vector<std::uint64_t> tags);

  // Lets go of modifiers a click holds; ending a mode calls it.
  void release_modifiers();

  // Drags (drag.cpp). release_drag lets go at the press point; ending a mode calls it.
  Status start_drag();
  Status drop(const effect::Drop& drop);
  void drop_step();
  void release_drag();

  // Mouse motion: the first step at once once a direction is held, then the timer's.
  void start_motion_if_held();
  void motion_timer_fired();

  void capture_timed_out(std::uint64_t serial);

  // The lens (lens.cpp): the capture a descent asks for, and what its result does.
  void after_grid_key(const LensSnapshot& before);
  void lens_captured(std::uint64_t serial, std::expected<HeldCapture, std::string> result);
  void animation_timer_fired();

  GridSession* grid_session();
  MouseState* mouse_state();
  std::chrono::steady_clock::time_point now() const { return clock_(); }
  // The desktop's screen capture; nothing where it has none.
  desktop::ScreenCapture* screen_capture() { return desktop_->screen_capture(); }
  // What needs no capture in flight does nothing where the desktop has none.
  void cancel_captures();

  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<HintSource> hint_source_;
  Config config_;
  std::optional<std::string> config_path_;
  TextRenderer text_;
  MonotonicClock clock_;

  Mode mode_;
  std::string focused_output_;
  std::optional<GridPoint> pointer_target_;
  // The outputs the last redraw showed a frame on.
  std::vector<std::string> drawn_outputs_;

  // Counts cancels and keyboard enter and leave; the focus check's token.
  std::uint64_t mode_generation_ = 0;
  // Counts cancels only; the token of the motion, animation and drag timers, which must die
  // with their mode but not with a brief loss of keyboard focus.
  std::uint64_t timer_epoch_ = 0;
  bool keyboard_focused_ = false;

  // What the overlays' recent frames were made of, so a frame is drawn only where it changes.
  FrameHistory frame_history_;
  // Counts reloads: a ready grid drawn under an older configuration is not shown.
  std::uint64_t config_generation_ = 0;

  // Which part asked for each capture in flight; the parts below register their own.
  CaptureRoutes captures_;
  Lens lens_;
  PreparedScreen prepared_;
  HintRequests hints_;
  DrawnAhead ahead_;
  PointerMotion motion_;
  Drag drag_;
  // What a modified click holds, from just before the click until just after.
  KeyModifiers held_modifiers_;
};

}  // namespace tarvik
