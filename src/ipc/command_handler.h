// What the daemon's request handling calls: the application controller's command entry.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "cli/command.h"

namespace tarvik {

// The outcome of one command: the success text, or the error's display text.
using CommandOutcome = std::expected<std::string, std::string>;
using CommandAnswer = std::function<void(CommandOutcome)>;

class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // Carries out one command: the success text, or the error's display text.
  virtual CommandOutcome handle_command(const Command& command) = 0;
  // Leaves whatever mode is active; called before a failure is answered.
  virtual void cancel() = 0;
  // Carries out one command and answers exactly once through `answer`: at once, or later on
  // the event-loop thread for a command whose answer waits for something (hints wait for the
  // applications). A failure is answered after the mode it concerned has ended. By default
  // handle_command answers at once.
  virtual void start_command(const Command& command, CommandAnswer answer) {
    CommandOutcome outcome = handle_command(command);
    if (!outcome) cancel();
    answer(std::move(outcome));
  }
};

}  // namespace tarvik
