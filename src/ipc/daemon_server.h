// The daemon's side of its socket, inside the event loop: no client can hold the loop.
//
// Every accepted connection is registered non-blocking with its own deadline. Its request is
// gathered as the bytes arrive (RequestFrame) and handled once whole; the answer is written as
// the peer takes it, and the connection closed. A client that stays silent gets the timed-out
// answer at its deadline; one that does not read its answer is dropped at the same deadline,
// counted from the moment the answer is ready. A command that answers later (hints) keeps its
// connection, unwatched and without a deadline, until it does.
//
// Bounds, so a flood of clients cannot crowd out the Wayland side:
// - at most `max_connections` connections at once; beyond that the oldest one still reading
//   or writing is closed to make room, logged once per burst;
// - an accepted descriptor that would eat into the last `fd_reserve` descriptors of the
//   process's limit makes room the same way and moves down into the descriptor given back; a
//   spare descriptor keeps the accept loop moving when the limit is reached anyway;
// - memory per connection is its request's bytes, at most max_request_bytes.
// Keys come first: each loop iteration accepts a bounded batch and handles at most one whole
// request, so a key event or a frame callback waits for no more than one request's handling.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ipc/command_handler.h"
#include "ipc/daemon_socket.h"
#include "ipc/event_loop.h"
#include "ipc/ipc_error.h"
#include "ipc/protocol.h"
#include "ipc/unix_socket.h"

namespace tarvik {

struct ServerLimits {
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // One constant for the cap: a status bar or two and a burst of key-bound commands stay far
  // below it; a runaway script reaches it within a second.
  static constexpr std::size_t default_max_connections = 256;
  // Room for what the Wayland connection and the accessibility bus may still open: shm pools,
  // keymaps, a bus connection per application.
  static constexpr std::size_t default_fd_reserve = 128;

  std::chrono::milliseconds deadline = DaemonSocket::default_read_deadline;
  std::size_t max_connections = default_max_connections;
  std::size_t fd_reserve = default_fd_reserve;
  // The process's descriptor limit; nullopt reads RLIMIT_NOFILE.
  std::optional<std::size_t> fd_limit = std::nullopt;
  // Deadlines are judged on this clock; the loop's timer only wakes the server up.
  Clock clock = [] { return std::chrono::steady_clock::now(); };
};

class DaemonServer {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  DaemonServer(EventLoop& loop, DaemonSocket socket, CommandHandler& handler,
               ServerLimits limits = {});
  ~DaemonServer();
  DaemonServer(const DaemonServer&) = delete;
  DaemonServer& operator=(const DaemonServer&) = delete;

  // The listening descriptor, for a readable source that calls accept_pending.
  int fd() const { return listener_.get(); }

  // Accepts a batch of waiting connections. Fails only when accepting fails for a reason other
  // than an interruption, an aborted connection, an empty backlog or the descriptor limit.
  std::expected<void, IpcError> accept_pending();

  // Answers or drops every connection whose deadline has passed on the clock. The loop's timer
  // calls it; a test with its own clock calls it after moving the clock on.
  void expire_due();

  std::size_t open_connections() const { return connections_.size(); }
  // The earliest deadline of a connection, if any has one.
  std::optional<Deadline> next_deadline() const;

 private:
  using Id = std::uint64_t;
  enum class Stage { Reading, Handling, Writing };
  struct Connection {
    UniqueFd stream;
    Stage stage = Stage::Reading;
    std::optional<EventLoop::SourceId> source;
    std::optional<Deadline> deadline;
    RequestFrame frame;
    std::string answer;
    std::size_t json_length = 0;
    std::size_t sent = 0;
  };

  void adopt(UniqueFd stream);
  // False when `stream` is to be refused; it may move to a lower descriptor.
  bool make_room(UniqueFd& stream);
  bool close_oldest();
  bool in_reserve(int fd) const;
  void note_crowding(std::string_view why);
  void refuse_beyond_the_limit();

  EventLoop::Result on_ready(Id id, std::uint32_t events);
  void read_some(Id id, Connection& connection);
  void handle(Id id, Connection& connection);
  void answer(Id id, const Response& response);
  // True once the answer is out or the peer is beyond reach (logged); false while it waits.
  bool write_some(Connection& connection);
  void time_out(Id id, Connection& connection);

  bool watch(Id id, Connection& connection, std::uint32_t interest);
  void unwatch(Connection& connection);
  void set_deadline(Id id, Connection& connection, std::optional<Deadline> deadline);
  void close(Id id);
  void arm_timer();

  EventLoop& loop_;
  UniqueFd listener_;
  CommandHandler& handler_;
  ServerLimits limits_;
  std::size_t fd_limit_;
  // Taken out to accept and refuse one connection when the process has no descriptor left.
  UniqueFd spare_;

  Id next_id_ = 1;
  // Ids grow with acceptance, so the first entry is the oldest connection.
  std::map<Id, Connection> connections_;
  std::set<std::pair<Deadline, Id>> deadlines_;
  std::optional<EventLoop::TimerId> timer_;
  Deadline timer_for_{};
  EventLoop::HookId round_hook_ = 0;
  bool handled_this_round_ = false;
  // A burst of crowding is logged once: from the first connection closed for room until a
  // whole deadline passes without another.
  bool crowded_ = false;
  Deadline crowded_until_{};
  // Answers that arrive after the server is gone find this expired.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tarvik
