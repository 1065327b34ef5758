#include "wlroots/overlay.h"

#include <wayland-client.h>

#include <algorithm>

#include "fractional-scale-v1-client-protocol.h"
#include "logging/log.h"
#include "viewporter-client-protocol.h"
#include "wlroots/layer_shell_protocol.h"

namespace tarvik {

namespace {
constexpr std::uint32_t kOverlayLayer = ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY;
constexpr std::uint32_t kAllEdges =
    ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
    ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT;

OverlaySurface& overlay_of(void* data) { return *static_cast<OverlaySurface*>(data); }

void on_preferred_scale(void* data, wp_fractional_scale_v1*, std::uint32_t scale) {
  overlay_of(data).preferred_fractional_scale(scale);
}

const wp_fractional_scale_v1_listener fractional_scale_listener = {
    .preferred_scale = &on_preferred_scale,
};

void on_enter(void*, wl_surface*, wl_output*) {}
void on_leave(void*, wl_surface*, wl_output*) {}
#ifdef WL_SURFACE_PREFERRED_BUFFER_SCALE_SINCE_VERSION
void on_preferred_buffer_scale(void* data, wl_surface*, std::int32_t scale) {
  overlay_of(data).preferred_buffer_scale(scale);
}
void on_preferred_buffer_transform(void*, wl_surface*, std::uint32_t) {}
#endif

// Compositors from wl_compositor version 6 tell each surface the buffer scale they want;
// client libraries older than that protocol version cannot receive it.
const wl_surface_listener surface_listener = {
    .enter = &on_enter,
    .leave = &on_leave,
#ifdef WL_SURFACE_PREFERRED_BUFFER_SCALE_SINCE_VERSION
    .preferred_buffer_scale = &on_preferred_buffer_scale,
    .preferred_buffer_transform = &on_preferred_buffer_transform,
#endif
};

}  // namespace

OverlaySurface::OverlaySurface(wl_compositor* compositor, zwlr_layer_shell_v1* shell,
                               wl_output* output, std::string name, std::int32_t width,
                               std::int32_t height, Events events, std::int32_t output_scale,
                               FractionalScaling fractional)
    : name_(std::move(name)),
      width_(width),
      height_(height),
      size_width_(width),
      size_height_(height),
      events_(std::move(events)),
      output_scale_(std::max(output_scale, 1)) {
  static const zwlr_layer_surface_v1_listener listener = {
      .configure = &OverlaySurface::on_configure,
      .closed = &OverlaySurface::on_closed,
  };
  TARVIK_LOG(Debug, "tarvik::wayland", "creating overlay output={} scale={}", name_,
             output_scale_);
  surface_ = wl_compositor_create_surface(compositor);
  wl_surface_add_listener(surface_, &surface_listener, this);
  if (fractional.available()) {
    viewport_ = wp_viewporter_get_viewport(fractional.viewporter, surface_);
    fractional_scale_ =
        wp_fractional_scale_manager_v1_get_fractional_scale(fractional.manager, surface_);
    wp_fractional_scale_v1_add_listener(fractional_scale_, &fractional_scale_listener, this);
  }
  layer_surface_ = zwlr_layer_shell_v1_get_layer_surface(shell, surface_, output, kOverlayLayer,
                                                         "tarvik");
  zwlr_layer_surface_v1_add_listener(layer_surface_, &listener, this);
  zwlr_layer_surface_v1_set_anchor(layer_surface_, kAllEdges);
  // Ignore panels' exclusive zones: the overlay covers the whole output.
  zwlr_layer_surface_v1_set_exclusive_zone(layer_surface_, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(layer_surface_, 0);
  zwlr_layer_surface_v1_set_size(layer_surface_, static_cast<std::uint32_t>(width_),
                                 static_cast<std::uint32_t>(height_));
  // An empty input region lets every click fall through to the windows underneath.
  wl_region* region = wl_compositor_create_region(compositor);
  wl_surface_set_input_region(surface_, region);
  wl_region_destroy(region);
  wl_surface_commit(surface_);
}

OverlaySurface::~OverlaySurface() {
  if (fractional_scale_) wp_fractional_scale_v1_destroy(fractional_scale_);
  if (viewport_) wp_viewport_destroy(viewport_);
  zwlr_layer_surface_v1_destroy(layer_surface_);
  wl_surface_destroy(surface_);
}

double OverlaySurface::scale() const {
  if (viewport_ && preferred_fraction_ > 0) {
    return static_cast<double>(preferred_fraction_) / kFractionalScaleDenominator;
  }
  if (preferred_buffer_scale_ > 0) return preferred_buffer_scale_;
  return output_scale_;
}

void OverlaySurface::describe_buffer(std::uint32_t buffer_width, std::uint32_t buffer_height,
                                     std::int32_t surface_width, std::int32_t surface_height) {
  std::int32_t buffer_scale = 1;
  if (!viewport_ && surface_width > 0 && surface_height > 0 &&
      buffer_width % static_cast<std::uint32_t>(surface_width) == 0 &&
      buffer_width / static_cast<std::uint32_t>(surface_width) ==
          buffer_height / static_cast<std::uint32_t>(surface_height) &&
      buffer_height % static_cast<std::uint32_t>(surface_height) == 0) {
    buffer_scale = static_cast<std::int32_t>(buffer_width / static_cast<std::uint32_t>(surface_width));
  }
  // The buffer scale exists from wl_surface version 3; below it every buffer is at scale 1.
  if (buffer_scale != buffer_scale_ &&
      wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface_)) >= 3) {
    wl_surface_set_buffer_scale(surface_, buffer_scale);
    buffer_scale_ = buffer_scale;
  }
  if (viewport_ && (surface_width != destination_width_ || surface_height != destination_height_)) {
    wp_viewport_set_destination(viewport_, surface_width, surface_height);
    destination_width_ = surface_width;
    destination_height_ = surface_height;
  }
}

void OverlaySurface::preferred_fractional_scale(std::uint32_t scale_120) {
  if (scale_120 == 0 || scale_120 == preferred_fraction_) return;
  const double before = scale();
  preferred_fraction_ = scale_120;
  TARVIK_LOG(Debug, "tarvik::wayland", "overlay preferred scale output={} scale={}/120", name_,
             scale_120);
  if (scale() != before) rescaled();
}

void OverlaySurface::preferred_buffer_scale(std::int32_t scale) {
  if (scale <= 0 || scale == preferred_buffer_scale_) return;
  const double before = this->scale();
  preferred_buffer_scale_ = scale;
  if (this->scale() != before) rescaled();
}

void OverlaySurface::rescaled() {
  // Before the first configure nothing was drawn; the configure will draw at the new scale.
  if (!configured_) return;
  if (auto configured = events_.configured) configured(*this, ConfigureKind::Rescaled);
}

void OverlaySurface::set_keyboard(std::uint32_t interactivity) {
  if (interactivity == keyboard_) return;
  zwlr_layer_surface_v1_set_keyboard_interactivity(layer_surface_, interactivity);
  keyboard_ = interactivity;
}

void OverlaySurface::set_size(std::int32_t width, std::int32_t height) {
  if (width == size_width_ && height == size_height_) return;
  zwlr_layer_surface_v1_set_size(layer_surface_, static_cast<std::uint32_t>(width),
                                 static_cast<std::uint32_t>(height));
  size_width_ = width;
  size_height_ = height;
}

void OverlaySurface::commit() { wl_surface_commit(surface_); }

void OverlaySurface::showing(std::int32_t width, std::int32_t height, std::uint64_t tag) {
  shown_width_ = width;
  shown_height_ = height;
  shown_tag_ = tag;
}

void OverlaySurface::on_configure(void* data, zwlr_layer_surface_v1* surface,
                                  std::uint32_t serial, std::uint32_t, std::uint32_t) {
  // The size configured is the one asked for (the overlay anchors to every edge and sets its
  // size), or the answer to an earlier request that a later commit has overtaken: neither
  // changes what is drawn, which always has the output's size.
  auto* self = static_cast<OverlaySurface*>(data);
  zwlr_layer_surface_v1_ack_configure(surface, serial);
  const bool first = !self->configured_;
  self->configured_ = true;
  TARVIK_LOG(Debug, "tarvik::wayland", "overlay configured output={} first={}", self->name_,
             first);
  // A copy: the handler may destroy this overlay (and its handlers) while it runs.
  if (auto configured = self->events_.configured) {
    configured(*self, first ? ConfigureKind::First : ConfigureKind::Again);
  }
}

void OverlaySurface::on_closed(void* data, zwlr_layer_surface_v1*) {
  auto* self = static_cast<OverlaySurface*>(data);
  // A closed layer surface shows nothing again; it must not be drawn into while it remains.
  self->configured_ = false;
  if (auto closed = self->events_.closed) closed(*self);
}

}  // namespace tarvik
