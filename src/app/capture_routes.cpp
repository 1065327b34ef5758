#include "app/capture_routes.h"

#include <utility>

namespace tarvik {

std::uint64_t CaptureRoutes::open(CaptureOwner owner, std::string output) {
  const std::uint64_t serial = ++serial_;
  routes_.emplace(serial, CaptureRoute{owner, std::move(output)});
  return serial;
}

const CaptureRoute* CaptureRoutes::find(std::uint64_t serial) const {
  const auto found = routes_.find(serial);
  return found == routes_.end() ? nullptr : &found->second;
}

std::optional<CaptureOwner> CaptureRoutes::owner(std::string_view output,
                                                 std::uint64_t serial) const {
  const CaptureRoute* route = find(serial);
  if (route == nullptr || route->output != output) return std::nullopt;
  return route->owner;
}

void CaptureRoutes::close(std::uint64_t serial) { routes_.erase(serial); }

void CaptureRoutes::hand_over(std::uint64_t serial, CaptureOwner owner) {
  if (const auto found = routes_.find(serial); found != routes_.end()) found->second.owner = owner;
}

void CaptureRoutes::close_all(CaptureOwner owner) {
  std::erase_if(routes_, [owner](const auto& entry) { return entry.second.owner == owner; });
}

}  // namespace tarvik
