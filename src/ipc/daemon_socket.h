// The daemon's listening socket: binding with the single-instance rule, the guard that removes
// the socket file, and the framing of one request line.
//
// Binding probes the path first: a daemon that answers there means AlreadyRunning and its file
// is left alone; otherwise whatever sits at the path is removed and the socket bound, mode 0600,
// close-on-exec, non-blocking. Serving the connections is daemon_server.h's.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/command_handler.h"
#include "ipc/event_loop.h"
#include "ipc/ipc_error.h"
#include "ipc/unix_socket.h"

namespace tarvik {

// Discarding the guard removes the socket file; a removal failure is ignored.
class SocketPathGuard {
 public:
  explicit SocketPathGuard(std::string path) : path_(std::move(path)) {}
  SocketPathGuard(SocketPathGuard&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  SocketPathGuard& operator=(SocketPathGuard&& other) noexcept;
  SocketPathGuard(const SocketPathGuard&) = delete;
  SocketPathGuard& operator=(const SocketPathGuard&) = delete;
  ~SocketPathGuard();

  const std::string& path() const;

 private:
  std::optional<std::string> path_;
};

// The longest request line; longer input is cut here and decoded as it is.
inline constexpr std::size_t max_request_bytes = 65536;

// The bound listener on its way into the event loop (add_listener_source).
class DaemonSocket {
 public:
  static constexpr std::chrono::milliseconds default_read_deadline{1000};

  explicit DaemonSocket(UniqueFd listener) : listener_(std::move(listener)) {}

  int fd() const { return listener_.get(); }

 private:
  friend class DaemonServer;
  UniqueFd listener_;
};

struct BoundDaemonSocket {
  DaemonSocket socket;
  SocketPathGuard guard;
};

// At the resolved path; NoRuntimeDirectory without XDG_RUNTIME_DIR.
std::expected<BoundDaemonSocket, IpcError> bind_daemon_socket();
std::expected<BoundDaemonSocket, IpcError> bind_daemon_socket_at(const std::string& path);

// One request text as its bytes arrive: up to and including the first line feed, to end of
// stream, or max_request_bytes, whichever comes first. What follows the line feed is not part of
// the request. Holds no more than the request's own bytes.
class RequestFrame {
 public:
  // Takes what belongs to the request from `chunk`; true once the request is whole.
  bool take(std::string_view chunk);
  void end_of_stream() { complete_ = true; }
  bool complete() const { return complete_; }
  // How many bytes the request may still grow by.
  std::size_t room() const { return max_request_bytes - text_.size(); }
  std::size_t size() const { return text_.size(); }
  // The whole text, which must be UTF-8; failures are IpcError::Io.
  std::expected<std::string, IpcError> finish() &&;

 private:
  std::string text_;
  bool complete_ = false;
};

// Moves the listener into `loop` as a level-triggered readable source, with a DaemonServer
// (daemon_server.h) at the default limits serving `handler` behind it; the server lives as long
// as the source. An accept failure ends the loop with the IpcError's text.
std::expected<EventLoop::SourceId, EventLoopError> add_listener_source(EventLoop& loop,
                                                                       DaemonSocket socket,
                                                                       CommandHandler& handler);

}  // namespace tarvik
