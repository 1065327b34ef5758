// The output a wlroots compositor gives a layer surface that asks for none: the output of the
// focused workspace on Sway and its kin. A 1x1 transparent surface in the background layer,
// with no input region, is mapped just long enough to hear wl_surface.enter, then destroyed:
// two roundtrips on a private queue and no frame waited for.
#pragma once

#include <cstdint>

struct wl_buffer;
struct wl_compositor;
struct wl_display;
struct wl_output;
struct wl_shm;
struct zwlr_layer_shell_v1;

namespace tarvik {

class FocusProbe {
 public:
  FocusProbe(wl_display* display, wl_compositor* compositor, zwlr_layer_shell_v1* shell,
             wl_shm* shm);
  ~FocusProbe();
  FocusProbe(const FocusProbe&) = delete;
  FocusProbe& operator=(const FocusProbe&) = delete;

  // The output the probe surface entered first; null when none was entered (the compositor
  // closed the surface, sent no enter, or the connection failed).
  wl_output* run();

 private:
  wl_buffer* pixel();

  wl_display* display_;
  wl_compositor* compositor_;
  zwlr_layer_shell_v1* shell_;
  wl_shm* shm_;
  // One transparent pixel, made at the first probe and shown by every later one.
  wl_buffer* pixel_ = nullptr;
};

}  // namespace tarvik
