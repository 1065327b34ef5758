// The controller behind App: its state and every operation of it. Internal to src/app; the
// daemon and the desktop see only App.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app.h"
#include "app/drag.h"
#include "app/motion.h"
#include "app/mouse_mode.h"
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

// What the lens needs from before and after the key that changed the level stack.
struct LensSnapshot {
  std::optional<LensView> previous_view;  // displayed before the key
  std::optional<LensView> current_view;   // the current level's view after the key
  std::size_t previous_levels = 0;
  std::size_t current_levels = 0;
};

// A fresh screen capture awaited for the lens.
struct LensCaptureRequest {
  std::string output;
  std::uint64_t serial = 0;
  LensSnapshot snapshot;
};

// How long a lens capture may take before the session goes on without magnification.
inline constexpr std::chrono::seconds kCaptureTimeout{1};
// A hint query that is still running, and the request waiting for its labels.
struct HintQueryState {
  std::uint64_t token = 0;
  HintOptions options;
  std::string output;
  CommandAnswer answer;
  // Vision's capture of the output, asked for beside the source's query so that neither waits
  // for the other: its serial while it is in flight or held, when it was asked for, and what
  // came (image or failure) if it came before the source's result.
  std::optional<std::uint64_t> capture_serial = std::nullopt;
  std::chrono::steady_clock::time_point capture_started = {};
  std::chrono::steady_clock::duration capture_took = {};
  std::optional<std::expected<HeldCapture, std::string>> image = std::nullopt;
  // The image is the one kept ready while idle (prepared_screen.cpp), not a new capture.
  bool prepared = false;
  // The source's result, once it came and waits for the image.
  std::optional<HintResult> found = std::nullopt;
  // When the request came and when the source answered, for the log's account of the wait.
  std::chrono::steady_clock::time_point asked = {};
  std::chrono::steady_clock::duration source_took = {};
};

// Labels shown from remembered controls, waiting for the final result to agree. Keys that could
// act on a label wait too: a control may have moved without a word (scrolling).
struct HintCheckState {
  std::uint64_t token = 0;
  HintOptions options;
  std::string output;
  std::vector<HintTarget> targets;  // the source's, to compare with its final result
  std::vector<KeyEvent> held;
  std::vector<HintTarget> seen;     // found in the screen image, kept when labelling again
};

// The failure a hints request gets when something ends its query first.
inline constexpr std::string_view kHintsCancelled = "hints cancelled before the labels were shown";

// How long the overlay may be without the keyboard before the mode ends.
inline constexpr std::chrono::milliseconds kFocusGrace{50};

// How long the daemon has been idle, after a mode or an overlay change, before it draws the
// root grids ahead.
inline constexpr std::chrono::milliseconds kReadyGridDelay{50};
// How many times drawing ahead waits another kReadyGridDelay for the compositor to release the
// last mode's frames before it gives up until the next mode.
inline constexpr int kReadyGridAttempts = 20;
// How many changes of the screen after one mode the image kept ready follows (a copy each)
// before it is given up until the next mode. The first few are copied as they come (the frame
// that hides the labels, a click's first effects); after them the watch for the next change
// starts only kRewatchDelay later, so an animation (a button's transition after a click, 200 to
// 300 ms) settles in a few copies, and a video is given up after about two seconds.
inline constexpr int kMaxPreparedCopies = 16;
inline constexpr int kQuickPreparedCopies = 3;
inline constexpr std::chrono::milliseconds kRewatchDelay{100};

// Root grid frames drawn ahead while no mode is active, into frame targets not yet shown: a
// grid request whose first frames they are only shows them. One per output and region set
// that a plain `tarvik grid` can open, with what they were drawn from.
struct ReadyGrid {
  std::uint64_t config_generation = 0;
  std::vector<OutputRecord> outputs;
  std::vector<Overlay> overlays;
  GridSession session;
  std::vector<FrameTarget> frames;  // in plan order
  std::vector<std::vector<SceneItem>> scenes;  // what each frame is made of
};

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
  void capture_finished(const std::string& output, std::uint64_t serial,
                        std::expected<HeldCapture, std::string> result);
  void configured_redraw();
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
  // failure or timeout.
  void start_vision_capture();
  void windows_without_controls(std::uint64_t token);
  bool look_at_screen(HintResult& result);
  void vision_captured(std::uint64_t serial, std::expected<HeldCapture, std::string> capture);
  void finish_vision(HintResult result, std::expected<HeldCapture, std::string> capture);
  // The screen image kept ready while idle (prepared_screen.cpp). prepare_screen starts
  // watching the output where vision was needed once a mode is over; screen_watched takes what
  // the watch delivers (false for other captures); confirm_prepared has a hints request on
  // `output` wait for the next frame to confirm the image (true) when it is known to show the
  // screen as it is, and gives it up otherwise; drop_prepared gives it up.
  void prepare_screen();
  void watch_screen();
  void rewatch_screen(std::uint64_t token);
  bool screen_watched(std::uint64_t serial, std::expected<HeldCapture, std::string>& capture);
  bool confirm_prepared(const std::string& output);
  void drop_prepared();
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

  // Mouse motion.
  void start_motion_if_held();
  void motion_tick();
  void motion_timer_fired();

  // The lens.
  void after_grid_key(const LensSnapshot& before);
  void start_lens_animation(const LensSnapshot& snapshot);
  void animation_timer_fired();

  GridSession* grid_session();
  MouseState* mouse_state();
  std::chrono::steady_clock::time_point now() const { return clock_(); }
  // The desktop's screen capture; nothing where it has none.
  desktop::ScreenCapture* screen_capture() { return desktop_->screen_capture(); }
  // What needs no capture in flight or kept does nothing where the desktop has none.
  void cancel_captures();
  void give_back_capture(std::vector<std::uint8_t> pixels);
  void end_watch();

  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<HintSource> hint_source_;
  Config config_;
  std::optional<std::string> config_path_;
  TextRenderer text_;
  MonotonicClock clock_;

  Mode mode_;
  std::string focused_output_;
  std::optional<GridPoint> pointer_target_;
  std::optional<LensCaptureRequest> pending_capture_;
  std::map<std::string, HeldCapture> held_captures_;
  std::optional<LensAnimation> animation_;
  MotionClock motion_clock_;
  // The outputs the last redraw showed a frame on.
  std::vector<std::string> drawn_outputs_;

  // Counts cancels and keyboard enter and leave; the focus check's token.
  std::uint64_t mode_generation_ = 0;
  // Counts cancels only; the token of the motion and animation timers, which must die with
  // their mode but not with a brief loss of keyboard focus.
  std::uint64_t timer_epoch_ = 0;
  // Never reset, so that a result or timeout of an older capture can never match a newer one.
  std::uint64_t capture_serial_ = 0;
  bool animation_timer_running_ = false;
  bool motion_timer_running_ = false;
  bool keyboard_focused_ = false;

  std::vector<ReadyGrid> ready_grids_;
  // What the overlays' recent frames were made of, so a frame is drawn only where it changes.
  FrameHistory frame_history_;
  // The state recent grid frames were drawn from, by their tags (newest last, as many as the
  // history keeps frames): a buffer that holds a frame of the very picture a key returns to
  // (a letter, then BackSpace) is shown again without recording or drawing anything.
  struct GridPicture {
    std::uint64_t config_generation = 0;
    std::vector<OutputRecord> outputs;
    std::vector<Overlay> overlays;
    GridSession session;
    std::vector<std::uint64_t> tags;
  };
  std::vector<GridPicture> grid_pictures_;
  // Counts reloads: a ready grid drawn under an older configuration is not shown.
  std::uint64_t config_generation_ = 0;
  // The token of the latest ReadyGrids timer; older ones do nothing.
  std::uint64_t ready_token_ = 0;
  int ready_attempts_ = 0;

  // The left button held by a drag, from its press until its release; it outlives the modes
  // of its two picks.
  std::optional<DragState> drag_;
  // What a modified click holds, from just before the click until just after.
  KeyModifiers held_modifiers_;

  // A frame target cleared ahead for hint labels while idle after labels were shown; used while
  // the display still holds it.
  std::optional<FrameTarget> cleared_target_;
  // The output the last labels were shown on: what the daemon draws ahead there is a cleared
  // frame rather than a root grid.
  std::string labels_output_;
  // The output whose last hints request needed the screen's image: the next one there asks for
  // it at once, beside the applications' controls.
  std::string vision_output_;
  // The screen image kept ready while idle, with the watch that tells whether it still shows
  // the screen.
  struct PreparedScreen {
    std::string output;
    std::uint64_t watch = 0;  // the serial the next change arrives with
    std::uint64_t probe = 0;  // the probe's serial, until it comes back
    std::optional<HeldCapture> image;
    int copies = 0;  // changes seen since the mode ended
    std::uint64_t rewatch = 0;  // the ScreenWatch timer's token while the next watch waits
    // The image shows the screen: the watch after its copy is in place and has not reported.
    bool current() const { return image && watch != 0 && probe == 0; }
  };
  std::optional<PreparedScreen> prepared_;
  // Never reset: a ScreenWatch timer of an earlier image finds no match.
  std::uint64_t rewatch_token_ = 0;

  std::optional<HintQueryState> hint_query_;
  std::optional<HintCheckState> hint_check_;
  // Never reset: a reply carrying an older token belongs to a query that has ended.
  std::uint64_t hint_token_ = 0;
};

}  // namespace tarvik
