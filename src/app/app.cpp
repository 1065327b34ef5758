#include "app/app.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/controller.h"
#include "app/report.h"
#include "logging/log.h"
#include "mode/grid_region.h"
#include "render/frame.h"

// g++ 12 reports -Wmaybe-uninitialized for std::vector<std::variant> copies and growth (a known
// false positive in the variant move constructor); the effect lists handled here trip it.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace tarvik {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Only an explicit `require_shortcut_inhibit = true` makes a compositor without the inhibitor
// (phoc, Mir) a reason to refuse: the grid works there, the compositor's own bindings merely
// come first.
bool inhibition_required(const Config& config) {
  return !config.general.preserve_focus && config.general.require_shortcut_inhibit == true;
}

Status check_inhibition(const Config& config, Desktop& desktop) {
  if (inhibition_required(config) && !desktop.keyboard().shortcut_inhibition_available()) {
    return std::unexpected(std::string("required keyboard shortcut inhibition is unavailable"));
  }
  return {};
}

void warn_without_inhibition(const Config& config, Desktop& desktop) {
  if (config.general.preserve_focus || desktop.keyboard().shortcut_inhibition_available()) return;
  TARVIK_LOG(Warn, "tarvik::app",
             "the compositor offers no keyboard shortcut inhibition; its own key bindings take "
             "precedence during a mode");
}

// KWin has no screencopy: the lens is off from the first key (no capture to wait for), and
// this says why once.
void inform_without_capture(const Config& config, Desktop& desktop) {
  if (config.grid.refinement_zoom <= 1.0 || desktop.screen_capture() != nullptr) return;
  TARVIK_LOG(Info, "tarvik::app",
             "the compositor offers no screen capture; refinement goes on without magnification");
}

std::expected<TextRenderer, std::string> build_text_renderer(const config::Ui& ui) {
  auto loaded = load_text_renderer(ui);
  if (!loaded) return std::unexpected(loaded.error().message());
  if (loaded->warning) report_failure(*loaded->warning);
  return std::move(loaded->renderer);
}

}  // namespace

// ---- App -------------------------------------------------------------------------------------

std::expected<std::unique_ptr<App>, std::string> App::create(
    std::unique_ptr<Desktop> desktop, Config config,
    std::optional<std::string> config_path, MonotonicClock clock) {
  if (auto ok = check_inhibition(config, *desktop); !ok) return std::unexpected(ok.error());
  warn_without_inhibition(config, *desktop);
  inform_without_capture(config, *desktop);
  auto text = build_text_renderer(config.ui);
  if (!text) return std::unexpected(text.error());
  if (!clock) clock = [] { return std::chrono::steady_clock::now(); };

  auto controller =
      std::make_unique<Controller>(std::move(desktop), std::move(config), std::move(config_path),
                                   std::move(*text), std::move(clock));
  std::unique_ptr<App> app(new App(std::move(controller)));
  app->controller_->desktop().set_events(app.get());
  app->controller_->apply_memory_setting();
  return app;
}

App::App(std::unique_ptr<Controller> controller) : controller_(std::move(controller)) {}
App::~App() = default;

std::expected<std::string, std::string> App::handle_command(const Command& command) {
  return controller_->handle_command(command);
}
void App::start_command(const Command& command, CommandAnswer answer) {
  controller_->start_command(command, std::move(answer));
}
void App::cancel() { controller_->cancel(); }
void App::on_key(const KeyEvent& event) { controller_->handle_key(event); }
void App::on_capture(const std::string& output, std::uint64_t serial,
                     std::expected<HeldCapture, std::string> result) {
  controller_->capture_finished(output, serial, std::move(result));
}
void App::on_configured_redraw() { controller_->configured_redraw(); }
void App::on_cancel() { controller_->cancel(); }
void App::on_timer(TimerKind kind, std::uint64_t token) { controller_->on_timer(kind, token); }
void App::on_keyboard_focus(bool focused) { controller_->keyboard_focus(focused); }
void App::on_inhibitor_inactive() { controller_->inhibitor_inactive(); }
void App::set_hint_source(std::unique_ptr<HintSource> source) {
  controller_->set_hint_source(std::move(source));
}
ModeKind App::mode() const { return controller_->mode_kind(); }
Desktop& App::desktop() { return controller_->desktop(); }
const Config& App::config() const { return controller_->config(); }

// ---- Controller: state and commands ----------------------------------------------------------

App::Controller::Controller(std::unique_ptr<Desktop> desktop, Config config,
                            std::optional<std::string> config_path, TextRenderer text,
                            MonotonicClock clock)
    : desktop_(std::move(desktop)),
      config_(std::move(config)),
      config_path_(std::move(config_path)),
      text_(std::move(text)),
      clock_(std::move(clock)) {}

ModeKind App::Controller::mode_kind() const {
  return std::visit(Overloaded{[](const mode::Idle&) { return ModeKind::Idle; },
                               [](const mode::Grid&) { return ModeKind::Grid; },
                               [](const mode::Mouse&) { return ModeKind::Mouse; },
                               [](const mode::Scroll&) { return ModeKind::Scroll; }},
                    mode_);
}

GridSession* App::Controller::grid_session() {
  auto* grid = std::get_if<mode::Grid>(&mode_);
  return grid ? &grid->session : nullptr;
}

MouseState* App::Controller::mouse_state() {
  auto* mouse = std::get_if<mode::Mouse>(&mode_);
  return mouse ? &mouse->state : nullptr;
}

std::expected<std::string, std::string> App::Controller::handle_command(const Command& command) {
  return std::visit(
      Overloaded{
          [](const command::Daemon&) -> std::expected<std::string, std::string> {
            return std::unexpected(std::string("daemon requests cannot be nested"));
          },
          [this](const command::Reload&) { return reload(); },
          [this](const command::Cancel&) -> std::expected<std::string, std::string> {
            cancel();
            return std::string("cancelled");
          },
          [this](const command::Grid& grid_command) { return grid(grid_command.options); },
          [this](const command::Mouse&) { return mouse(); },
          [this](const command::Click& click_command) { return click(click_command.button); },
          [this](const command::Scroll& scroll_command) {
            return scroll(scroll_command.direction, scroll_command.step);
          },
          [](const command::Hints&) -> std::expected<std::string, std::string> {
            // Hints answer once the applications have, which this entry cannot wait for.
            return std::unexpected(std::string("hints are answered through start_command"));
          },
      },
      command);
}

Status App::Controller::focus_check() {
  auto focused = desktop_->commands().focused_output();
  if (!focused) return std::unexpected(focused.error());
  // No name: the compositor could not tell, so the last known output stays.
  if (!*focused) return {};
  const std::string& name = **focused;
  const auto& outputs = desktop_->overlays().outputs();
  const bool active = std::any_of(outputs.begin(), outputs.end(),
                                  [&](const OutputRecord& output) { return output.name == name; });
  if (!active) return std::unexpected(fmt::format("focused output {} is not active", name));
  focused_output_ = name;
  return {};
}

std::expected<std::string, std::string> App::Controller::reload() {
  auto loaded = load_config(config_path_);
  if (!loaded) return std::unexpected(loaded.error().message());
  if (auto ok = check_inhibition(*loaded, *desktop_); !ok) return std::unexpected(ok.error());
  auto text = build_text_renderer(loaded->ui);
  if (!text) return std::unexpected(text.error());

  // The keyboard is captured one way or the other depending on preserve_focus; a running mode
  // cannot switch, so it ends.
  if (loaded->general.preserve_focus != config_.general.preserve_focus) cancel();
  config_ = std::move(*loaded);
  text_ = std::move(*text);
  ++config_generation_;
  apply_memory_setting();
  if (hint_source_) hint_source_->prepare({.switch_on = config_.hints.enable_accessibility, .mirror = config_.hints.mirror});
  if (auto drawn = redraw(); !drawn) return std::unexpected(drawn.error());
  return std::string("configuration reloaded");
}

std::expected<std::vector<GridRegion>, std::string> App::Controller::grid_regions(
    const GridOptions& options, const std::string& focused) const {
  std::vector<GridRegion> regions;
  for (const OutputRecord& output : desktop_->overlays().outputs()) {
    regions.push_back(GridRegion{output.name, 0, 0, static_cast<std::uint32_t>(output.width),
                                 static_cast<std::uint32_t>(output.height)});
  }

  std::vector<GridRegion> chosen;
  if (options.output) {
    for (const GridRegion& region : regions) {
      if (region.output == *options.output) chosen.push_back(region);
    }
    if (chosen.empty()) {
      return std::unexpected(fmt::format("output {} is not active", quoted_name(*options.output)));
    }
    // Output names are unique in the list; keep one region even if the desktop repeated one.
    chosen.resize(1);
  } else {
    const OutputScope scope = options.scope.value_or(config_.general.scope);
    for (const GridRegion& region : regions) {
      if (scope == OutputScope::All || (!focused.empty() && region.output == focused)) {
        chosen.push_back(region);
      }
    }
  }
  return chosen;
}

std::expected<std::string, std::string> App::Controller::grid(const GridOptions& options) {
  labels_output_.clear();
  if (auto ok = focus_check(); !ok) return std::unexpected(ok.error());
  auto chosen = grid_regions(options, focused_output_);
  if (!chosen) return std::unexpected(chosen.error());

  auto session =
      start_grid_session(*chosen, config_, options, screen_capture() != nullptr);
  if (!session) return std::unexpected(session.error().message());

  pointer_target_.reset();
  if (auto ok = activate(mode::Grid{std::move(*session)}); !ok) return std::unexpected(ok.error());
  return std::string("grid active");
}

std::expected<std::string, std::string> App::Controller::mouse() {
  if (auto ok = focus_check(); !ok) return std::unexpected(ok.error());
  pointer_target_.reset();
  if (auto ok = activate(mode::Mouse{}); !ok) return std::unexpected(ok.error());
  return std::string("mouse mode active");
}

std::expected<std::string, std::string> App::Controller::click(PointerButton button) {
  if (auto ok = focus_check(); !ok) return std::unexpected(ok.error());
  cancel();
  if (auto clicked = desktop_->pointer().click(button); !clicked) {
    return std::unexpected(clicked.error().message());
  }
  return std::string("clicked");
}

std::expected<std::string, std::string> App::Controller::scroll(ScrollDirection direction,
                                                                std::optional<double> step) {
  if (auto ok = focus_check(); !ok) return std::unexpected(ok.error());
  cancel();
  const double amount = step.value_or(scroll_step(direction));
  if (config_.scroll.target == ScrollTarget::FocusedWindow) {
    // The cursor command must see the window layout the compositor has after every request
    // already sent.
    if (auto synced = desktop_->connection().roundtrip(); !synced) return std::unexpected(synced.error());
    if (auto moved = desktop_->commands().pointer_to_focused_window();
        !moved) {
      return std::unexpected(moved.error());
    }
  }
  if (auto scrolled = desktop_->pointer().scroll(direction, amount); !scrolled) {
    return std::unexpected(scrolled.error().message());
  }
  return std::string("scrolled");
}

double App::Controller::scroll_step(ScrollDirection direction) const {
  const bool vertical = direction == ScrollDirection::Up || direction == ScrollDirection::Down;
  return vertical ? config_.scroll.vertical_step : config_.scroll.horizontal_step;
}

// ---- Controller: mode changes ----------------------------------------------------------------

void App::Controller::cancel(bool prepare) {
  const bool left_a_mode = !std::holds_alternative<mode::Idle>(mode_);
  end_mode();
  if (auto parked = desktop_->overlays().park_overlays({}); !parked) {
    report_failure("cannot park overlays: " + parked.error());
  }
  // The parked overlays' buffers went back to the pool, and with them what they held.
  frame_history_.clear();
  grid_pictures_.clear();
  // Large frames and sessions are freed by now; without a trim the allocator keeps their pages
  // resident for as long as the daemon idles.
  if (left_a_mode) {
    malloc_trim(0);
    schedule_ready_grids();
    if (prepare) prepare_screen();
  }
}

void App::Controller::apply_memory_setting() {
  const bool keep = !config_.general.release_idle_memory;
  if (auto kept = desktop_->overlays().keep_memory_when_idle(keep); !kept) {
    report_failure("cannot prepare frame memory: " + kept.error());
  }
  if (!keep) drop_prepared();
  // Memory given back on the next park would otherwise stay until a mode has come and gone.
  if (!keep && std::holds_alternative<mode::Idle>(mode_)) {
    ready_grids_.clear();
    if (auto parked = desktop_->overlays().park_overlays({}); !parked) {
      report_failure("cannot park overlays: " + parked.error());
    }
  }
  if (std::holds_alternative<mode::Idle>(mode_)) schedule_ready_grids();
}

void App::Controller::end_mode() {
  end_hint_query();
  ++mode_generation_;
  ++timer_epoch_;
  // Timers already scheduled stay in the loop but carry the old epoch, so nothing is running.
  motion_timer_running_ = false;
  animation_timer_running_ = false;

  pending_capture_.reset();
  cancel_captures();
  held_captures_.clear();
  animation_.reset();
  motion_clock_ = MotionClock{};

  Mode old = std::exchange(mode_, Mode{mode::Idle{}});
  if (auto* mouse = std::get_if<mode::Mouse>(&old)) {
    for (const Effect& release : release_effects(mouse->state)) {
      const auto& button = std::get<effect::SetButton>(release);
      if (auto released = desktop_->pointer().release(button.button); !released) {
        report_failure("cannot release mouse button: " + released.error().message());
      }
    }
  }

  old = Mode{mode::Idle{}};
  release_drag();
  release_modifiers();

  desktop_->keyboard().increment_input_generation();
  desktop_->keyboard().release_keyboard();
}

std::expected<std::string, std::string> App::Controller::keyboard_output() const {
  const auto& overlays = desktop_->overlays().overlay_states();
  const auto has_overlay = [&](const std::string& name) {
    return std::any_of(overlays.begin(), overlays.end(),
                       [&](const Overlay& overlay) { return overlay.name == name; });
  };
  const GridSession* session = nullptr;
  if (const auto* grid = std::get_if<mode::Grid>(&mode_)) session = &grid->session;

  std::optional<std::string> first;
  for (const OutputRecord& output : desktop_->overlays().outputs()) {
    if (!has_overlay(output.name)) continue;
    bool candidate = false;
    if (session) {
      const auto& cells = current_level(*session).cells;
      candidate = std::any_of(cells.begin(), cells.end(),
                              [&](const GridCell& cell) { return cell.output == output.name; });
    } else {
      candidate = output.name == focused_output_;
    }
    if (!candidate) continue;
    if (output.name == focused_output_) return output.name;
    if (!first) first = output.name;
  }
  if (first) return *first;
  return std::unexpected(std::string("no configured output is available for keyboard input"));
}

Status App::Controller::activate(Mode mode) {
  // What the new mode shows would be in the image kept ready.
  drop_prepared();
  end_mode();
  mode_ = std::move(mode);
  // On failure the new mode stays installed: the caller's failure path cancels it.
  auto output = keyboard_output();
  if (!output) return std::unexpected(output.error());
  // The frames first: they are what the user waits for, and they reach the compositor in the
  // same flush as the keyboard change anyway.
  if (auto drawn = redraw(); !drawn) return drawn;
  // Outputs the new mode does not draw on would go on showing the old mode's frames.
  if (auto parked = desktop_->overlays().park_overlays(drawn_outputs_); !parked) return parked;
  return desktop_->keyboard().capture_keyboard(*output, config_.general.preserve_focus);
}

Status App::Controller::apply_effect(const Effect& effect) {
  return std::visit(
      Overloaded{
          [this](const effect::Redraw&) { return redraw(); },
          [this](const effect::MoveTo& move) -> Status {
            const auto& outputs = desktop_->overlays().outputs();
            const auto output =
                std::find_if(outputs.begin(), outputs.end(),
                             [&](const OutputRecord& record) { return record.name == move.output; });
            if (output == outputs.end()) {
              return std::unexpected(
                  PointerError{PointerError::Kind::MissingOutput, move.output}.message());
            }
            const std::int64_t x = std::int64_t{output->x} + std::int64_t{move.x};
            const std::int64_t y = std::int64_t{output->y} + std::int64_t{move.y};
            if (auto warped = desktop_->pointer().warp_pointer(x, y); !warped) {
              return std::unexpected(warped.error().message());
            }
            pointer_target_ = GridPoint{move.output, move.x, move.y};
            TARVIK_LOG(Debug, "tarvik::app", "pointer put output={} x={} y={}", move.output, x, y);
            return {};
          },
          [this](const effect::Click& click) -> Status {
            if (auto done = desktop_->pointer().click(click.button); !done) {
              return std::unexpected(done.error().message());
            }
            return {};
          },
          [this](const effect::DoubleClick& click) { return clicks(click.button, 2); },
          [this](const effect::TripleClick& click) { return clicks(click.button, 3); },
          [this](const effect::SetButton& set) -> Status {
            auto done = set.release ? desktop_->pointer().release(set.button)
                                    : desktop_->pointer().press(set.button);
            if (!done) {
              return std::unexpected(done.error().message());
            }
            return {};
          },
          [this](const effect::Scroll& scroll) -> Status {
            if (auto done = desktop_->pointer().scroll(scroll.direction, scroll_step(scroll.direction));
                !done) {
              return std::unexpected(done.error().message());
            }
            return {};
          },
          [this](const effect::EnterMouse&) -> Status { return activate(mode::Mouse{}); },
          [this](const effect::EnterScroll&) -> Status { return activate(mode::Scroll{}); },
          [this](const effect::Exit&) -> Status {
            cancel();
            return {};
          },
          [this](const effect::StartDrag&) { return start_drag(); },
          [this](const effect::HoldModifiers& hold) -> Status {
            if (auto held = desktop_->pointer().set_modifiers(hold.modifiers); !held) return held;
            held_modifiers_ = hold.modifiers;
            return {};
          },
          [this](const effect::Drop& drop_at) { return drop(drop_at); },
      },
      effect);
}

Status App::Controller::clicks(PointerButton button, int count) {
  for (int i = 0; i < count; ++i) {
    if (auto done = desktop_->pointer().click(button); !done) return std::unexpected(done.error().message());
  }
  return {};
}

void App::Controller::apply_effects(const Effects& effects) {
  for (const Effect& effect : effects) {
    if (auto done = apply_effect(effect); !done) {
      report_failure(done.error());
      cancel();
      return;
    }
  }
}

// ---- Controller: drawing ---------------------------------------------------------------------

Status App::Controller::redraw() {
  drawn_outputs_.clear();
  if (std::holds_alternative<mode::Idle>(mode_)) return {};

  FrameInput input{.config = config_,
                   .outputs = desktop_->overlays().outputs(),
                   .overlays = desktop_->overlays().overlay_states(),
                   .session = nullptr,
                   .capture_pending = false,
                   .animation = std::nullopt,
                   .capture = nullptr,
                   .capture_output = {},
                   .mouse = std::nullopt,
                   .pointer_target = pointer_target_,
                   .focused_output = focused_output_};

  if (auto* session = grid_session()) {
    input.session = session;
    input.capture_pending = pending_capture_.has_value();
    if (animation_) {
      auto frame = animation_step(*animation_, current_view(*session), now());
      // A finished animation, or one whose view is gone, is dropped: the current view shows.
      if (!frame || frame->finished) {
        animation_.reset();
      } else {
        input.animation = std::move(*frame);
      }
    }
    if (!held_captures_.empty()) {
      input.capture = &held_captures_.begin()->second;
      input.capture_output = held_captures_.begin()->first;
    }
  } else if (const auto* mouse = std::get_if<mode::Mouse>(&mode_)) {
    input.mouse = MouseFrameState{false, MouseLockState{mouse->state.locked, mouse->state.lock_armed}};
  } else if (std::holds_alternative<mode::Scroll>(mode_)) {
    input.mouse = MouseFrameState{true, MouseLockState{}};
  }

  const FramePlan plan = plan_frames(input);
  // A size no canvas can have fails the redraw before any output shows a new frame.
  for (const PlannedFrame& frame : plan.frames) {
    if (auto size = Canvas::check_size(frame.width, frame.height); !size) {
      return std::unexpected(size.error().message());
    }
  }
  if (show_ready_grid(input, plan)) return {};
  // Whatever was drawn ahead is not this mode's; its targets would be replaced anyway.
  ready_grids_.clear();
  // Each frame is drawn straight into the buffer it is shown from: at large sizes copying a
  // finished frame there costs as much as a good part of drawing it. A buffer that still holds
  // a recent frame is drawn only where the new one differs, and the compositor is told only
  // where it differs from the frame on screen.
  std::vector<std::uint64_t> new_tags;
  for (const PlannedFrame& frame : plan.frames) {
    const std::string& name = frame.output->name;
    auto target = take_frame_target(name, frame.width, frame.height);
    if (!target) return std::unexpected(target.error());
    const auto started = std::chrono::steady_clock::now();
    target->damage_since = frame_history_.shown(name);
    if (holds_same_grid(input, *target)) {
      // Nothing to record or draw: only where the frame on screen differs is damaged.
      const DamageRegion changed = frame_history_.damage_between(
          name, target->damage_since, target->holds, frame.width, frame.height);
      if (!changed.is_whole()) target->damage = damage_rects(changed);
      target->tag = target->holds;
      TARVIK_LOG(Debug, "tarvik::app",
                 "frame drawn output={} holds={} pixels=0 rects=0 us={} again", name,
                 target->holds,
                 std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count());
      const std::uint64_t tag = target->tag;
      if (auto shown = desktop_->overlays().present_frame(std::move(*target)); !shown) return shown;
      frame_history_.shown(name, tag);
      drawn_outputs_.push_back(name);
      continue;
    }
    Scene scene = record_frame(text_, input, plan, frame);
    DamageRegion redrawn;
    {
      auto canvas = Canvas::wrap(target->pixels, frame.width, frame.height,
                                 Canvas::Start::Undefined);
      if (!canvas) return std::unexpected(canvas.error().message());
      const auto recorded = std::chrono::steady_clock::now();
      redrawn = frame_history_.damage(name, target->holds, scene.items(), frame.width,
                                      frame.height, config_generation_);
      const auto compared = std::chrono::steady_clock::now();
      draw_scene(scene, *canvas, redrawn);
      const auto us = [](auto from, auto to) {
        return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
      };
      TARVIK_LOG(Debug, "tarvik::app",
                 "frame drawn output={} holds={} pixels={} rects={} us={} record_us={} "
                 "damage_us={}",
                 name, target->holds, redrawn.area(), redrawn.rects().size(),
                 us(started, std::chrono::steady_clock::now()), us(started, recorded),
                 us(recorded, compared));
    }
    const FrameHistory::Kept kept =
        frame_history_.keep(name, target->holds, redrawn, target->damage_since,
                            scene.release_items(), frame.width, frame.height, config_generation_);
    const std::uint64_t tag = kept.tag;
    if (!kept.since_shown.is_whole()) target->damage = damage_rects(kept.since_shown);
    target->tag = tag;
    if (auto shown = desktop_->overlays().present_frame(std::move(*target)); !shown) return shown;
    frame_history_.shown(name, tag);
    drawn_outputs_.push_back(name);
    new_tags.push_back(tag);
  }
  note_grid_picture(input, std::move(new_tags));
  return {};
}

void App::Controller::redraw_or_cancel() {
  if (auto drawn = redraw(); !drawn) {
    report_failure("cannot redraw: " + drawn.error());
    cancel();
  }
}

void App::Controller::configured_redraw() {
  // A new overlay or scale: what was drawn ahead is for the old ones, and so is an image kept
  // ready (its copies are made at the size the output had when the watch began).
  if (std::holds_alternative<mode::Idle>(mode_)) {
    drop_prepared();
    schedule_ready_grids();
    return;
  }
  if (auto drawn = redraw(); !drawn) {
    TARVIK_LOG(Error, "tarvik::wayland", "cannot redraw configured output: {}", drawn.error());
    cancel();
  }
}

}  // namespace tarvik
