#include "wlroots/screen_capture.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "logging/log.h"
#include "wlroots/screencopy.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace tarvik {

namespace {

constexpr const char* kTarget = "tarvik::wayland";

}  // namespace

// Listeners of zwlr_screencopy_frame_v1; the data is the ScreenCapture, the capture is found
// by its frame (a cancelled capture's frame is destroyed and never heard of again).
struct CaptureListeners {
  static ScreenCapture::InFlight* capture(void* data, zwlr_screencopy_frame_v1* frame) {
    return static_cast<ScreenCapture*>(data)->find(frame);
  }

  static void buffer(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t format,
                     std::uint32_t width, std::uint32_t height, std::uint32_t stride) {
    auto* c = capture(data, frame);
    if (!c || !capture_format_accepted(format)) return;
    c->format = format;
    c->width = width;
    c->height = height;
    c->stride = stride;
  }

  static void flags(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t flags) {
    if (auto* c = capture(data, frame)) {
      c->y_invert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
    }
  }

  static void ready(void* data, zwlr_screencopy_frame_v1* frame, std::uint32_t, std::uint32_t,
                    std::uint32_t) {
    if (auto* c = capture(data, frame)) static_cast<ScreenCapture*>(data)->ready(*c);
  }

  static void failed(void* data, zwlr_screencopy_frame_v1* frame) {
    auto* c = capture(data, frame);
    if (!c) return;
    if (c->watch) {
      TARVIK_LOG(Debug, kTarget, "screen watch failed output={}", c->output);
    } else {
      TARVIK_LOG(Warn, kTarget,
                 "Wayland screencopy failed; refinement will continue without a captured "
                 "background");
    }
    static_cast<ScreenCapture*>(data)->finish(*c,
                                              std::unexpected(std::string("screencopy failed")));
  }

  static void damage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                     std::uint32_t, std::uint32_t) {}

  static void linux_dmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t,
                           std::uint32_t) {}

  static void buffer_done(void* data, zwlr_screencopy_frame_v1* frame) {
    if (auto* c = capture(data, frame)) static_cast<ScreenCapture*>(data)->buffer_done(*c);
  }
};

namespace {

const zwlr_screencopy_frame_v1_listener frame_listener = {
    .buffer = &CaptureListeners::buffer,
    .flags = &CaptureListeners::flags,
    .ready = &CaptureListeners::ready,
    .failed = &CaptureListeners::failed,
    .damage = &CaptureListeners::damage,
    .linux_dmabuf = &CaptureListeners::linux_dmabuf,
    .buffer_done = &CaptureListeners::buffer_done,
};

}  // namespace

ScreenCapture::ScreenCapture(zwlr_screencopy_manager_v1* manager, DesktopEvents* const& events,
                             wl_display* display, OverlaySet& overlays)
    : manager_(manager), events_(events), display_(display), overlays_(overlays) {}

ScreenCapture::~ScreenCapture() {
  cancel();
  end_watch();
  pool_.reset();
  if (manager_) zwlr_screencopy_manager_v1_destroy(manager_);
}

std::expected<void, std::string> ScreenCapture::create_pool(wl_shm* shm) {
  auto pool = ShmPool::create(shm, kIdlePoolBytes);
  if (!pool) return std::unexpected(pool.error());
  pool_.emplace(std::move(*pool));
  return {};
}

ScreenCapture::InFlight& ScreenCapture::add(zwlr_screencopy_frame_v1* frame,
                                            const std::string& output,
                                            std::uint32_t logical_width,
                                            std::uint32_t logical_height, std::uint64_t serial,
                                            std::int32_t transform, CaptureUse use) {
  auto capture = std::make_unique<InFlight>();
  capture->frame = frame;
  capture->output = output;
  capture->serial = serial;
  capture->logical_width = logical_width;
  capture->logical_height = logical_height;
  capture->transform = transform;
  capture->use = use;
  zwlr_screencopy_frame_v1_add_listener(frame, &frame_listener, this);
  captures_.push_back(std::move(capture));
  return *captures_.back();
}

void ScreenCapture::request(wl_output* object, const std::string& output,
                            std::uint32_t logical_width, std::uint32_t logical_height,
                            std::uint64_t serial, std::int32_t transform, CaptureUse use) {
  add(zwlr_screencopy_manager_v1_capture_output(manager_, 0, object), output, logical_width,
      logical_height, serial, transform, use);
}

void ScreenCapture::watch(wl_output* object, const std::string& output,
                          std::uint32_t logical_width, std::uint32_t logical_height,
                          std::uint64_t serial, std::uint64_t probe, std::int32_t transform) {
  // The watch: a copy of the whole output, taken with the first frame that changes anything on
  // it. The compositor keeps the damage since this client's last such copy, so nothing drawn
  // between two watches goes unseen.
  InFlight& changed = add(zwlr_screencopy_manager_v1_capture_output(manager_, 0, object), output,
                          logical_width, logical_height, serial, transform, CaptureUse::Search);
  changed.with_damage = true;
  changed.watch = true;
  this->probe(object, output, probe, transform);
}

void ScreenCapture::probe(wl_output* object, const std::string& output, std::uint64_t serial,
                          std::int32_t transform) {
  // One pixel, copied with the next frame whatever it shows. Its copy is asked for after the
  // watch's, so that frame has looked at the watch first.
  add(zwlr_screencopy_manager_v1_capture_output_region(manager_, 0, object, 0, 0, 1, 1), output,
      1, 1, serial, transform, CaptureUse::Search)
      .watch = true;
}

void ScreenCapture::drop(bool watches) {
  std::erase_if(captures_, [watches](const std::unique_ptr<InFlight>& capture) {
    if (capture->watch != watches) return false;
    zwlr_screencopy_frame_v1_destroy(capture->frame);
    if (capture->buffer) capture->buffer->mark_released();
    return true;
  });
}

void ScreenCapture::give_back(std::vector<std::uint8_t> pixels) {
  if (keep_memory_ && pixels.capacity() > spare_.capacity()) spare_ = std::move(pixels);
}

std::expected<void, std::string> ScreenCapture::shrink_pool() {
  if (!keep_memory_) spare_ = {};
  if (!keep_memory_ && pool_->length() > kIdlePoolBytes) return pool_->renew(kIdlePoolBytes);
  return {};
}

ScreenCapture::InFlight* ScreenCapture::find(zwlr_screencopy_frame_v1* frame) {
  for (auto& capture : captures_) {
    if (capture->frame == frame) return capture.get();
  }
  return nullptr;
}

void ScreenCapture::buffer_done(InFlight& capture) {
  if (!capture.format) {
    finish(capture, std::unexpected(std::string("no supported screencopy format")));
    return;
  }
  if (capture.width > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
      capture.height > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
      capture.stride > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    std::fprintf(stderr, "tarvik: cannot allocate screencopy buffer: %s\n", kBufferTooLarge);
    finish(capture, std::unexpected(std::string(kBufferTooLarge)));
    return;
  }
  auto buffer = pool_->create_buffer(static_cast<std::int32_t>(capture.width),
                                     static_cast<std::int32_t>(capture.height),
                                     static_cast<std::int32_t>(capture.stride), *capture.format);
  if (!buffer) {
    std::fprintf(stderr, "tarvik: cannot allocate screencopy buffer: %s\n",
                 buffer.error().c_str());
    finish(capture, std::unexpected(buffer.error()));
    return;
  }
  // Not cleared first: the compositor writes every pixel before `ready`, and a failed copy is
  // never read.
  if (buffer->active()) {
    std::fprintf(stderr, "tarvik: cannot activate screencopy buffer: %s\n", kBufferAlreadyActive);
    finish(capture, std::unexpected(std::string(kBufferAlreadyActive)));
    return;
  }
  buffer->mark_active();
  if (capture.with_damage) {
    zwlr_screencopy_frame_v1_copy_with_damage(capture.frame, buffer->buffer());
  } else {
    zwlr_screencopy_frame_v1_copy(capture.frame, buffer->buffer());
  }
  capture.copy_asked = std::chrono::steady_clock::now();
  capture.buffer.emplace(std::move(*buffer));
  // Sent now rather than when the loop next flushes: other events handled in this dispatch
  // (the applications' answers) then overlap the compositor's copy instead of delaying it.
  if (display_ != nullptr) wl_display_flush(display_);
}

void ScreenCapture::ready(InFlight& capture) {
  if (!capture.buffer || !capture.buffer->belongs_to(*pool_)) {
    finish(capture, std::unexpected(std::string("the screencopy buffer is gone")));
    return;
  }
  const auto copied = std::chrono::steady_clock::now();
  auto image = capture.use == CaptureUse::Search ? grey_image(capture) : colour_image(capture);
  // How long the compositor took to copy a frame (from the request, and from the copy's own
  // request once it had described the buffer), and this side to read it.
  const auto us = [](auto from, auto to) {
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
  };
  TARVIK_LOG(Debug, kTarget,
             "screen capture copied output={} {}x{}{} waited_us={} convert_us={} copy_us={}",
             capture.output, capture.width, capture.height, capture.watch ? " watch" : "", us(capture.asked, copied),
             us(copied, std::chrono::steady_clock::now()), us(capture.copy_asked, copied));
  finish(capture, std::move(image));
}

std::expected<HeldCapture, std::string> ScreenCapture::colour_image(InFlight& capture) {
  auto image = convert_capture(capture.buffer->bytes(), *capture.format, capture.width,
                               capture.height, capture.stride, capture.y_invert,
                               std::move(spare_));
  if (!image) return std::unexpected(image.error());
  UprightImage upright =
      upright_capture(std::move(*image), capture.width, capture.height, capture.transform);
  return HeldCapture{std::move(upright.pixels), upright.width, upright.height,
                     capture.logical_width, capture.logical_height};
}

std::expected<HeldCapture, std::string> ScreenCapture::grey_image(InFlight& capture) {
  // Read where the compositor copied it: no colour image is made for a search.
  auto grey = grey_capture(capture.buffer->bytes(), *capture.format, capture.width,
                           capture.height, capture.stride, capture.y_invert, capture.transform,
                           capture.logical_width, capture.logical_height, std::move(spare_));
  if (!grey) return std::unexpected(grey.error());
  const auto width = static_cast<std::uint32_t>(grey->width);
  const auto height = static_cast<std::uint32_t>(grey->height);
  return HeldCapture{std::move(grey->pixels), width, height, width, height, 1};
}

void ScreenCapture::finish(InFlight& capture, std::expected<HeldCapture, std::string> result) {
  auto it = std::find_if(captures_.begin(), captures_.end(),
                         [&](const auto& c) { return c.get() == &capture; });
  if (it == captures_.end()) return;
  // Out of the list before the controller runs: it may cancel every other capture.
  std::unique_ptr<InFlight> done = std::move(*it);
  captures_.erase(it);
  zwlr_screencopy_frame_v1_destroy(done->frame);
  if (done->buffer) done->buffer->mark_released();
  if (events_) events_->on_capture(done->output, done->serial, std::move(result));
}

std::expected<const OutputRecord*, std::string> ScreenCapture::capture_target(
    const std::string& output) const {
  if (!available()) return std::unexpected(std::string("screen capture is unavailable"));
  const auto& outputs = overlays_.outputs();
  auto record = std::find_if(outputs.begin(), outputs.end(),
                             [&](const OutputRecord& r) { return r.name == output; });
  if (record == outputs.end()) {
    return std::unexpected(fmt::format("output {} disappeared before capture", output));
  }
  return &*record;
}

Status ScreenCapture::request_capture(const std::string& output, std::uint64_t serial,
                                      CaptureUse use) {
  auto record = capture_target(output);
  if (!record) return std::unexpected(record.error());
  const auto width = static_cast<std::uint32_t>((*record)->width);
  const auto height = static_cast<std::uint32_t>((*record)->height);
  // The capture must show the desktop, not the grid drawn over it. A parked overlay (one clear
  // pixel, as between modes and when hints start) hides nothing: clearing it would commit a clear
  // frame the size of the output, which the compositor composites before it can serve the
  // capture, and which changes the overlay under a mode that is about to show itself.
  const OverlaySurface* overlay = overlays_.find(output, true);
  const bool parked =
      overlay != nullptr && overlay->shown_width() == 1 && overlay->shown_height() == 1;
  if (!parked) {
    if (auto cleared = overlays_.present(output, {}, width, height); !cleared) return cleared;
  }
  request(overlays_.output_object(output), output, width, height, serial,
          overlays_.output_transform(output), use);
  return {};
}

Status ScreenCapture::watch_screen(const std::string& output, std::uint64_t serial,
                                   std::uint64_t probe_serial) {
  auto record = capture_target(output);
  if (!record) return std::unexpected(record.error());
  // Anything the overlay showed would be in the copies; while idle it is parked.
  const OverlaySurface* overlay = overlays_.find(output, true);
  if (overlay != nullptr && (overlay->shown_width() != 1 || overlay->shown_height() != 1)) {
    return std::unexpected(fmt::format("the overlay on {} is shown", output));
  }
  watch(overlays_.output_object(output), output, static_cast<std::uint32_t>((*record)->width),
        static_cast<std::uint32_t>((*record)->height), serial, probe_serial,
        overlays_.output_transform(output));
  return {};
}

Status ScreenCapture::probe_screen(const std::string& output, std::uint64_t probe_serial) {
  auto record = capture_target(output);
  if (!record) return std::unexpected(record.error());
  probe(overlays_.output_object(output), output, probe_serial, overlays_.output_transform(output));
  return {};
}

}  // namespace tarvik
