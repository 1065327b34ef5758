#include "ipc/daemon_socket.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ipc/protocol.h"
#include "ipc_support.h"

namespace tarvik {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::RecordingHandler;
using testing::RuntimeDir;

const std::string cancel_line = "{\"version\":1,\"command\":\"Cancel\"}\n";

BoundDaemonSocket bind_or_fail() {
  auto bound = bind_daemon_socket();
  EXPECT_TRUE(bound.has_value()) << bound.error().message();
  return std::move(*bound);
}

bool is_socket(const std::string& path) {
  struct stat info{};
  return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Connects, sends `bytes`, and keeps the connection open for the answer.
UniqueFd client_sending(const std::string& path, std::string_view bytes) {
  UniqueFd fd = testing::connect_client(path);
  testing::write_all_or_fail(fd.get(), bytes);
  return fd;
}

TEST(DaemonSocket, BindsOwnerOnlyCloseOnExecNonBlocking) {
  RuntimeDir runtime;
  auto& log = LogCapture::instance();
  log.take();
  auto bound = bind_or_fail();
  const std::string path = runtime.socket_path();
  EXPECT_EQ(bound.guard.path(), path);
  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_TRUE(::fcntl(bound.socket.fd(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(bound.socket.fd(), F_GETFL) & O_NONBLOCK);
  const auto messages = log.messages("tarvik::ipc");
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "bound daemon socket path=" + path);
}

TEST(DaemonSocket, SecondInstanceIsRefusedAndTheFirstKeepsServing) {
  RuntimeDir runtime;
  auto first = bind_or_fail();
  auto& log = LogCapture::instance();
  log.take();

  auto second = bind_daemon_socket();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, IpcError::Kind::AlreadyRunning);
  EXPECT_EQ(second.error().message(),
            "another daemon is already running at " + runtime.socket_path());
  std::vector<testing::LogRecord> warnings;
  for (auto& record : log.take()) {
    if (record.level == "WRN") warnings.push_back(record);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "tarvik::ipc");
  EXPECT_EQ(warnings[0].message, "daemon socket is already in use path=" + runtime.socket_path());

  EXPECT_TRUE(is_socket(runtime.socket_path()));
  // The probe's connection is answered as an empty request; the client is served normally.
  RecordingHandler handler;
  testing::TestServer server(std::move(first.socket), handler);
  UniqueFd client = client_sending(runtime.socket_path(), cancel_line);
  EXPECT_EQ(server.answer(client.get()), "{\"ok\":true,\"message\":\"done\"}\n");
  ASSERT_EQ(handler.commands.size(), 1u);
  EXPECT_EQ(handler.commands[0], Command(command::Cancel{}));
}

TEST(DaemonSocket, ReplacesWhatADeadDaemonLeftBehind) {
  struct Case {
    std::string name;
    void (*leave)(const std::string& path);
  };
  const std::vector<Case> cases = {
      {"stale socket",
       [](const std::string& path) {
         // Bound and closed without removing the file, as a killed daemon leaves it.
         UniqueFd dead = testing::listen_at(path);
       }},
      {"plain file", [](const std::string& path) { std::ofstream(path) << "junk"; }},
  };
  for (const auto& c : cases) {
    RuntimeDir runtime;
    c.leave(runtime.socket_path());
    ASSERT_TRUE(std::filesystem::exists(runtime.socket_path())) << c.name;
    auto bound = bind_daemon_socket();
    ASSERT_TRUE(bound.has_value()) << c.name << ": " << bound.error().message();
    EXPECT_TRUE(is_socket(runtime.socket_path())) << c.name;

    RecordingHandler handler;
    testing::TestServer server(std::move(bound->socket), handler);
    UniqueFd client = client_sending(runtime.socket_path(), cancel_line);
    EXPECT_EQ(server.answer(client.get()), "{\"ok\":true,\"message\":\"done\"}\n") << c.name;
  }
}

TEST(DaemonSocket, BindFailuresAreIoErrors) {
  {
    RuntimeDir runtime;
    std::filesystem::create_directory(runtime.socket_path());
    auto bound = bind_daemon_socket();
    ASSERT_FALSE(bound.has_value());
    EXPECT_EQ(bound.error().message(), "daemon socket error: Is a directory (os error 21)");
    EXPECT_TRUE(std::filesystem::is_directory(runtime.socket_path()));
  }
  {
    RuntimeDir runtime;
    testing::EnvOverride long_dir("XDG_RUNTIME_DIR", runtime.dir() + "/" + std::string(120, 'd'));
    auto bound = bind_daemon_socket();
    ASSERT_FALSE(bound.has_value());
    EXPECT_EQ(bound.error().message(), "daemon socket error: path must be shorter than SUN_LEN");
  }
  {
    testing::EnvOverride unset("XDG_RUNTIME_DIR", std::nullopt);
    auto bound = bind_daemon_socket();
    ASSERT_FALSE(bound.has_value());
    EXPECT_EQ(bound.error().message(), "XDG_RUNTIME_DIR is unset");
  }
}

TEST(DaemonSocket, GuardRemovesTheFileOnceWhenDiscarded) {
  RuntimeDir runtime;
  std::optional<BoundDaemonSocket> bound = bind_or_fail();
  SocketPathGuard moved = std::move(bound->guard);
  bound.reset();
  EXPECT_TRUE(is_socket(runtime.socket_path()));
  { SocketPathGuard discarded = std::move(moved); }
  EXPECT_FALSE(std::filesystem::exists(runtime.socket_path()));
}

TEST(RequestFrame, TakesUpToTheLineFeedTheEndOrTheLimit) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    bool end_of_stream;
    bool complete;
    std::string expected;
  };
  const std::string at_limit(max_request_bytes, 'x');
  const std::vector<Case> cases = {
      {"stops after the line feed", {"{\"a\":1}\n{\"b\":2}\n"}, false, true, "{\"a\":1}\n"},
      {"a line in pieces", {"{\"a\"", ":", "1}", "\nrest"}, false, true, "{\"a\":1}\n"},
      {"not yet whole", {"{\"a\"", ":1"}, false, false, "{\"a\":1"},
      {"end of stream", {"{\"a\":1}"}, true, true, "{\"a\":1}"},
      {"nothing then end", {}, true, true, ""},
      {"cut at the limit", {std::string(70000, 'x')}, false, true, at_limit},
      {"cut at the limit over many pieces",
       std::vector<std::string>(9, std::string(8192, 'x')), false, true, at_limit},
      {"line feed just inside the limit", {std::string(65535, 'y') + "\nzz"}, false, true,
       std::string(65535, 'y') + "\n"},
      {"line feed just beyond the limit", {std::string(65536, 'y') + "\n"}, false, true,
       std::string(65536, 'y')},
  };
  for (const auto& c : cases) {
    RequestFrame frame;
    for (const auto& chunk : c.chunks) frame.take(chunk);
    if (c.end_of_stream) frame.end_of_stream();
    EXPECT_EQ(frame.complete(), c.complete) << c.name;
    // Never more than the request's own bytes held.
    EXPECT_LE(frame.size(), max_request_bytes) << c.name;
    EXPECT_EQ(frame.room(), max_request_bytes - frame.size()) << c.name;
    auto text = std::move(frame).finish();
    ASSERT_TRUE(text.has_value()) << c.name << ": " << text.error().message();
    EXPECT_EQ(text->size(), c.expected.size()) << c.name;
    EXPECT_EQ(*text, c.expected) << c.name;
  }
}

TEST(RequestFrame, RefusesInvalidUtf8) {
  RequestFrame frame;
  EXPECT_TRUE(frame.take("{\"a\":\"\xff\"}\n"));
  auto bad = std::move(frame).finish();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "daemon socket error: stream did not contain valid UTF-8");
}

TEST(DaemonSocket, AcceptFailureEndsTheLoopWithItsText) {
  auto loop = EventLoop::create();
  ASSERT_TRUE(loop.has_value());
  // A stream socket that never listened: readiness is reported (hang-up), accept refuses.
  UniqueFd not_listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  RecordingHandler handler;
  ASSERT_TRUE(add_listener_source(**loop, DaemonSocket(std::move(not_listening)), handler));
  auto ended = (*loop)->run();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().message(), "daemon socket error: Invalid argument (os error 22)");
}

}  // namespace
}  // namespace tarvik
