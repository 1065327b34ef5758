// Who asked for which screen capture. Every capture and probe is asked with a serial from one
// counter, registered here with the part that asked and the output it asked about; a result or
// a timeout is handed to that part alone, and one whose serial is not (or no longer) here is
// dropped: it belongs to a request that has ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik {

// How long a capture may take before whoever asked goes on without it: a grid session without
// magnification, a hints request with the source's controls alone.
inline constexpr std::chrono::seconds kCaptureTimeout{1};

// The parts of the controller that ask for captures.
enum class CaptureOwner {
  Lens,    // the fresh capture a grid descent magnifies
  Vision,  // the image a hints request searches for controls
  Watch,   // the image kept ready while idle: its watch and probes
};

struct CaptureRoute {
  CaptureOwner owner = CaptureOwner::Lens;
  std::string output;
};

class CaptureRoutes {
 public:
  // A new serial for `owner`'s capture of `output`, registered until it is taken or forgotten.
  std::uint64_t open(CaptureOwner owner, std::string output);
  // Where a result with `serial` goes, if anywhere; the route stays.
  const CaptureRoute* find(std::uint64_t serial) const;
  // Where a result of `output` with `serial` goes: nothing when no request asked with that
  // serial, or asked about another output.
  std::optional<CaptureOwner> owner(std::string_view output, std::uint64_t serial) const;
  void close(std::uint64_t serial);
  // What `serial` brings goes to `owner` from now on.
  void hand_over(std::uint64_t serial, CaptureOwner owner);
  // Every route of `owner`: what it asked for is over.
  void close_all(CaptureOwner owner);
  bool empty() const { return routes_.empty(); }

 private:
  std::map<std::uint64_t, CaptureRoute> routes_;
  // Never reset, so that a result or timeout of an older capture can never match a newer one.
  std::uint64_t serial_ = 0;
};

}  // namespace tarvik
