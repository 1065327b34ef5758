// Screen capture for the lens and for vision: one wlr-screencopy frame per request, copied into
// a buffer of the capture pool and handed to the controller as the image its use needs (RGBA for
// the lens, grey at logical size for a search). The pool gives its memory back when the
// overlays park. The desktop's ScreenCapture: a capture is of what an output shows beneath its
// overlay.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/capture.h"
#include "core/status.h"
#include "desktop/events.h"
#include "desktop/screen_capture.h"
#include "wayland/shm_pool.h"
#include "wlroots/overlay_set.h"

struct wl_output;
struct wl_display;
struct wl_shm;
struct zwlr_screencopy_manager_v1;
struct zwlr_screencopy_frame_v1;

namespace tarvik {

class ScreenCapture final : public desktop::ScreenCapture {
 public:
  // `manager` (may be null) is owned from here on. `events` is read at each finished capture,
  // so it may be set later; it must outlive this object.
  // `display` (may be null) is flushed as soon as a copy is asked for. `overlays`, whose
  // outputs are captured, must outlive this object.
  ScreenCapture(zwlr_screencopy_manager_v1* manager, DesktopEvents* const& events,
                wl_display* display, OverlaySet& overlays);
  ~ScreenCapture() override;
  ScreenCapture(const ScreenCapture&) = delete;
  ScreenCapture& operator=(const ScreenCapture&) = delete;

  bool available() const { return manager_ != nullptr; }

  // The capture pool, at its idle length.
  std::expected<void, std::string> create_pool(wl_shm* shm);
  // desktop::ScreenCapture, on the listed outputs: each fails while screen capture is not
  // available.
  Status request_capture(const std::string& output, std::uint64_t serial, CaptureUse use) override;
  void cancel_captures() override { cancel(); }
  void give_back_capture(std::vector<std::uint8_t> pixels) override {
    give_back(std::move(pixels));
  }
  Status watch_screen(const std::string& output, std::uint64_t serial,
                      std::uint64_t probe) override;
  Status probe_screen(const std::string& output, std::uint64_t probe) override;

  // Asks for a frame of `output` (whose wl_output is `object`); its result arrives through
  // DesktopEvents::on_capture with `serial`. Needs available().
  void request(wl_output* object, const std::string& output, std::uint32_t logical_width,
               std::uint32_t logical_height, std::uint64_t serial, std::int32_t transform = 0,
               CaptureUse use = CaptureUse::Lens);
  // Drops every capture still in flight (watches aside); none of them reports.
  void cancel() { drop(false); }
  // Watches `output` for a change (see desktop::ScreenCapture::watch_screen): the copy with the next
  // frame that changes it arrives with `serial`, a one-pixel copy with the next frame at all
  // with `probe`.
  void watch(wl_output* object, const std::string& output, std::uint32_t logical_width,
             std::uint32_t logical_height, std::uint64_t serial, std::uint64_t probe,
             std::int32_t transform = 0);
  // Another probe behind the watch in flight: a one-pixel copy with the next frame, arriving
  // with `serial` after the watch's report if that frame changed the output.
  void probe(wl_output* object, const std::string& output, std::uint64_t serial,
             std::int32_t transform = 0);
  // Drops the watches still in flight; none of them reports.
  void end_watch() override { drop(true); }
  // Keep (the default) or give back the pool's memory between modes: kept, the pages of the
  // first capture serve every later one.
  void keep_memory(bool keep) { keep_memory_ = keep; }
  // The pixels of a capture that is done with: the next capture's image is made in them, while
  // memory is kept. A fresh image faulted in its pages each time, 2 ms of a 3 ms conversion at
  // 1280x720.
  void give_back(std::vector<std::uint8_t> pixels);
  // Once a mode is over: gives the pool's memory back unless it is kept.
  std::expected<void, std::string> shrink_pool();
  std::size_t pool_length() const { return pool_ ? pool_->length() : 0; }

 private:
  struct InFlight {
    zwlr_screencopy_frame_v1* frame = nullptr;
    std::string output;
    std::uint64_t serial = 0;
    std::uint32_t logical_width = 0;
    std::uint32_t logical_height = 0;
    std::int32_t transform = 0;  // the output's, which the copied pixels are turned by
    CaptureUse use = CaptureUse::Lens;
    std::optional<std::uint32_t> format;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;
    bool y_invert = false;
    bool with_damage = false;  // copied only with a frame that changes the output
    bool watch = false;        // part of a watch: ended by end_watch, not by cancel
    std::optional<ShmBuffer> buffer;
    std::chrono::steady_clock::time_point asked = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point copy_asked{};
  };
  friend struct CaptureListeners;
  // A capture of `frame` in flight, listened to; the rest of InFlight as the caller sets it.
  InFlight& add(zwlr_screencopy_frame_v1* frame, const std::string& output,
                std::uint32_t logical_width, std::uint32_t logical_height, std::uint64_t serial,
                std::int32_t transform, CaptureUse use);
  InFlight* find(zwlr_screencopy_frame_v1* frame);
  // Drops the watches' captures (true) or the others (false).
  void drop(bool watches);
  void buffer_done(InFlight& capture);
  void ready(InFlight& capture);
  std::expected<HeldCapture, std::string> colour_image(InFlight& capture);
  std::expected<HeldCapture, std::string> grey_image(InFlight& capture);
  void finish(InFlight& capture, std::expected<HeldCapture, std::string> result);
  // The listed output `output`, while screen capture is offered.
  std::expected<const OutputRecord*, std::string> capture_target(const std::string& output) const;

  zwlr_screencopy_manager_v1* manager_;
  DesktopEvents* const& events_;
  wl_display* display_;
  OverlaySet& overlays_;
  std::optional<ShmPool> pool_;
  std::vector<std::unique_ptr<InFlight>> captures_;
  bool keep_memory_ = true;
  std::vector<std::uint8_t> spare_;  // see give_back
};

}  // namespace tarvik
