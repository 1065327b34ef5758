#include "ipc/daemon_server.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include "ipc/json.h"
#include "ipc/request_handler.h"
#include "logging/log.h"
#include "logging/system_error.h"

namespace tarvik {

namespace {

constexpr const char* kTarget = "tarvik::ipc";

// Connections taken from the backlog per readiness report: the rest wait for the next loop
// iteration, after whatever else is ready (the Wayland connection above all).
constexpr int accept_batch = 32;

std::size_t process_fd_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<int>::max();
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

UniqueFd open_spare() { return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

void log_request_read() {
  // Monotonic read time (CLOCK_MONOTONIC), the near end of the daemon's request-to-frame time.
  TARVIK_LOG(Trace, kTarget, "request read t_ns={}",
             std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace

DaemonServer::DaemonServer(EventLoop& loop, DaemonSocket socket, CommandHandler& handler,
                           ServerLimits limits)
    : loop_(loop),
      listener_(std::move(socket.listener_)),
      handler_(handler),
      limits_(std::move(limits)),
      fd_limit_(limits_.fd_limit.value_or(process_fd_limit())),
      spare_(open_spare()) {
  limits_.max_connections = std::max<std::size_t>(limits_.max_connections, 1);
  round_hook_ = loop_.add_before_wait([this]() -> EventLoop::Result {
    handled_this_round_ = false;
    return {};
  });
}

DaemonServer::~DaemonServer() {
  for (auto& [id, connection] : connections_) unwatch(connection);
  if (timer_) loop_.cancel_timer(*timer_);
  loop_.remove_hook(round_hook_);
}

std::optional<DaemonServer::Deadline> DaemonServer::next_deadline() const {
  if (deadlines_.empty()) return std::nullopt;
  return deadlines_.begin()->first;
}

std::expected<void, IpcError> DaemonServer::accept_pending() {
  for (int taken = 0; taken < accept_batch; ++taken) {
    UniqueFd stream(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!stream) {
      // A client that gave up between connecting and being accepted is its own loss, not
      // the daemon's: treated like an interruption.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
      if (errno == EMFILE || errno == ENFILE) {
        refuse_beyond_the_limit();
        continue;
      }
      return std::unexpected(IpcError::io(errno));
    }
    if (make_room(stream)) adopt(std::move(stream));
  }
  return {};
}

void DaemonServer::refuse_beyond_the_limit() {
  note_crowding("the daemon has no file descriptor left for new clients");
  if (close_oldest()) return;
  // Nothing of ours to give back: the spare descriptor lets the waiting client be taken off
  // the backlog and closed, or the listener would be reported ready forever.
  spare_.reset();
  UniqueFd refused(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  refused.reset();
  spare_ = open_spare();
}

bool DaemonServer::close_oldest() {
  // The oldest connection still reading or writing makes room; one whose command is still at
  // work is somebody's answer in the making.
  for (auto& [id, connection] : connections_) {
    if (connection.stage != Stage::Handling) {
      close(id);
      return true;
    }
  }
  return false;
}

bool DaemonServer::in_reserve(int fd) const {
  // Descriptors are handed out lowest first, so a number this high means this few are left.
  return static_cast<std::size_t>(fd) + limits_.fd_reserve >= fd_limit_;
}

bool DaemonServer::make_room(UniqueFd& stream) {
  if (connections_.size() >= limits_.max_connections) {
    note_crowding(fmt::format("more than {} clients are waiting on the daemon socket",
                              limits_.max_connections));
    if (!close_oldest()) return false;
  }
  if (in_reserve(stream.get())) {
    note_crowding(fmt::format("fewer than {} file descriptors are left for the daemon",
                              limits_.fd_reserve));
    if (!close_oldest()) return false;
    // The newcomer moves down into the number just given back, out of the reserve.
    UniqueFd lower(::fcntl(stream.get(), F_DUPFD_CLOEXEC, 0));
    if (!lower || in_reserve(lower.get())) return false;
    stream = std::move(lower);
  }
  return true;
}

void DaemonServer::note_crowding(std::string_view why) {
  const Deadline now = limits_.clock();
  // A burst lasts until a whole deadline has passed without room having to be made.
  if (!crowded_ || now >= crowded_until_) {
    TARVIK_LOG(Warn, kTarget, "{}; closing the oldest connections to make room", why);
  }
  crowded_ = true;
  crowded_until_ = now + limits_.deadline;
}

void DaemonServer::adopt(UniqueFd stream) {
  const Id id = next_id_++;
  auto [it, inserted] = connections_.emplace(id, Connection{});
  it->second.stream = std::move(stream);
  if (!watch(id, it->second, EventLoop::readable)) {
    connections_.erase(it);
    return;
  }
  set_deadline(id, it->second, limits_.clock() + limits_.deadline);
}

EventLoop::Result DaemonServer::on_ready(Id id, std::uint32_t) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) return {};
  Connection& connection = it->second;
  switch (connection.stage) {
    case Stage::Reading:
      // One whole request per loop iteration; the others stay readable and are reported again.
      if (!handled_this_round_) read_some(id, connection);
      break;
    case Stage::Writing:
      if (write_some(connection)) close(id);
      break;
    case Stage::Handling:
      break;
  }
  return {};
}

void DaemonServer::read_some(Id id, Connection& connection) {
  char buffer[8192];
  const std::size_t want = std::min(sizeof buffer, connection.frame.room());
  const ssize_t n = ::recv(connection.stream.get(), buffer, want, 0);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return;
    const int failed = errno;
    log_request_read();
    answer(id, Response{false, IpcError::io(failed).message()});
    return;
  }
  if (n == 0) {
    connection.frame.end_of_stream();
  } else {
    connection.frame.take(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  if (connection.frame.complete()) handle(id, connection);
}

void DaemonServer::handle(Id id, Connection& connection) {
  handled_this_round_ = true;
  log_request_read();
  auto text = std::exchange(connection.frame, RequestFrame{}).finish();
  if (!text) {
    answer(id, Response{false, text.error().message()});
    return;
  }
  // Until the command answers, the client has nothing to say: its descriptor leaves the loop,
  // so a hang-up meanwhile cannot keep the loop awake.
  connection.stage = Stage::Handling;
  unwatch(connection);
  set_deadline(id, connection, std::nullopt);
  // The answer may come at once, inside this call, or later for a command that waits.
  handle_request(*text, handler_,
                 [this, id, alive = std::weak_ptr<int>(alive_)](const Response& response) {
                   if (!alive.expired()) answer(id, response);
                 });
}

void DaemonServer::answer(Id id, const Response& response) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& connection = it->second;
  connection.answer = encode_response(response);
  connection.json_length = connection.answer.size();
  connection.answer.push_back('\n');
  connection.sent = 0;
  connection.stage = Stage::Writing;
  if (write_some(connection) || !watch(id, connection, EventLoop::writable)) {
    close(id);
    return;
  }
  set_deadline(id, connection, limits_.clock() + limits_.deadline);
}

namespace {

void report_unanswered(std::size_t sent, std::size_t json_length, int errnum) {
  const IpcError error = sent < json_length
                             ? IpcError::json_error(JsonError::io(os_error_text(errnum)))
                             : IpcError::io(errnum);
  TARVIK_LOG(Error, "tarvik::wayland", "cannot answer IPC request: {}", error.message());
}

}  // namespace

bool DaemonServer::write_some(Connection& connection) {
  const std::string& answer = connection.answer;
  while (connection.sent < answer.size()) {
    const ssize_t n = ::send(connection.stream.get(), answer.data() + connection.sent,
                             answer.size() - connection.sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
      report_unanswered(connection.sent, connection.json_length, errno);
      return true;
    }
    connection.sent += static_cast<std::size_t>(n);
  }
  return true;
}

void DaemonServer::time_out(Id id, Connection& connection) {
  if (connection.stage == Stage::Reading) {
    log_request_read();
    connection.answer = encode_response(Response{false, IpcError::io(ETIMEDOUT).message()});
    connection.json_length = connection.answer.size();
    connection.answer.push_back('\n');
    connection.sent = 0;
    // One try: a fresh connection's buffer takes so short an answer whole.
    if (!write_some(connection)) {
      report_unanswered(connection.sent, connection.json_length, EAGAIN);
    }
  } else if (connection.stage == Stage::Writing) {
    report_unanswered(connection.sent, connection.json_length, ETIMEDOUT);
  }
  close(id);
}

void DaemonServer::expire_due() {
  const Deadline now = limits_.clock();
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    const Id id = deadlines_.begin()->second;
    const auto it = connections_.find(id);
    if (it == connections_.end()) {
      deadlines_.erase(deadlines_.begin());
      continue;
    }
    time_out(id, it->second);
  }
  arm_timer();
}

bool DaemonServer::watch(Id id, Connection& connection, std::uint32_t interest) {
  if (connection.source) {
    if (auto changed = loop_.modify_fd(*connection.source, interest); !changed) {
      TARVIK_LOG(Error, kTarget, "cannot watch a client connection: {}",
                 changed.error().message());
      return false;
    }
    return true;
  }
  auto source = loop_.add_fd(connection.stream.get(), interest,
                             [this, id](std::uint32_t events) { return on_ready(id, events); });
  if (!source) {
    TARVIK_LOG(Error, kTarget, "cannot watch a client connection: {}", source.error().message());
    return false;
  }
  connection.source = *source;
  return true;
}

void DaemonServer::unwatch(Connection& connection) {
  if (!connection.source) return;
  loop_.remove_fd(*connection.source);
  connection.source.reset();
}

void DaemonServer::set_deadline(Id id, Connection& connection, std::optional<Deadline> deadline) {
  if (connection.deadline) deadlines_.erase({*connection.deadline, id});
  connection.deadline = deadline;
  if (deadline) deadlines_.emplace(*deadline, id);
  arm_timer();
}

void DaemonServer::close(Id id) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) return;
  unwatch(it->second);
  if (it->second.deadline) deadlines_.erase({*it->second.deadline, id});
  connections_.erase(it);
  arm_timer();
}

void DaemonServer::arm_timer() {
  if (deadlines_.empty()) {
    if (timer_) loop_.cancel_timer(*timer_);
    timer_.reset();
    return;
  }
  const Deadline next = deadlines_.begin()->first;
  if (timer_ && timer_for_ == next) return;
  if (timer_) loop_.cancel_timer(*timer_);
  timer_.reset();
  auto added = loop_.add_timer(next - limits_.clock(), [this]() -> EventLoop::Result {
    timer_.reset();
    expire_due();
    return {};
  });
  if (!added) {
    // The next change of the earliest deadline tries again.
    TARVIK_LOG(Error, kTarget, "cannot arm the client deadline timer: {}", added.error().message());
    return;
  }
  timer_ = *added;
  timer_for_ = next;
}

std::expected<EventLoop::SourceId, EventLoopError> add_listener_source(EventLoop& loop,
                                                                       DaemonSocket socket,
                                                                       CommandHandler& handler) {
  auto server = std::make_unique<DaemonServer>(loop, std::move(socket), handler);
  const int fd = server->fd();
  return loop.add_fd(fd, EventLoop::readable,
                     [server = std::move(server)](std::uint32_t) -> EventLoop::Result {
                       if (auto accepted = server->accept_pending(); !accepted) {
                         return std::unexpected(EventLoopError{accepted.error().message()});
                       }
                       return {};
                     });
}

}  // namespace tarvik
