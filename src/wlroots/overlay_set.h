// The daemon's outputs and their overlays (the desktop's Overlays, on layer-shell surfaces): the
// output list reconciled from what the tracking learnt, one overlay surface per output with its
// configure and close reactions, the frame pool the frames are drawn into, and parking while no
// mode shows.
//
// A grid opening is the path that matters most, so nothing on it waits for fresh memory: the
// frame pool keeps its pages between modes and has them faulted in while idle (unless told to
// give the memory back), and the 1 x 1 pixels of parked overlays come from a pool of their own
// so that they never split the frame pool's room for whole frames.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/outputs.h"
#include "core/status.h"
#include "desktop/events.h"
#include "desktop/overlays.h"
#include "wayland/outputs.h"
#include "wlroots/overlay.h"
#include "wayland/shm_pool.h"

struct wl_compositor;
struct wl_output;
struct wl_shm;
struct zwlr_layer_shell_v1;
struct wp_presentation;
struct wp_presentation_feedback;

namespace tarvik {

// The parking pool's length per overlay.
inline constexpr std::size_t kParkedBytesPerOverlay = 64;
// Frames per output the frame pool holds ready while idle: the one shown and the next, drawn
// while the compositor may still read the first.
inline constexpr std::size_t kReadyFramesPerOutput = 2;
// Buffers per output kept during a mode for drawing into again: the one shown, the one before,
// which the compositor releases once it has taken the shown one, and one more for keys that
// come before it has. Memory beyond the ready frames goes back when the mode ends.
inline constexpr std::size_t kKeptFramesPerOutput = 3;

class OverlaySet final : public desktop::Overlays {
 public:
  // `events` is read at each configure and close, so it may be set later; it and the two
  // globals must outlive this object. `rebuild` is called when an overlay was closed on an
  // output that still exists: the owner rebuilds everything that hangs on the outputs.
  // With `fractional` available, overlays draw at the compositor's preferred fractional scale.
  OverlaySet(wl_compositor* compositor, zwlr_layer_shell_v1* shell,
             DesktopEvents* const& events, std::function<void()> rebuild,
             FractionalScaling fractional = {});
  ~OverlaySet() override;
  OverlaySet(const OverlaySet&) = delete;
  OverlaySet& operator=(const OverlaySet&) = delete;

  // The frame pool and the parking pool, at their idle lengths.
  std::expected<void, std::string> create_pool(wl_shm* shm);
  // Keep (the default) or give back the frame pool's memory while no mode is active. Keeping
  // it also faults in room for kReadyFramesPerOutput frames per output now and whenever the
  // outputs change.
  Status keep_memory(bool keep);
  // Memory that follows the frame pool's: given back with it once every overlay is parked, and
  // kept while idle when it is (the screen capture's pool). Either may be empty.
  struct MemoryFollower {
    std::function<Status()> shrink;
    std::function<void(bool keep)> keep;
  };
  void set_memory_follower(MemoryFollower follower) { follower_ = std::move(follower); }
  // Asks for presentation feedback on every frame and writes when each was presented to the
  // trace log (key-to-presentation latency); this object destroys the global.
  void follow_presentation(wp_presentation* presentation);
  // Protocol events, public for the listener tables.
  void presentation_clock(std::uint32_t clock);
  void presented(struct wp_presentation_feedback* feedback, std::uint64_t t_ns);
  void discarded(struct wp_presentation_feedback* feedback);

  // The tracking whose outputs are reconciled; it must outlive this object.
  void follow(const OutputTracker& tracker) { tracker_ = &tracker; }

  // Takes the usable outputs from the tracking: true when the list changed. Fails with
  // kNoUsableOutput.
  std::expected<bool, std::string> reconcile();
  // One unconfigured overlay per output, in list order; the frame pool then gets ready for
  // them.
  void create();
  void destroy();
  bool empty() const { return overlays_.empty(); }

  const std::vector<OutputRecord>& outputs() const override { return outputs_; }
  const std::vector<Overlay>& overlay_states() const override { return view_; }
  const std::vector<std::unique_ptr<OverlaySurface>>& surfaces() const { return overlays_; }
  // The overlay of `name`, if any (and configured, when asked).
  OverlaySurface* find(const std::string& name, bool configured_only) const;
  // The protocol object of the listed output `name`, if any.
  wl_output* output_object(const std::string& name) const;
  // The wl_output.transform of the listed output `name` (0 when unknown).
  std::int32_t output_transform(const std::string& name) const;

  // Frames: present copies `pixels` (none: transparent) into a fresh buffer and shows it;
  // frame_target hands out a buffer to draw into, shown by present_frame. The buffers an
  // output's last frames were shown from are kept while it shows them, and frame_target hands
  // out the oldest the compositor has released, saying which frame it holds (FrameTarget::holds),
  // so that a frame need only be drawn where it differs. present_frame damages only the
  // target's damage rectangles.
  Status present(const std::string& output, std::span<const std::uint8_t> pixels,
                 std::uint32_t width, std::uint32_t height) override;
  std::expected<FrameTarget, std::string> frame_target(const std::string& output,
                                                       std::uint32_t width,
                                                       std::uint32_t height) override;
  Status present_frame(FrameTarget target) override;
  // Whether the target's buffer is still the one handed out for its output.
  bool holds_target(const FrameTarget& target) const override;
  // Shrinks each configured overlay but those named in `keep` to one transparent pixel
  // without keyboard; one already parked is left alone. With nothing kept, the frame pool
  // goes back to its ready length (keep_memory) or gives its memory back.
  Status park(const std::vector<std::string>& keep);
  // park, and with nothing kept the follower's memory shrinks too.
  Status park_overlays(const std::vector<std::string>& keep) override;
  // keep_memory, for the follower's memory too.
  Status keep_memory_when_idle(bool keep) override;

  std::size_t pool_length() const { return pool_ ? pool_->length() : 0; }
  // Frame buffers the compositor has not released yet (targets being drawn do not count).
  bool frames_held() const override;
  std::size_t parking_pool_length() const { return parking_pool_ ? parking_pool_->length() : 0; }

 private:
  void configured(OverlaySurface& overlay, ConfigureKind kind);
  // One transparent pixel without keyboard.
  Status park_one(OverlaySurface& overlay);
  // Room for kReadyFramesPerOutput frames per output, faulted in (keep_memory only).
  Status prepare_pool();
  std::size_t ready_bytes() const;
  void closed(OverlaySurface& overlay);
  void sync_view();
  std::expected<ShmBuffer, std::string> buffer_for(const std::string& output,
                                                   std::span<const std::uint8_t> pixels,
                                                   std::uint32_t width, std::uint32_t height);
  // `damage` (absent: all) is reckoned from frame `since`; all is damaged when the overlay
  // does not show that frame. `tag` is the frame shown now.
  Status show(const std::string& output, ShmBuffer& buffer, std::uint32_t width,
              std::uint32_t height, const std::optional<std::vector<Rect>>& damage = {},
              std::uint64_t since = 0, std::uint64_t tag = 0);

  wl_compositor* compositor_;
  zwlr_layer_shell_v1* shell_;
  DesktopEvents* const& events_;
  std::function<void()> rebuild_;
  MemoryFollower follower_;
  FractionalScaling fractional_;
  const OutputTracker* tracker_ = nullptr;

  std::vector<OutputRecord> outputs_;
  std::vector<std::shared_ptr<TrackedOutput>> output_objects_;  // parallel to outputs_
  std::vector<std::unique_ptr<OverlaySurface>> overlays_;
  std::vector<Overlay> view_;  // parallel to overlays_

  std::optional<ShmPool> pool_;
  std::optional<ShmPool> parking_pool_;
  bool keep_memory_ = true;
  std::size_t populated_length_ = 0;  // the frame pool's length when last faulted in
  // Buffers handed out by frame_target and not yet presented, by output name, with the serial
  // of the target that holds each.
  struct Drawing {
    std::string output;
    ShmBuffer buffer;
    std::uint64_t serial = 0;
  };
  std::vector<Drawing> drawing_;
  std::uint64_t target_serial_ = 0;
  // Buffers shown from, oldest first, with the frame each holds: at most
  // kKeptFramesPerOutput per output.
  struct Kept {
    std::string output;
    ShmBuffer buffer;
    std::uint64_t tag = 0;
  };
  std::vector<Kept> kept_;
  wp_presentation* presentation_ = nullptr;
  std::uint32_t presentation_clock_ = 0;
  // Feedback asked for and not yet answered, with the output of its frame.
  std::vector<std::pair<struct wp_presentation_feedback*, std::string>> feedback_;
};

}  // namespace tarvik
