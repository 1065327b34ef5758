#include "app/hint_request.h"

#include <utility>

namespace tarvik {

std::optional<std::uint64_t> awaited_serial(const VisionWait& wait) {
  if (const auto* capturing = std::get_if<vision_wait::Capturing>(&wait)) return capturing->serial;
  if (const auto* looking = std::get_if<vision_wait::Looking>(&wait)) return looking->serial;
  return std::nullopt;
}

bool awaits_kept_image(const VisionWait& wait) {
  if (const auto* capturing = std::get_if<vision_wait::Capturing>(&wait)) return capturing->kept;
  if (const auto* looking = std::get_if<vision_wait::Looking>(&wait)) return looking->kept;
  return false;
}

std::optional<VisionReady> image_came(VisionWait& wait, std::uint64_t serial,
                                      std::expected<HeldCapture, std::string> image,
                                      std::optional<bool> kept,
                                      std::chrono::steady_clock::time_point now) {
  if (auto* capturing = std::get_if<vision_wait::Capturing>(&wait);
      capturing != nullptr && capturing->serial == serial) {
    wait = vision_wait::Captured{std::move(image), now - capturing->started,
                                 kept.value_or(capturing->kept)};
    return std::nullopt;
  }
  auto* looking = std::get_if<vision_wait::Looking>(&wait);
  if (looking == nullptr || looking->serial != serial) return std::nullopt;
  VisionReady ready{std::move(looking->found), std::move(image), now - looking->started,
                    kept.value_or(looking->kept)};
  wait = vision_wait::Idle{};
  return ready;
}

std::optional<VisionReady> result_came(VisionWait& wait, HintResult result) {
  if (auto* captured = std::get_if<vision_wait::Captured>(&wait)) {
    VisionReady ready{std::move(result), std::move(captured->image), captured->took,
                      captured->kept};
    wait = vision_wait::Idle{};
    return ready;
  }
  if (const auto* capturing = std::get_if<vision_wait::Capturing>(&wait)) {
    wait = vision_wait::Looking{capturing->serial, capturing->started, capturing->kept,
                                std::move(result)};
  } else if (auto* looking = std::get_if<vision_wait::Looking>(&wait)) {
    // A final result after a provisional one: the newer word counts.
    looking->found = std::move(result);
  }
  return std::nullopt;
}

}  // namespace tarvik
