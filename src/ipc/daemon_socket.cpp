#include "ipc/daemon_socket.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>

#include "ipc/socket_path.h"
#include "logging/log.h"
#include "logging/utf8.h"
#include "logging/system_error.h"

namespace tarvik {

SocketPathGuard& SocketPathGuard::operator=(SocketPathGuard&& other) noexcept {
  if (this != &other) {
    if (path_) ::unlink(path_->c_str());
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

SocketPathGuard::~SocketPathGuard() {
  if (path_) ::unlink(path_->c_str());
}

const std::string& SocketPathGuard::path() const {
  static const std::string none;
  return path_ ? *path_ : none;
}

std::expected<BoundDaemonSocket, IpcError> bind_daemon_socket() {
  const auto path = resolve_socket_path();
  if (!path) return std::unexpected(IpcError::no_runtime_directory());
  return bind_daemon_socket_at(*path);
}

std::expected<BoundDaemonSocket, IpcError> bind_daemon_socket_at(const std::string& path) {
  const std::string shown = logging::lossy_utf8(path);

  // Somebody answering there is a live daemon: refuse, and leave its file alone.
  if (auto probe = connect_unix(path)) {
    probe->reset();
    TARVIK_LOG(Warn, "tarvik::ipc", "daemon socket is already in use path={}", shown);
    return std::unexpected(IpcError::already_running(shown));
  }
  // Nobody answered: whatever is there is left over from a daemon that died.
  struct stat info{};
  if (::stat(path.c_str(), &info) == 0 && ::unlink(path.c_str()) != 0) {
    return std::unexpected(IpcError::io(errno));
  }

  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return std::unexpected(IpcError::io(errno));
  auto address = unix_address(path);
  if (!address) return std::unexpected(IpcError::io(address.error()));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address->address),
             address->length) != 0) {
    return std::unexpected(IpcError::io(errno));
  }
  // From here on the file is ours: a failure below removes it again instead of leaving a stale
  // entry behind.
  SocketPathGuard guard(path);
  // The kernel caps the backlog at its configured maximum.
  if (::listen(listener.get(), INT_MAX) != 0) return std::unexpected(IpcError::io(errno));
  while (::chmod(path.c_str(), 0600) != 0) {
    if (errno != EINTR) return std::unexpected(IpcError::io(errno));
  }
  const int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::unexpected(IpcError::io(errno));
  }
  TARVIK_LOG(Info, "tarvik::ipc", "bound daemon socket path={}", shown);
  return BoundDaemonSocket{DaemonSocket(std::move(listener)), std::move(guard)};
}

bool RequestFrame::take(std::string_view chunk) {
  if (complete_) return true;
  chunk = chunk.substr(0, room());
  const std::size_t line_feed = chunk.find('\n');
  if (line_feed != std::string_view::npos) {
    text_.append(chunk.substr(0, line_feed + 1));
    complete_ = true;
  } else {
    text_.append(chunk);
    complete_ = text_.size() >= max_request_bytes;
  }
  return complete_;
}

std::expected<std::string, IpcError> RequestFrame::finish() && {
  if (!logging::is_valid_utf8(text_)) {
    return std::unexpected(IpcError::io("stream did not contain valid UTF-8"));
  }
  return std::move(text_);
}

}  // namespace tarvik
