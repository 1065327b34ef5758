#include "wlroots/overlay_set.h"

#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "logging/log.h"
#include "presentation-time-client-protocol.h"
#include "wlroots/layer_shell_protocol.h"

namespace tarvik {

namespace {

constexpr const char* kTarget = "tarvik::wayland";

std::string overlay_unavailable(const std::string& name) {
  return fmt::format("overlay for output {} is unavailable", name);
}

FrameTarget new_target(const std::string& output, std::uint32_t width, std::uint32_t height,
                       std::span<std::uint8_t> pixels) {
  FrameTarget target;
  target.output = output;
  target.width = width;
  target.height = height;
  target.pixels = pixels;
  return target;
}

OverlaySet& set_of(void* data) { return *static_cast<OverlaySet*>(data); }

void on_clock_id(void* data, wp_presentation*, std::uint32_t clock) {
  set_of(data).presentation_clock(clock);
}

const wp_presentation_listener presentation_listener = {
    .clock_id = &on_clock_id,
};

void on_sync_output(void*, struct wp_presentation_feedback*, wl_output*) {}

void on_presented(void* data, struct wp_presentation_feedback* feedback,
                  std::uint32_t sec_hi, std::uint32_t sec_lo, std::uint32_t nsec, std::uint32_t,
                  std::uint32_t, std::uint32_t, std::uint32_t) {
  const std::uint64_t seconds = std::uint64_t{sec_hi} << 32 | sec_lo;
  set_of(data).presented(feedback, seconds * 1000000000ULL + nsec);
}

void on_discarded(void* data, struct wp_presentation_feedback* feedback) {
  set_of(data).discarded(feedback);
}

const wp_presentation_feedback_listener feedback_listener = {
    .sync_output = &on_sync_output,
    .presented = &on_presented,
    .discarded = &on_discarded,
};

}  // namespace

OverlaySet::OverlaySet(wl_compositor* compositor, zwlr_layer_shell_v1* shell,
                       DesktopEvents* const& events, std::function<void()> rebuild,
                       FractionalScaling fractional)
    : compositor_(compositor),
      shell_(shell),
      events_(events),
      rebuild_(std::move(rebuild)),
      fractional_(fractional) {}

OverlaySet::~OverlaySet() {
  for (const auto& [feedback, output] : feedback_) wp_presentation_feedback_destroy(feedback);
  if (presentation_) wp_presentation_destroy(presentation_);
  overlays_.clear();
  output_objects_.clear();
  drawing_.clear();
  kept_.clear();
  pool_.reset();
  parking_pool_.reset();
}

std::expected<void, std::string> OverlaySet::create_pool(wl_shm* shm) {
  auto pool = ShmPool::create(shm, kIdlePoolBytes);
  if (!pool) return std::unexpected(pool.error());
  pool_.emplace(std::move(*pool));
  auto parking = ShmPool::create(shm, kParkedBytesPerOverlay);
  if (!parking) return std::unexpected(parking.error());
  parking_pool_.emplace(std::move(*parking));
  return {};
}

Status OverlaySet::keep_memory(bool keep) {
  keep_memory_ = keep;
  return prepare_pool();
}

std::size_t OverlaySet::ready_bytes() const {
  // Frames have the overlays' size in device pixels.
  std::size_t wanted = 0;
  for (const auto& overlay : overlays_) {
    const double scale = overlay->scale();
    wanted += kReadyFramesPerOutput *
              static_cast<std::size_t>(std::ceil(overlay->width() * scale)) *
              static_cast<std::size_t>(std::ceil(overlay->height() * scale)) * 4;
  }
  return std::max(wanted, kIdlePoolBytes);
}

Status OverlaySet::prepare_pool() {
  if (!keep_memory_ || !pool_) return {};
  const std::size_t wanted = ready_bytes();
  const std::size_t before = pool_->length();
  if (wanted > before) {
    if (auto grown = pool_->ensure_length(wanted); !grown) return std::unexpected(grown.error());
  }
  // Faulted in once: pages the pool already had stay resident while it lives.
  if (pool_->length() != populated_length_) {
    if (auto populated = pool_->populate(); !populated) {
      return std::unexpected(populated.error());
    }
    populated_length_ = pool_->length();
  }
  TARVIK_LOG(Debug, kTarget, "frame pool ready length={} before={}", pool_->length(), before);
  return {};
}

std::expected<bool, std::string> OverlaySet::reconcile() {
  auto usable = usable_outputs(tracker_->infos());
  if (!usable) return std::unexpected(usable.error());
  std::vector<OutputRecord> records;
  std::vector<std::shared_ptr<TrackedOutput>> objects;
  for (const auto& [record, index] : *usable) {
    records.push_back(record);
    objects.push_back(tracker_->outputs()[index]);
  }
  if (same_layout(records, outputs_)) return false;
  for (const auto& r : records) {
    TARVIK_LOG(Debug, kTarget, "output available name={} position={},{} size={}x{} scale={}",
               r.name, r.x, r.y, r.width, r.height, r.scale);
  }
  outputs_ = std::move(records);
  output_objects_ = std::move(objects);
  return true;
}

wl_output* OverlaySet::output_object(const std::string& name) const {
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    if (outputs_[i].name == name) return output_objects_[i]->output();
  }
  return nullptr;
}

std::int32_t OverlaySet::output_transform(const std::string& name) const {
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    if (outputs_[i].name == name && output_objects_[i]->info()) {
      return output_objects_[i]->info()->transform;
    }
  }
  return 0;
}

void OverlaySet::create() {
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    const OutputRecord& record = outputs_[i];
    overlays_.push_back(std::make_unique<OverlaySurface>(
        compositor_, shell_, output_objects_[i]->output(), record.name, record.width,
        record.height,
        OverlaySurface::Events{
            .configured = [this](OverlaySurface& overlay, ConfigureKind kind) {
              configured(overlay, kind);
            },
            .closed = [this](OverlaySurface& overlay) { closed(overlay); },
        },
        record.scale, fractional_));
  }
  sync_view();
  if (auto ready = prepare_pool(); !ready) {
    TARVIK_LOG(Warn, kTarget, "cannot prepare the frame pool: {}", ready.error());
  }
}

void OverlaySet::destroy() {
  kept_.clear();
  overlays_.clear();
  sync_view();
}

void OverlaySet::sync_view() {
  view_.clear();
  for (const auto& overlay : overlays_) {
    view_.push_back(Overlay{overlay->name(), overlay->configured(),
                            static_cast<std::uint32_t>(overlay->width()),
                            static_cast<std::uint32_t>(overlay->height()), overlay->scale()});
  }
}

void OverlaySet::configured(OverlaySurface& overlay, ConfigureKind kind) {
  // A later configure answers a size or keyboard change whose frame, if any, is already
  // committed: what is drawn never depends on it. The first makes the overlay usable, and a
  // new scale changes the density frames are drawn at.
  if (kind == ConfigureKind::Again) return;
  sync_view();
  if (kind == ConfigureKind::First) {
    // Mapped from now on, so that it can take the keyboard even in a mode that draws nothing
    // on it; a mode under way draws over the pixel at once.
    if (auto parked = park_one(overlay); !parked) {
      TARVIK_LOG(Warn, kTarget, "cannot park overlay output={}: {}", overlay.name(),
                 parked.error());
    }
  } else if (auto ready = prepare_pool(); !ready) {
    TARVIK_LOG(Warn, kTarget, "cannot prepare the frame pool: {}", ready.error());
  }
  if (events_) events_->on_configured_redraw();
}

void OverlaySet::closed(OverlaySurface& overlay) {
  bool ours = std::any_of(overlays_.begin(), overlays_.end(),
                          [&](const auto& o) { return o.get() == &overlay; });
  if (!ours) return;
  // With an output gone and no reconciliation possible (it was the last one), new overlays
  // would go onto its dead wl_output and be closed again at once, over and over. End the mode
  // and leave the closed overlays until an output event reconciles and rebuilds.
  const bool output_gone = std::any_of(
      output_objects_.begin(), output_objects_.end(), [&](const auto& object) {
        const auto& tracked = tracker_->outputs();
        return std::find(tracked.begin(), tracked.end(), object) == tracked.end();
      });
  if (output_gone) {
    TARVIK_LOG(Warn, kTarget,
               "overlay closed on a removed output output={}; waiting for an output change",
               overlay.name());
    sync_view();
    if (events_) events_->on_cancel();
    return;
  }
  TARVIK_LOG(Warn, kTarget, "overlay closed; rebuilding output surfaces");
  rebuild_();
}

OverlaySurface* OverlaySet::find(const std::string& name, bool configured_only) const {
  for (const auto& overlay : overlays_) {
    if (overlay->name() == name && (!configured_only || overlay->configured())) {
      return overlay.get();
    }
  }
  return nullptr;
}

std::expected<ShmBuffer, std::string> OverlaySet::buffer_for(
    const std::string& output, std::span<const std::uint8_t> pixels, std::uint32_t width,
    std::uint32_t height) {
  OverlaySurface* overlay = find(output, true);
  if (!overlay) return std::unexpected(overlay_unavailable(output));
  if (width == 0 || height == 0 ||
      width > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max() / 4) ||
      static_cast<std::uint64_t>(width) * height * 4 >
          static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::unexpected(std::string(kBufferTooLarge));
  }
  std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
  if (!pixels.empty() && pixels.size() != bytes) {
    return std::unexpected(fmt::format("frame for output {} has {} bytes; expected {}", output,
                                       pixels.size(), bytes));
  }
  if (auto grown = pool_->ensure_length(std::max(bytes, kIdlePoolBytes)); !grown) {
    return std::unexpected(grown.error());
  }
  return pool_->create_buffer(static_cast<std::int32_t>(width),
                              static_cast<std::int32_t>(height),
                              static_cast<std::int32_t>(width * 4), ShmPool::kArgb8888);
}

void OverlaySet::follow_presentation(wp_presentation* presentation) {
  presentation_ = presentation;
  wp_presentation_add_listener(presentation_, &presentation_listener, this);
}

void OverlaySet::presentation_clock(std::uint32_t clock) { presentation_clock_ = clock; }

void OverlaySet::presented(struct wp_presentation_feedback* feedback, std::uint64_t t_ns) {
  auto entry = std::find_if(feedback_.begin(), feedback_.end(),
                            [&](const auto& e) { return e.first == feedback; });
  if (entry == feedback_.end()) return;
  // In the compositor's presentation clock (clock_id, 1 = CLOCK_MONOTONIC as the commit line).
  TARVIK_LOG(Trace, kTarget, "overlay presented output={} clock={} t_ns={}", entry->second,
             presentation_clock_, t_ns);
  wp_presentation_feedback_destroy(feedback);
  feedback_.erase(entry);
}

void OverlaySet::discarded(struct wp_presentation_feedback* feedback) {
  auto entry = std::find_if(feedback_.begin(), feedback_.end(),
                            [&](const auto& e) { return e.first == feedback; });
  if (entry == feedback_.end()) return;
  TARVIK_LOG(Trace, kTarget, "overlay frame discarded output={}", entry->second);
  wp_presentation_feedback_destroy(feedback);
  feedback_.erase(entry);
}

bool OverlaySet::frames_held() const {
  if (!pool_) return false;
  if (std::any_of(kept_.begin(), kept_.end(), [](const Kept& k) { return k.buffer.active(); })) {
    return true;
  }
  return pool_->slots_in_use() > drawing_.size() + kept_.size();
}

Status OverlaySet::show(const std::string& output, ShmBuffer& buffer, std::uint32_t width,
                        std::uint32_t height, const std::optional<std::vector<Rect>>& damage,
                        std::uint64_t since, std::uint64_t tag) {
  OverlaySurface* overlay = find(output, true);
  if (!overlay) return std::unexpected(overlay_unavailable(output));
  // A frame has the overlay's size in device pixels; the compositor is told how to map it.
  overlay->describe_buffer(width, height, overlay->width(), overlay->height());
  if (auto attached = buffer.attach(overlay->surface()); !attached) {
    return std::unexpected(attached.error());
  }
  // The (logical) size goes with the frame in one commit (a parked overlay asked for 1 x 1).
  overlay->set_size(overlay->width(), overlay->height());
  // Past a few dozen rectangles the compositor's work on the region costs more than
  // recomposing the whole buffer (seen on Sway 1.7 with 680 rectangles for a first letter at
  // 3840x2160): the whole buffer is damaged instead.
  constexpr std::size_t most_rectangles = 64;
  const bool partial = damage && damage->size() <= most_rectangles && since != 0 &&
                       overlay->shown_tag() == since &&
                       overlay->shown_width() == static_cast<std::int32_t>(width) &&
                       overlay->shown_height() == static_cast<std::int32_t>(height);
  if (!partial) {
    wl_surface_damage_buffer(overlay->surface(), 0, 0, static_cast<std::int32_t>(width),
                             static_cast<std::int32_t>(height));
  } else {
    for (const Rect& r : *damage) {
      wl_surface_damage_buffer(overlay->surface(), static_cast<std::int32_t>(r.x),
                               static_cast<std::int32_t>(r.y), static_cast<std::int32_t>(r.width),
                               static_cast<std::int32_t>(r.height));
    }
  }
  overlay->showing(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), tag);
  if (presentation_) {
    // (The request shares the object's name, hence `struct`.)
    struct wp_presentation_feedback* feedback =
        wp_presentation_feedback(presentation_, overlay->surface());
    wp_presentation_feedback_add_listener(feedback, &feedback_listener, this);
    feedback_.emplace_back(feedback, output);
  }
  overlay->commit();
  // Monotonic commit time (CLOCK_MONOTONIC), the far end of key-to-frame latency in the log.
  // Then how many rectangles were damaged ("all": the whole buffer).
  TARVIK_LOG(Trace, kTarget, "overlay committed output={} size={}x{} t_ns={} damage={}", output,
             width, height, std::chrono::steady_clock::now().time_since_epoch().count(),
             partial ? fmt::format("{}", damage->size()) : std::string("all"));
  return {};
}

Status OverlaySet::present(const std::string& output, std::span<const std::uint8_t> pixels,
                           std::uint32_t width, std::uint32_t height) {
  auto buffer = buffer_for(output, pixels, width, height);
  if (!buffer) return std::unexpected(buffer.error());
  auto target = buffer->bytes();
  if (pixels.empty()) {
    std::fill(target.begin(), target.end(), std::uint8_t{0});
  } else {
    std::copy(pixels.begin(), pixels.end(), target.begin());
  }
  return show(output, *buffer, width, height);
}

std::expected<FrameTarget, std::string> OverlaySet::frame_target(const std::string& output,
                                                                 std::uint32_t width,
                                                                 std::uint32_t height) {
  // An earlier target of this output that was never presented is given back.
  std::erase_if(drawing_, [&](const Drawing& entry) { return entry.output == output; });
  const std::size_t bytes = std::size_t{width} * height * 4;
  // The newest buffer this output showed that the compositor has released, of this size: the
  // closer its frame is to the new one, the less is drawn.
  auto reused = std::find_if(kept_.rbegin(), kept_.rend(), [&](Kept& k) {
    return k.output == output && !k.buffer.active() && k.buffer.bytes().size() == bytes &&
           k.buffer.belongs_to(*pool_);
  });
  if (reused != kept_.rend() && find(output, true) != nullptr) {
    FrameTarget target = new_target(output, width, height, reused->buffer.bytes());
    target.holds = reused->tag;
    target.serial = ++target_serial_;
    drawing_.push_back(Drawing{output, std::move(reused->buffer), target.serial});
    kept_.erase(std::next(reused).base());
    return target;
  }
  auto buffer = buffer_for(output, {}, width, height);
  if (!buffer) return std::unexpected(buffer.error());
  FrameTarget target = new_target(output, width, height, buffer->bytes());
  target.serial = ++target_serial_;
  drawing_.push_back(Drawing{output, std::move(*buffer), target.serial});
  return target;
}

bool OverlaySet::holds_target(const FrameTarget& target) const {
  // The serial tells a buffer made in the same place after the target's own was given back.
  return std::any_of(drawing_.begin(), drawing_.end(), [&](const Drawing& entry) {
    return entry.output == target.output && entry.serial == target.serial &&
           entry.buffer.holds(target.pixels);
  });
}

Status OverlaySet::present_frame(FrameTarget target) {
  auto entry = std::find_if(drawing_.begin(), drawing_.end(),
                            [&](const Drawing& e) { return e.output == target.output; });
  if (entry == drawing_.end()) return std::unexpected(overlay_unavailable(target.output));
  ShmBuffer buffer = std::move(entry->buffer);
  drawing_.erase(entry);
  if (auto shown = show(target.output, buffer, target.width, target.height, target.damage,
                        target.damage_since, target.tag);
      !shown) {
    return shown;
  }
  if (target.tag == 0) return {};
  // Kept for drawing into again once released; the oldest beyond the ready frames goes.
  kept_.push_back(Kept{target.output, std::move(buffer), target.tag});
  std::size_t count = 0;
  for (auto k = kept_.rbegin(); k != kept_.rend(); ++k) {
    if (k->output == target.output) ++count;
  }
  for (auto k = kept_.begin(); count > kKeptFramesPerOutput && k != kept_.end();) {
    if (k->output == target.output) {
      k = kept_.erase(k);
      --count;
    } else {
      ++k;
    }
  }
  return {};
}

Status OverlaySet::park_overlays(const std::vector<std::string>& keep) {
  if (auto parked = park(keep); !parked) return parked;
  if (!keep.empty() || !follower_.shrink) return {};
  return follower_.shrink();
}

Status OverlaySet::keep_memory_when_idle(bool keep) {
  if (follower_.keep) follower_.keep(keep);
  return keep_memory(keep);
}

Status OverlaySet::park_one(OverlaySurface& overlay) {
  auto buffer = parking_pool_->create_buffer(1, 1, 4, ShmPool::kArgb8888);
  if (!buffer) return std::unexpected(buffer.error());
  auto pixel = buffer->bytes();
  std::fill(pixel.begin(), pixel.end(), std::uint8_t{0});
  overlay.set_keyboard(ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  overlay.set_size(1, 1);
  overlay.describe_buffer(1, 1, 1, 1);
  if (auto attached = buffer->attach(overlay.surface()); !attached) {
    return std::unexpected(attached.error());
  }
  wl_surface_damage_buffer(overlay.surface(), 0, 0, 1, 1);
  overlay.showing(1, 1);
  overlay.commit();
  return {};
}

Status OverlaySet::park(const std::vector<std::string>& keep) {
  // A parked overlay's frames are over: their buffers go back to the pool.
  std::erase_if(kept_, [&](const Kept& k) {
    return std::find(keep.begin(), keep.end(), k.output) == keep.end();
  });
  // Kept, the pool goes back to its ready length: a mode in which the compositor held frames
  // for a while may have doubled it, and that room would otherwise stay resident for good.
  const std::size_t idle_length = keep_memory_ ? ready_bytes() : kIdlePoolBytes;
  if (keep.empty() && pool_->length() > idle_length) {
    // Renewed, not replaced: the compositor may still read the mode's last buffers, which
    // must outlive the old mapping until released yet be destroyed with the pool at teardown.
    if (auto renewed = pool_->renew(idle_length); !renewed) {
      return std::unexpected(renewed.error());
    }
    populated_length_ = 0;
  }
  for (const auto& overlay : overlays_) {
    if (!overlay->configured()) continue;
    if (std::find(keep.begin(), keep.end(), overlay->name()) != keep.end()) continue;
    if (overlay->shown_width() == 1 && overlay->shown_height() == 1 &&
        overlay->keyboard() == ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE) {
      continue;
    }
    if (auto parked = park_one(*overlay); !parked) return parked;
  }
  // A mode that ended may have grown the pool; what it added is faulted in now, while idle.
  if (keep.empty()) return prepare_pool();
  return {};
}

}  // namespace tarvik
