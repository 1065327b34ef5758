// Runs the daemon's accessibility hint source on its own, for the tests and the benchmark:
//
//   tarvik_e2e_hint_query OUTPUT X Y WIDTH HEIGHT [--scope window|output] [--deadline MS]
//                         [--repeat N] [--cancel-after-start | --cancel-after MS] [--walk]
//                         [--no-cache] [--info]
//
// Lists the windows from Sway (SWAYSOCK) and asks their applications over the session's
// accessibility bus, as the daemon does. Prints per query:
//   target X Y WIDTH HEIGHT ROLE|NAME     one line per control, in label order
//   empty REASON                          no control found
//   done COUNT MICROSECONDS
// With --cancel-after-start it cancels right after starting (--cancel-after: MS milliseconds
// later, from the loop) and prints "cancelled" once a later timer shows the answer never came. --walk walks the trees even where the Collection
// interface would answer; --no-cache walks them node by node even where the application keeps
// a cache of its tree. The log goes to standard error at debug level (trace with
// TARVIK_TRACE set); --info lowers it to info level, where, as in a daemon at that level, the
// controls' names are not asked for.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "a11y/atspi_source.h"
#include "ipc/event_loop.h"
#include "logging/logging.h"
#include "sway/window_source.h"

using namespace tarvik;

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s OUTPUT X Y WIDTH HEIGHT [options]\n", argv[0]);
    return 2;
  }
  HintQuery query;
  query.output = {argv[1], std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                  std::atoi(argv[5])};
  int repeat = 1;
  bool cancel_after_start = false;
  int cancel_after_ms = -1;
  WalkLimits limits;
  bool info = false;
  for (int i = 6; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--scope" && i + 1 < argc) {
      query.scope = std::strcmp(argv[++i], "window") == 0 ? HintScope::Window : HintScope::Output;
    } else if (arg == "--deadline" && i + 1 < argc) {
      query.deadline = std::chrono::milliseconds(std::atoi(argv[++i]));
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else if (arg == "--info") {
      info = true;
    } else if (arg == "--walk") {
      limits.use_collection = false;
    } else if (arg == "--no-cache") {
      limits.use_cache = false;
    } else if (arg == "--cancel-after" && i + 1 < argc) {
      cancel_after_ms = std::atoi(argv[++i]);
      cancel_after_start = true;
    } else if (arg == "--cancel-after-start") {
      cancel_after_start = true;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  (void)init_logging(info                        ? LogLevel::Info
                     : std::getenv("TARVIK_TRACE") ? LogLevel::Trace
                                                   : LogLevel::Debug,
                     std::nullopt);
  const char* swaysock = std::getenv("SWAYSOCK");
  if (swaysock == nullptr) {
    std::fprintf(stderr, "SWAYSOCK is not set\n");
    return 2;
  }
  auto loop = EventLoop::create();
  if (!loop) return 1;
  SwayWindowSource windows(swaysock);
  AtspiHintSource source(**loop, &windows, limits);

  int left = repeat;
  std::function<void()> next;
  auto started = std::chrono::steady_clock::now();
  auto on_done = [&](HintResult result) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
    for (const HintTarget& t : result.targets) {
      std::printf("target %u %u %u %u %s|%s\n", t.rect.x, t.rect.y, t.rect.width, t.rect.height,
                  t.role.c_str(), t.name.c_str());
    }
    if (result.targets.empty()) std::printf("empty %s\n", result.empty_reason.c_str());
    std::printf("done %zu %lld\n", result.targets.size(), static_cast<long long>(us));
    std::fflush(stdout);
    if (--left > 0) {
      (void)(*loop)->add_timer(std::chrono::nanoseconds(0), [&] {
        next();
        return EventLoop::Result{};
      });
    } else {
      (*loop)->stop();
    }
  };
  next = [&] {
    started = std::chrono::steady_clock::now();
    source.start(query, on_done);
  };
  next();
  if (cancel_after_start) {
    if (cancel_after_ms >= 0) {
      // Once the query is under way: a timer on the same loop, as a request would come.
      (void)(*loop)->add_timer(std::chrono::milliseconds(cancel_after_ms), [&] {
        source.cancel();
        return EventLoop::Result{};
      });
    } else {
      source.cancel();
    }
    // Twice the deadline: an answer that was going to come has come by then.
    (void)(*loop)->add_timer(query.deadline * 2, [&] {
      std::printf("cancelled\n");
      std::fflush(stdout);
      (*loop)->stop();
      return EventLoop::Result{};
    });
  }
  auto ran = (*loop)->run();
  return ran ? 0 : 1;
}
