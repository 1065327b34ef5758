// Hints: the controls of the applications on the focused output, labelled and chosen like grid
// cells. The request asks the hint source and returns to the event loop; the answer goes out
// when the source's result has been shown (the labels, or the grid when there are none).
#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/controller.h"
#include "app/report.h"
#include "cli/words.h"
#include "logging/log.h"
#include "mode/hint_level.h"

// g++ 12 false positive on std::vector<std::variant> growth; see app.cpp.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace tarvik {

namespace {

constexpr const char* kTarget = "tarvik::app";

const OutputRecord* find_output(const std::vector<OutputRecord>& outputs, std::string_view name) {
  const auto found = std::find_if(outputs.begin(), outputs.end(),
                                  [&](const OutputRecord& output) { return output.name == name; });
  return found == outputs.end() ? nullptr : &*found;
}

}  // namespace

App::Controller::~Controller() {
  // A client still waiting for its labels learns that none will come.
  end_hint_query("daemon stopped");
}

void App::Controller::set_hint_source(std::unique_ptr<HintSource> source) {
  end_hint_query();
  hint_source_ = std::move(source);
  if (hint_source_) hint_source_->prepare({.switch_on = config_.hints.enable_accessibility, .mirror = config_.hints.mirror});
}

void App::Controller::start_command(const Command& command, CommandAnswer answer) {
  // Whatever the new request is, a query still waiting for the applications is over.
  end_hint_query();
  if (const auto* hints = std::get_if<command::Hints>(&command)) {
    start_hints(hints->options, std::move(answer));
    return;
  }
  auto outcome = handle_command(command);
  if (!outcome) cancel();
  answer(std::move(outcome));
}

void App::Controller::end_hint_query(std::string_view why) {
  if (hints_.check) {
    hints_.check.reset();
    if (hint_source_) hint_source_->cancel();
  }
  if (!hints_.query) return;
  // Taken out first: the answer may lead anywhere, and the query must be gone by then.
  HintQueryState query = std::move(*hints_.query);
  hints_.query.reset();
  if (hint_source_) hint_source_->cancel();
  if (!std::holds_alternative<vision_wait::Idle>(query.vision)) {
    abandon_vision_wait(query.vision);
    cancel_captures();
  }
  query.answer(std::unexpected(std::string(why)));
}

void App::Controller::start_hints(const HintOptions& options, CommandAnswer answer) {
  // A change the compositor has drawn already must reach the image kept ready before this
  // request decides to use it.
  if (prepared_.current()) {
    if (auto caught = desktop_->connection().catch_up(); !caught) {
      TARVIK_LOG(Debug, kTarget, "cannot read the compositor's events: {}", caught.error());
      prepared_.drop();
    }
  }
  // Like any mode request, hints end the running mode first.
  cancel(false);
  if (auto ok = focus_check(); !ok) {
    answer(std::unexpected(ok.error()));
    return;
  }
  const OutputRecord* output = find_output(desktop_->overlays().outputs(), focused_output_);
  if (output == nullptr) {
    auto outcome = hint_fallback(options, "no focused output");
    if (!outcome) cancel();
    answer(std::move(outcome));
    return;
  }

  const std::uint64_t token = ++hints_.token;
  hints_.query = HintQueryState{token, options, output->name, std::move(answer)};
  hints_.query->asked = now();
  // Where the screen has not changed since the image kept ready was copied, that image serves.
  // Else, where the last request here needed the screen's image, this one asks for it before
  // the applications, whose answers then arrive while the compositor copies.
  if (!confirm_prepared(output->name) && hints_.vision_output == output->name) {
    start_vision_capture();
  }
  if (hint_source_ == nullptr) {
    // No accessibility at all: what there is to label is in the screen image, if anywhere.
    HintResult none{{}, "no accessibility", {Rect{0, 0, static_cast<std::uint32_t>(output->width),
                                                  static_cast<std::uint32_t>(output->height)}}};
    hints_found(token, std::move(none));
    return;
  }
  const HintQuery query{.scope = options.scope.value_or(config_.hints.scope),
                        .output = *output,
                        .deadline = std::chrono::milliseconds(config_.hints.deadline_ms),
                        .bare_found = [this, token] { windows_without_controls(token); }};
  TARVIK_LOG(Debug, kTarget, "asking for controls output={} scope={} deadline_ms={}",
             output->name, word(query.scope), config_.hints.deadline_ms);
  hint_source_->start(query, [this, token](HintResult result) {
    hints_found(token, std::move(result));
  });
}

void App::Controller::hints_found(std::uint64_t token, HintResult result) {
  if (hints_.check && hints_.check->token == token && !result.provisional) {
    hints_checked(std::move(result));
    return;
  }
  // The source promises silence after cancel; a reply for an ended query is dropped anyway.
  if (!hints_.query || hints_.query->token != token) {
    TARVIK_LOG(Debug, kTarget, "ignoring the controls of an ended query");
    return;
  }
  if (look_at_screen(result)) return;
  HintQueryState query = std::move(*hints_.query);
  hints_.query.reset();
  const std::size_t from_source = result.targets.size();
  answer_hints(std::move(query), std::move(result), from_source);
}

void App::Controller::answer_hints(HintQueryState query, HintResult result,
                                   std::size_t from_source) {
  auto outcome = show_hints(query.options, query.output, result);
  if (!outcome) {
    cancel();
  } else if (result.provisional && grid_session() != nullptr) {
    const auto split = result.targets.begin() + static_cast<std::ptrdiff_t>(from_source);
    hints_.check = HintCheckState{query.token, query.options, query.output,
                                 {result.targets.begin(), split}, {},
                                 {split, result.targets.end()}};
  }
  query.answer(std::move(outcome));
}

void App::Controller::hints_checked(HintResult result) {
  HintCheckState check = std::move(*hints_.check);
  hints_.check.reset();
  if (result.targets == check.targets) {
    TARVIK_LOG(Debug, kTarget, "remembered controls confirmed held_keys={}", check.held.size());
    for (const KeyEvent& key : check.held) {
      if (grid_session() == nullptr) break;
      handle_key(key);
    }
    return;
  }
  // Acting on the old labels could hit a control that is no longer there: the keys typed
  // meanwhile are dropped, and the labels are made again from what the applications say now.
  TARVIK_LOG(Info, kTarget,
             "the controls changed since they were remembered; labelling them again dropped_keys={}",
             check.held.size());
  result.targets.insert(result.targets.end(), check.seen.begin(), check.seen.end());
  if (auto outcome = show_hints(check.options, check.output, result); !outcome) {
    report_failure(outcome.error());
    cancel();
  }
}

std::expected<std::string, std::string> App::Controller::show_hints(const HintOptions& options,
                                                                    const std::string& output,
                                                                    const HintResult& result) {
  // A layout change while the applications answered has cancelled the query; checked anyway.
  const OutputRecord* record = find_output(desktop_->overlays().outputs(), output);
  if (record == nullptr) return std::unexpected(fmt::format("focused output {} is not active", output));

  const GridRegion region{record->name, 0, 0, static_cast<std::uint32_t>(record->width),
                          static_cast<std::uint32_t>(record->height)};
  std::vector<Rect> rects;
  rects.reserve(result.targets.size());
  for (const HintTarget& target : result.targets) rects.push_back(target.rect);
  HintLevel labelled =
      layout_hints(region, rects, config_.grid.max_cells, config_.grid.max_label_length);
  if (labelled.level.cells.empty()) {
    std::string_view reason = result.empty_reason;
    if (reason.empty()) reason = result.targets.empty() ? "nothing actionable" : "no control on the output";
    return hint_fallback(options, reason);
  }
  if (labelled.dropped > 0) {
    TARVIK_LOG(Warn, kTarget, "more controls than labels; the rest stay unlabelled labelled={} left_out={}",
               labelled.level.cells.size(), labelled.dropped);
  }
  TARVIK_LOG(Debug, kTarget, "labelling controls output={} count={}", record->name,
             labelled.level.cells.size());

  auto session = start_hint_session(region, std::move(labelled.level), config_, options.action,
                                    screen_capture() != nullptr);
  if (!session) return std::unexpected(session.error().message());
  pointer_target_.reset();
  if (auto ok = activate(mode::Grid{std::move(*session)}); !ok) return std::unexpected(ok.error());
  ahead_.labels_output = record->name;
  return std::string("hints active");
}

std::expected<std::string, std::string> App::Controller::hint_fallback(const HintOptions& options,
                                                                       std::string_view reason) {
  TARVIK_LOG(Info, kTarget, "no controls to label; showing the grid instead reason={}",
             quoted_name(reason));
  return grid(GridOptions{.scope = OutputScope::Focused,
                          .output = std::nullopt,
                          .action = options.action,
                          .auto_descend = std::nullopt,
                          .max_depth = std::nullopt});
}

}  // namespace tarvik
