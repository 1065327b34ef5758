#include "ipc/daemon_server.h"

#include <fcntl.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/protocol.h"
#include "ipc_support.h"

namespace tarvik {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::peer_closed;
using testing::readable;
using testing::RecordingHandler;
using testing::RuntimeDir;
using testing::TestServer;

const std::string cancel_line = "{\"version\":1,\"command\":\"Cancel\"}\n";
const std::string hints_line = "{\"version\":1,\"command\":{\"Hints\":[\"left\",null]}}\n";
const std::string done_answer = "{\"ok\":true,\"message\":\"done\"}\n";
const std::string timed_out_answer =
    "{\"ok\":false,\"message\":\"daemon socket error: Connection timed out (os error 110)\"}\n";

BoundDaemonSocket bind_or_fail() {
  auto bound = bind_daemon_socket();
  EXPECT_TRUE(bound.has_value()) << bound.error().message();
  return std::move(*bound);
}

UniqueFd client_sending(const std::string& path, std::string_view bytes) {
  UniqueFd fd = testing::connect_client(path);
  if (!bytes.empty()) testing::write_all_or_fail(fd.get(), bytes);
  return fd;
}

std::vector<testing::LogRecord> records_at(std::string_view level) {
  std::vector<testing::LogRecord> found;
  for (auto& record : LogCapture::instance().take()) {
    if (record.level == level) found.push_back(std::move(record));
  }
  return found;
}

// Answers hints requests later, when the test says so, and every other request at once.
class DeferringHandler final : public RecordingHandler {
 public:
  void start_command(const Command& command, CommandAnswer answer) override {
    if (std::holds_alternative<command::Hints>(command)) {
      commands.push_back(command);
      deferred.push_back(std::move(answer));
      return;
    }
    RecordingHandler::start_command(command, std::move(answer));
  }
  std::vector<CommandAnswer> deferred;
};

TEST(DaemonServer, EachConnectionHasItsOwnDeadlineFromItsAcceptance) {
  RuntimeDir runtime;
  RecordingHandler handler;
  auto bound = bind_or_fail();
  TestServer test(std::move(bound.socket), handler);
  DaemonServer& server = test.server();

  UniqueFd first = testing::connect_client(runtime.socket_path());
  ASSERT_TRUE(test.pump_until([&] { return server.open_connections() == 1; }));
  test.advance(600ms);
  // Half a request: bytes that arrive do not move the deadline.
  UniqueFd second = client_sending(runtime.socket_path(), "{\"version\":");
  ASSERT_TRUE(test.pump_until([&] { return server.open_connections() == 2; }));
  test.pump();

  // A whole request meanwhile is answered at once.
  UniqueFd third = client_sending(runtime.socket_path(), cancel_line);
  EXPECT_EQ(test.answer(third.get()), done_answer);
  EXPECT_FALSE(readable(first.get()));

  test.advance(399ms);
  EXPECT_FALSE(readable(first.get()));
  test.advance(1ms);
  EXPECT_TRUE(peer_closed(first.get()));
  EXPECT_EQ(testing::read_to_end(first.get()), timed_out_answer);
  EXPECT_FALSE(readable(second.get()));
  EXPECT_EQ(server.open_connections(), 1u);

  test.advance(599ms);
  EXPECT_FALSE(readable(second.get()));
  test.advance(1ms);
  EXPECT_EQ(testing::read_to_end(second.get()), timed_out_answer);
  EXPECT_EQ(server.open_connections(), 0u);
  EXPECT_FALSE(server.next_deadline().has_value());
  EXPECT_EQ(handler.commands.size(), 1u);
}

TEST(DaemonServer, TheLoopsTimerEndsASilentConnection) {
  RuntimeDir runtime;
  RecordingHandler handler;
  // The real clock this time: the loop's own timer has to fire.
  auto loop = EventLoop::create();
  ASSERT_TRUE(loop.has_value());
  auto bound = bind_or_fail();
  DaemonServer server(**loop, std::move(bound.socket), handler, ServerLimits{.deadline = 50ms});
  ASSERT_TRUE((*loop)->add_fd(server.fd(), EventLoop::readable,
                              [&](std::uint32_t) -> EventLoop::Result {
                                (void)server.accept_pending();
                                return {};
                              }));
  UniqueFd silent = testing::connect_client(runtime.socket_path());
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!peer_closed(silent.get()) && std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE((*loop)->dispatch(100ms));
  }
  EXPECT_EQ(testing::read_to_end(silent.get()), timed_out_answer);
  EXPECT_EQ((*loop)->pending_timer_count(), 0u);
}

TEST(DaemonServer, RequestsArriveInPiecesAcrossManyReads) {
  struct Case {
    std::string name;
    std::string sent;
    std::size_t piece;
    bool close_after;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"a byte at a time", cancel_line, 1, false, done_answer},
      {"ended by the client's half-close", "[1,\"Cancel\"]", 3, true, done_answer},
      {"bytes after the line feed are not part of the request", cancel_line + "garbage", 100,
       false, done_answer},
      // Cut after 65536 bytes and decoded as it is.
      {"overlong line in large pieces", "\"" + std::string(69999, 'a'), 10000, false,
       "{\"ok\":false,\"message\":\"invalid daemon message: EOF while parsing a string at line 1 "
       "column 65536\"}\n"},
      {"not UTF-8", "\xff\n", 1, false,
       "{\"ok\":false,\"message\":\"daemon socket error: stream did not contain valid UTF-8\"}\n"},
      {"nothing at all", "", 1, true,
       "{\"ok\":false,\"message\":\"invalid daemon message: EOF while parsing a value at line 1 "
       "column 0\"}\n"},
  };
  for (const auto& c : cases) {
    RuntimeDir runtime;
    RecordingHandler handler;
    auto bound = bind_or_fail();
    TestServer test(std::move(bound.socket), handler);
    UniqueFd client = testing::connect_client(runtime.socket_path());
    ASSERT_TRUE(test.pump_until([&] { return test.server().open_connections() == 1; }));
    for (std::size_t at = 0; at < c.sent.size(); at += c.piece) {
      // Nothing is handled before the request is whole.
      EXPECT_TRUE(handler.commands.empty()) << c.name;
      EXPECT_FALSE(readable(client.get())) << c.name;
      testing::write_all_or_fail(client.get(), std::string_view(c.sent).substr(at, c.piece));
      test.pump();
      test.pump();
    }
    if (c.close_after) ::shutdown(client.get(), SHUT_WR);
    EXPECT_EQ(test.answer(client.get()), c.answer) << c.name;
  }
}

TEST(DaemonServer, OneWholeRequestPerLoopIterationSoOtherSourcesKeepTheirTurn) {
  RuntimeDir runtime;
  RecordingHandler handler;
  auto bound = bind_or_fail();
  TestServer test(std::move(bound.socket), handler);
  // A stand-in for the Wayland connection: always ready, counted each time it is served.
  UniqueFd other(::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK));
  int other_turns = 0;
  ASSERT_TRUE(test.loop().add_fd(other.get(), EventLoop::readable,
                                 [&](std::uint32_t) -> EventLoop::Result {
                                   ++other_turns;
                                   return {};
                                 }));
  std::vector<UniqueFd> clients;
  for (int k = 0; k < 6; ++k) clients.push_back(client_sending(runtime.socket_path(), cancel_line));
  ASSERT_TRUE(test.pump_until([&] { return test.server().open_connections() == 6; }));
  std::size_t handled = handler.commands.size();
  int iterations = 0;
  while (handled < clients.size()) {
    ASSERT_LT(++iterations, 100);
    const int turns_before = other_turns;
    test.pump();
    EXPECT_LE(handler.commands.size(), handled + 1);
    EXPECT_EQ(other_turns, turns_before + 1);
    handled = handler.commands.size();
  }
  for (auto& client : clients) EXPECT_EQ(test.answer(client.get()), done_answer);
}

TEST(DaemonServer, BeyondTheCapTheOldestWaitingConnectionMakesRoomLoggedOncePerBurst) {
  RuntimeDir runtime;
  DeferringHandler handler;
  auto bound = bind_or_fail();
  TestServer test(std::move(bound.socket), handler, ServerLimits{.max_connections = 3});
  DaemonServer& server = test.server();
  LogCapture::instance().take();

  // A command still at work is never closed for room.
  UniqueFd hints = client_sending(runtime.socket_path(), hints_line);
  ASSERT_TRUE(test.pump_until([&] { return handler.deferred.size() == 1; }));
  std::vector<UniqueFd> idle;
  for (int k = 0; k < 2; ++k) {
    idle.push_back(testing::connect_client(runtime.socket_path()));
    ASSERT_TRUE(test.pump_until([&] { return server.open_connections() == idle.size() + 1; }));
  }
  EXPECT_TRUE(records_at("WRN").empty());

  // A burst of newcomers: each closes the oldest idle one and is served itself.
  for (int k = 0; k < 4; ++k) {
    UniqueFd newcomer = client_sending(runtime.socket_path(), cancel_line);
    EXPECT_EQ(test.answer(newcomer.get()), done_answer) << k;
    EXPECT_LE(server.open_connections(), 3u);
    idle.push_back(testing::connect_client(runtime.socket_path()));
    ASSERT_TRUE(test.pump_until([&] { return server.open_connections() == 3; }));
  }
  // The oldest idle ones were closed without an answer, the latest two still wait.
  for (std::size_t k = 0; k + 2 < idle.size(); ++k) {
    EXPECT_TRUE(peer_closed(idle[k].get())) << k;
    EXPECT_EQ(testing::read_to_end(idle[k].get()), "") << k;
  }
  EXPECT_FALSE(readable(idle[idle.size() - 1].get()));
  EXPECT_FALSE(readable(idle[idle.size() - 2].get()));
  EXPECT_FALSE(readable(hints.get()));
  auto warnings = records_at("WRN");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "tarvik::ipc");
  EXPECT_EQ(warnings[0].message,
            "more than 3 clients are waiting on the daemon socket; closing the oldest "
            "connections to make room");

  // A deadline later the burst is over: the next crowding is a new one.
  test.advance(1000ms);
  EXPECT_EQ(server.open_connections(), 1u);
  for (int k = 0; k < 3; ++k) idle.push_back(testing::connect_client(runtime.socket_path()));
  ASSERT_TRUE(test.pump_until([&] { return records_at("WRN").size() == 1; }));

  handler.deferred[0](std::string("hints done"));
  EXPECT_EQ(test.answer(hints.get()), "{\"ok\":true,\"message\":\"hints done\"}\n");
}

int lowest_free_fd() {
  UniqueFd probe(::eventfd(0, EFD_CLOEXEC));
  return probe.get();
}

TEST(DaemonServer, ConnectionsStayOutOfTheDescriptorReserve) {
  RuntimeDir runtime;
  RecordingHandler handler;
  LogCapture::instance().take();
  // Room for exactly three connections below the reserve, once the server's own descriptors
  // and some filler are open.
  constexpr std::size_t reserve = 10;
  const int base = lowest_free_fd() + 20;
  auto bound = bind_or_fail();
  TestServer test(std::move(bound.socket), handler,
                  ServerLimits{.fd_reserve = reserve,
                               .fd_limit = static_cast<std::size_t>(base) + 3 + reserve});
  std::vector<UniqueFd> filler;
  while (lowest_free_fd() < base) filler.emplace_back(::eventfd(0, EFD_CLOEXEC));
  ASSERT_EQ(lowest_free_fd(), base);

  // The clients' own ends kept far above, so only the server's land near the limit.
  std::vector<UniqueFd> clients;
  for (int k = 0; k < 8; ++k) {
    UniqueFd client = testing::connect_client(runtime.socket_path());
    clients.emplace_back(::fcntl(client.get(), F_DUPFD_CLOEXEC, 600));
    ASSERT_TRUE(test.pump_until([&] { return lowest_free_fd() > base; })) << k;
  }
  ASSERT_TRUE(test.pump_until([&] { return !readable(test.server().fd()); }));
  test.pump();

  EXPECT_EQ(test.server().open_connections(), 3u);
  EXPECT_EQ(lowest_free_fd(), base + 3);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(peer_closed(clients[k].get()), k < 5) << k;
  // And the latest ones are still served.
  testing::write_all_or_fail(clients[7].get(), cancel_line);
  EXPECT_EQ(test.answer(clients[7].get()), done_answer);
  const auto warnings = records_at("WRN");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message,
            "fewer than 10 file descriptors are left for the daemon; closing the oldest "
            "connections to make room");
}

TEST(DaemonServer, AClientThatNeverReadsItsAnswerIsDroppedAtTheDeadline) {
  RuntimeDir runtime;
  RecordingHandler handler;
  // Far more than a socket's buffers take.
  handler.reply = std::string(8 << 20, 'a');
  auto bound = bind_or_fail();
  TestServer test(std::move(bound.socket), handler);
  LogCapture::instance().take();

  UniqueFd stuck = client_sending(runtime.socket_path(), cancel_line);
  ASSERT_TRUE(test.pump_until([&] { return handler.commands.size() == 1; }));
  // The rest of the answer waits for the client; others are served meanwhile.
  handler.reply = std::string("done");
  UniqueFd other = client_sending(runtime.socket_path(), cancel_line);
  EXPECT_EQ(test.answer(other.get()), done_answer);
  EXPECT_FALSE(peer_closed(stuck.get()));
  EXPECT_EQ(test.server().open_connections(), 1u);

  test.advance(999ms);
  EXPECT_FALSE(peer_closed(stuck.get()));
  test.advance(1ms);
  EXPECT_EQ(test.server().open_connections(), 0u);
  const std::string partial = testing::read_to_end(stuck.get());
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), std::size_t{8} << 20);
  const auto errors = records_at("ERR");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].target, "tarvik::wayland");
  EXPECT_EQ(errors[0].message,
            "cannot answer IPC request: invalid daemon message: Connection timed out (os error "
            "110)");
}

TEST(DaemonServer, AClientThatReadsSlowlyGetsItsWholeAnswer) {
  RuntimeDir runtime;
  RecordingHandler handler;
  handler.reply = std::string(2 << 20, 'b');
  auto bound = bind_or_fail();
  TestServer test(std::move(bound.socket), handler);
  UniqueFd client = client_sending(runtime.socket_path(), cancel_line);
  std::string received;
  char buffer[65536];
  // Each read makes room for more, taken up by the loop's next turns.
  for (int turn = 0;; ++turn) {
    ASSERT_LT(turn, 100000);
    test.pump();
    const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) break;
    if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(received, encode_response(Response{true, *handler.reply}) + "\n");
}

TEST(DaemonServer, ClientGoneBeforeItsAnswerCostsOneErrorLine) {
  struct Case {
    std::string name;
    std::string sent;
    std::size_t commands_seen;
  };
  const std::vector<Case> cases = {
      {"sent a request, then left", cancel_line, 1},
      // Its answer would have been the EOF decoding error.
      {"left without a word", "", 0},
  };
  for (const auto& c : cases) {
    RuntimeDir runtime;
    RecordingHandler handler;
    auto bound = bind_or_fail();
    TestServer test(std::move(bound.socket), handler);
    LogCapture::instance().take();
    { UniqueFd gone = client_sending(runtime.socket_path(), c.sent); }
    UniqueFd next = client_sending(runtime.socket_path(), cancel_line);
    EXPECT_EQ(test.answer(next.get()), done_answer) << c.name;
    ASSERT_TRUE(test.pump_until([&] { return test.server().open_connections() == 0; }));

    const auto errors = records_at("ERR");
    ASSERT_EQ(errors.size(), 1u) << c.name;
    EXPECT_EQ(errors[0].target, "tarvik::wayland");
    EXPECT_EQ(errors[0].message,
              "cannot answer IPC request: invalid daemon message: Broken pipe (os error 32)")
        << c.name;
    EXPECT_EQ(handler.commands.size(), c.commands_seen + 1) << c.name;
  }
}

TEST(DaemonServer, ACommandThatAnswersLaterKeepsItsClientWithoutADeadline) {
  RuntimeDir runtime;
  DeferringHandler handler;
  auto bound = bind_or_fail();
  TestServer test(std::move(bound.socket), handler);
  UniqueFd waiting = client_sending(runtime.socket_path(), hints_line);
  ASSERT_TRUE(test.pump_until([&] { return handler.deferred.size() == 1; }));

  // Others are served in full meanwhile, and time passing does not end the wait.
  UniqueFd other = client_sending(runtime.socket_path(), cancel_line);
  EXPECT_EQ(test.answer(other.get()), done_answer);
  test.advance(5000ms);
  EXPECT_FALSE(readable(waiting.get()));
  EXPECT_FALSE(test.server().next_deadline().has_value());

  // The answer goes out, and the connection closes, when the command answers.
  handler.deferred[0](std::unexpected(std::string("hints cancelled")));
  EXPECT_EQ(test.answer(waiting.get()), "{\"ok\":false,\"message\":\"hints cancelled\"}\n");
  // A failure answered that way has ended its mode itself; nothing more is cancelled.
  EXPECT_EQ(handler.cancels, 0);
}

TEST(DaemonServer, AnAnswerAfterTheServerIsGoneIsDropped) {
  RuntimeDir runtime;
  DeferringHandler handler;
  UniqueFd waiting;
  {
    auto bound = bind_or_fail();
    TestServer test(std::move(bound.socket), handler);
    waiting = client_sending(runtime.socket_path(), hints_line);
    ASSERT_TRUE(test.pump_until([&] { return handler.deferred.size() == 1; }));
  }
  EXPECT_EQ(testing::read_to_end(waiting.get()), "");
  handler.deferred[0](std::string("too late"));
}

TEST(DaemonServer, TheLoopMayGoWithTheServerAndItsConnectionsInside) {
  RuntimeDir runtime;
  RecordingHandler handler;
  auto loop = EventLoop::create();
  ASSERT_TRUE(loop.has_value());
  auto bound = bind_or_fail();
  ASSERT_TRUE(add_listener_source(**loop, std::move(bound.socket), handler));
  UniqueFd silent = testing::connect_client(runtime.socket_path());
  UniqueFd half = client_sending(runtime.socket_path(), "{\"version\"");
  for (int k = 0; k < 4; ++k) ASSERT_TRUE((*loop)->dispatch(10ms));
  EXPECT_EQ((*loop)->pending_timer_count(), 1u);
  loop->reset();
  EXPECT_TRUE(peer_closed(silent.get()));
  EXPECT_TRUE(peer_closed(half.get()));
}

}  // namespace
}  // namespace tarvik
