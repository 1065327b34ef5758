#include "wlroots/focus_probe.h"

#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include "logging/log.h"
#include "wlroots/layer_shell_protocol.h"

namespace tarvik {

namespace {

constexpr const char* kTarget = "tarvik::wayland";

struct ProbeState {
  wl_output* entered = nullptr;
  bool configured = false;
  bool closed = false;
  std::uint32_t serial = 0;
};

void surface_enter(void* data, wl_surface*, wl_output* output) {
  auto* state = static_cast<ProbeState*>(data);
  if (!state->entered) state->entered = output;
}

void surface_leave(void*, wl_surface*, wl_output*) {}
#ifdef WL_SURFACE_PREFERRED_BUFFER_SCALE_SINCE_VERSION
void surface_preferred_buffer_scale(void*, wl_surface*, std::int32_t) {}
void surface_preferred_buffer_transform(void*, wl_surface*, std::uint32_t) {}
#endif

// A compositor from wl_compositor version 6 may send the preferred scale and transform too.
const wl_surface_listener surface_listener = {
    .enter = &surface_enter,
    .leave = &surface_leave,
#ifdef WL_SURFACE_PREFERRED_BUFFER_SCALE_SINCE_VERSION
    .preferred_buffer_scale = &surface_preferred_buffer_scale,
    .preferred_buffer_transform = &surface_preferred_buffer_transform,
#endif
};

void layer_configure(void* data, zwlr_layer_surface_v1*, std::uint32_t serial, std::uint32_t,
                     std::uint32_t) {
  auto* state = static_cast<ProbeState*>(data);
  state->configured = true;
  state->serial = serial;
}

void layer_closed(void* data, zwlr_layer_surface_v1*) {
  static_cast<ProbeState*>(data)->closed = true;
}

const zwlr_layer_surface_v1_listener layer_listener = {
    .configure = &layer_configure,
    .closed = &layer_closed,
};

template <typename Proxy>
Proxy* on_queue(Proxy* proxy, wl_event_queue* queue) {
  auto* wrapper = static_cast<Proxy*>(wl_proxy_create_wrapper(proxy));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  return wrapper;
}

}  // namespace

FocusProbe::FocusProbe(wl_display* display, wl_compositor* compositor,
                       zwlr_layer_shell_v1* shell, wl_shm* shm)
    : display_(display), compositor_(compositor), shell_(shell), shm_(shm) {}

FocusProbe::~FocusProbe() {
  if (pixel_) wl_buffer_destroy(pixel_);
}

wl_buffer* FocusProbe::pixel() {
  if (pixel_) return pixel_;
  const int fd = memfd_create("tarvik-focus-probe", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  // A fresh memfd reads as zeros: a transparent pixel.
  if (ftruncate(fd, 4) != 0) {
    close(fd);
    return nullptr;
  }
  wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, 4);
  pixel_ = wl_shm_pool_create_buffer(pool, 0, 1, 1, 4, WL_SHM_FORMAT_ARGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  return pixel_;
}

wl_output* FocusProbe::run() {
  wl_buffer* buffer = pixel();
  if (!buffer) return nullptr;
  // Everything of the probe lives on a queue of its own, so that the roundtrips dispatch
  // nothing else; events for the main queue read meanwhile wait for the event loop.
  wl_event_queue* queue = wl_display_create_queue(display_);
  auto* compositor = on_queue(compositor_, queue);
  auto* shell = on_queue(shell_, queue);

  ProbeState state;
  wl_surface* surface = wl_compositor_create_surface(compositor);
  wl_surface_add_listener(surface, &surface_listener, &state);
  wl_region* region = wl_compositor_create_region(compositor);
  wl_surface_set_input_region(surface, region);
  wl_region_destroy(region);
  zwlr_layer_surface_v1* layer = zwlr_layer_shell_v1_get_layer_surface(
      shell, surface, nullptr, ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND, "tarvik-focus-probe");
  zwlr_layer_surface_v1_add_listener(layer, &layer_listener, &state);
  zwlr_layer_surface_v1_set_size(layer, 1, 1);
  zwlr_layer_surface_v1_set_anchor(
      layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
  wl_surface_commit(surface);

  // The first roundtrip brings the configure; the commit with the pixel maps the surface, and
  // the compositor says which output it entered before the second roundtrip ends.
  bool connected = wl_display_roundtrip_queue(display_, queue) >= 0;
  if (connected && state.configured && !state.closed) {
    zwlr_layer_surface_v1_ack_configure(layer, state.serial);
    wl_surface_attach(surface, buffer, 0, 0);
    wl_surface_damage_buffer(surface, 0, 0, 1, 1);
    wl_surface_commit(surface);
    connected = wl_display_roundtrip_queue(display_, queue) >= 0;
  }
  if (!connected) TARVIK_LOG(Debug, kTarget, "focus probe: the connection failed");

  zwlr_layer_surface_v1_destroy(layer);
  wl_surface_destroy(surface);
  wl_proxy_wrapper_destroy(shell);
  wl_proxy_wrapper_destroy(compositor);
  wl_event_queue_destroy(queue);
  return connected ? state.entered : nullptr;
}

}  // namespace tarvik
