#include "wayland/connection.h"

#include <fcntl.h>
#include <wayland-client.h>

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "logging/log.h"
#include "logging/system_error.h"

namespace tarvik {

namespace {

constexpr const char* kTarget = "tarvik::wayland";

// libwayland reports the text of a protocol error only through its log handler; keep the last
// one so the error can be shown whole.
std::string& last_protocol_message() {
  static std::string message;
  return message;
}

void wayland_log_handler(const char* format, va_list args) {
  char buffer[1024];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  std::string line(buffer);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  // "interface@id: error code: message"
  if (auto at = line.find(": error "); at != std::string::npos) {
    if (auto colon = line.find(": ", at + 8); colon != std::string::npos) {
      last_protocol_message() = line.substr(colon + 2);
    }
  }
  TARVIK_LOG(Debug, kTarget, "wayland client library: {}", line);
}

}  // namespace

void DisplayDeleter::operator()(wl_display* display) const { wl_display_disconnect(display); }

std::expected<DisplayHandle, std::string> connect_display() {
  if (const char* socket = std::getenv("WAYLAND_SOCKET")) {
    // libwayland would accept a number followed by anything; only a whole, open descriptor is
    // a valid hand-over.
    int fd = -1;
    const char* end = socket + std::strlen(socket);
    auto [ptr, ec] = std::from_chars(socket, end, fd);
    if (ec != std::errc{} || ptr != end || *socket == '\0' || fd < 0 ||
        fcntl(fd, F_GETFD) == -1) {
      return std::unexpected(std::string("WAYLAND_SOCKET was set but contained garbage"));
    }
    wl_display* display = wl_display_connect_to_fd(fd);
    ::unsetenv("WAYLAND_SOCKET");
    if (!display) return std::unexpected(std::string("Could not find wayland compositor"));
    return DisplayHandle(display);
  }
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return std::unexpected(std::string("Could not find wayland compositor"));
  return DisplayHandle(display);
}

void install_wayland_log_handler() { wl_log_set_handler_client(&wayland_log_handler); }

std::string protocol_error_text(wl_display* display) {
  const wl_interface* interface = nullptr;
  std::uint32_t id = 0;
  const std::uint32_t code = wl_display_get_protocol_error(display, &interface, &id);
  std::string text = fmt::format("Protocol error {} on object {}@{}", code,
                                 interface ? interface->name : "unknown", id);
  // The compositor's own words say why (Mir: "... grab_keyboard() request").
  if (!last_protocol_message().empty()) text += ": " + last_protocol_message();
  return text;
}

EventLoopError connection_error(wl_display* display) {
  int code = wl_display_get_error(display);
  if (code == EPROTO) {
    const std::string text = protocol_error_text(display);
    std::fprintf(stderr, "Protocol error received on display: %s\n", text.c_str());
    std::fflush(stderr);
    return EventLoopError{text};
  }
  return EventLoopError{os_error_text(code != 0 ? code : errno)};
}

bool settle(wl_display* display) {
  wl_event_queue* queue = wl_display_create_queue(display);
  const bool settled = wl_display_roundtrip_queue(display, queue) >= 0;
  wl_event_queue_destroy(queue);
  return settled;
}

}  // namespace tarvik
