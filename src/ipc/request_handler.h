// The daemon's side of one exchange: from the request text to the answer.
#pragma once

#include <functional>
#include <string_view>

#include "ipc/command_handler.h"
#include "ipc/protocol.h"

namespace tarvik {

// Decodes one request (whitespace around it allowed), refuses other protocol versions, and
// hands the command to `handler`. When the handler fails, the active mode is cancelled before
// the failure is answered. Never fails itself: every problem becomes an answer with ok false.
Response handle_request(std::string_view text, CommandHandler& handler);

// The same through CommandHandler::start_command: `respond` runs exactly once, at once or, for
// a command that answers later, on the event-loop thread when it does.
void handle_request(std::string_view text, CommandHandler& handler,
                    std::function<void(Response)> respond);

}  // namespace tarvik
