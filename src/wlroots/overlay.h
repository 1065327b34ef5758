// One overlay: a transparent, click-through layer surface in the overlay layer covering one
// output. Created once per output layout, parked (1 x 1, no keyboard) while no mode shows on
// it. Its frames are drawn at the output's pixel density: the integer buffer scale of the
// output (or the one the compositor prefers for the surface), or, where the compositor offers
// fractional scaling and viewports, its preferred fractional scale with the viewport giving
// the logical size. It remembers what it last asked the compositor for and the size of the
// buffer it last committed, so that a request that changes nothing is not sent again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct wl_compositor;
struct wl_output;
struct wl_surface;
struct wp_fractional_scale_manager_v1;
struct wp_fractional_scale_v1;
struct wp_viewport;
struct wp_viewporter;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;

namespace tarvik {

// The optional globals that let an overlay draw at a fractional scale; both or neither used.
struct FractionalScaling {
  wp_viewporter* viewporter = nullptr;
  wp_fractional_scale_manager_v1* manager = nullptr;
  bool available() const { return viewporter != nullptr && manager != nullptr; }
};

// The preferred fractional scale is sent in 120ths.
inline constexpr std::uint32_t kFractionalScaleDenominator = 120;

enum class ConfigureKind { First, Again, Rescaled };

class OverlaySurface {
 public:
  struct Events {
    // After every configure's ack (First for the one that makes the overlay usable, Again for
    // later ones), and, once configured, when the preferred scale changes (Rescaled).
    std::function<void(OverlaySurface&, ConfigureKind)> configured;
    std::function<void(OverlaySurface&)> closed;
  };

  // Creates and commits the surface (no buffer: the compositor answers with configure).
  // `output_scale` is the output's wl_output.scale.
  OverlaySurface(wl_compositor* compositor, zwlr_layer_shell_v1* shell, wl_output* output,
                 std::string name, std::int32_t width, std::int32_t height, Events events,
                 std::int32_t output_scale = 1, FractionalScaling fractional = {});
  ~OverlaySurface();
  OverlaySurface(const OverlaySurface&) = delete;
  OverlaySurface& operator=(const OverlaySurface&) = delete;

  const std::string& name() const { return name_; }
  std::int32_t width() const { return width_; }
  std::int32_t height() const { return height_; }
  bool configured() const { return configured_; }
  wl_surface* surface() const { return surface_; }
  zwlr_layer_surface_v1* layer_surface() const { return layer_surface_; }

  // Keyboard interactivity (0 none, 1 exclusive) and size, applied by the next commit; a value
  // equal to the last one asked for is not sent again.
  void set_keyboard(std::uint32_t interactivity);
  void set_size(std::int32_t width, std::int32_t height);
  std::uint32_t keyboard() const { return keyboard_; }
  void commit();
  // Records the size of the buffer the next commit shows (0 x 0: none), and the tag of its
  // frame (0: none), which damage may be reckoned from.
  void showing(std::int32_t width, std::int32_t height, std::uint64_t tag = 0);
  std::int32_t shown_width() const { return shown_width_; }
  std::int32_t shown_height() const { return shown_height_; }
  std::uint64_t shown_tag() const { return shown_tag_; }

  // Device pixels per logical pixel of the frames: the preferred fractional scale once the
  // compositor sent one, else the preferred buffer scale, else the output's scale.
  double scale() const;
  bool fractional() const { return viewport_ != nullptr; }

  // Before a buffer of buffer_width x buffer_height is attached to show surface_width x
  // surface_height logical pixels: the buffer scale (an exact integer ratio, else 1) or the
  // viewport destination that maps one onto the other, sent only when it changes.
  void describe_buffer(std::uint32_t buffer_width, std::uint32_t buffer_height,
                       std::int32_t surface_width, std::int32_t surface_height);

  // Protocol events, public for the listener tables.
  void preferred_fractional_scale(std::uint32_t scale_120);
  void preferred_buffer_scale(std::int32_t scale);

 private:
  static void on_configure(void* data, zwlr_layer_surface_v1* surface, std::uint32_t serial,
                           std::uint32_t width, std::uint32_t height);
  static void on_closed(void* data, zwlr_layer_surface_v1* surface);

  void rescaled();

  std::string name_;
  std::int32_t width_;
  std::int32_t height_;
  bool configured_ = false;
  std::uint32_t keyboard_ = 0;
  std::int32_t size_width_;  // as last asked for with set_size
  std::int32_t size_height_;
  std::int32_t shown_width_ = 0;
  std::int32_t shown_height_ = 0;
  std::uint64_t shown_tag_ = 0;
  wl_surface* surface_ = nullptr;
  zwlr_layer_surface_v1* layer_surface_ = nullptr;
  Events events_;
  std::int32_t output_scale_ = 1;
  std::int32_t preferred_buffer_scale_ = 0;    // 0: never sent
  std::uint32_t preferred_fraction_ = 0;       // in 120ths; 0: never sent
  wp_viewport* viewport_ = nullptr;
  wp_fractional_scale_v1* fractional_scale_ = nullptr;
  std::int32_t buffer_scale_ = 1;              // as last sent
  std::int32_t destination_width_ = 0;         // as last sent; 0: none
  std::int32_t destination_height_ = 0;
};

}  // namespace tarvik
