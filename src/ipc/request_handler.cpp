#include "ipc/request_handler.h"

#include <fmt/format.h>

#include "ipc/ipc_error.h"
#include "logging/log.h"

namespace tarvik {

namespace {

// The command of a request the daemon serves, or the answer refusing it.
std::expected<Command, Response> accepted_command(std::string_view text) {
  // The whole request is decoded before its version is looked at, so a request of another
  // version whose command does not decode gets the decoding error.
  auto request = decode_request(text);
  if (!request) {
    return std::unexpected(
        Response{false, IpcError::json_error(std::move(request.error())).message()});
  }
  if (request->version != protocol_version) {
    return std::unexpected(
        Response{false, IpcError::rejected(fmt::format("protocol version {} is unsupported; "
                                                       "expected {}",
                                                       request->version, protocol_version))
                            .message()});
  }
  TARVIK_LOG(Debug, "tarvik::wayland", "received IPC command={}", command_json(request->command));
  return std::move(request->command);
}

Response response_of(CommandOutcome outcome) {
  if (!outcome) return Response{false, std::move(outcome.error())};
  return Response{true, std::move(*outcome)};
}

}  // namespace

void handle_request(std::string_view text, CommandHandler& handler,
                    std::function<void(Response)> respond) {
  auto command = accepted_command(text);
  if (!command) {
    respond(std::move(command.error()));
    return;
  }
  handler.start_command(*command, [respond = std::move(respond)](CommandOutcome outcome) {
    respond(response_of(std::move(outcome)));
  });
}

Response handle_request(std::string_view text, CommandHandler& handler) {
  auto command = accepted_command(text);
  if (!command) return std::move(command.error());
  auto outcome = handler.handle_command(*command);
  if (!outcome) {
    handler.cancel();
    return Response{false, std::move(outcome.error())};
  }
  return Response{true, std::move(*outcome)};
}

}  // namespace tarvik
