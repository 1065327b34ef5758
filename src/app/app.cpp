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
  controller_->on_capture(output, serial, std::move(result));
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
      clock_(std::move(clock)),
      lens_(*desktop_, config_, captures_, clock_),
      prepared_(*desktop_, captures_),
      motion_(desktop_->pointer(), desktop_->timers(), config_, clock_),
      drag_(desktop_->pointer(), desktop_->timers()) {}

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
  ahead_.labels_output.clear();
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
  ahead_.pictures.clear();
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
  if (!keep) prepared_.drop();
  // Memory given back on the next park would otherwise stay until a mode has come and gone.
  if (!keep && std::holds_alternative<mode::Idle>(mode_)) {
    ahead_.grids.clear();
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
  motion_.reset();
  lens_.reset();
  cancel_captures();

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
  prepared_.drop();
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

}  // namespace tarvik
