// The search for controls over several windows, on two threads: the windows split in two by
// area, one half searched on a thread of its own and the other on the caller's, joined before
// returning. Each window is searched on its own, so the halves together give exactly what one
// search of all of them gives. The daemon's event loop waits meanwhile as it would for a single
// search; nothing else runs beside it.
#pragma once

#include <span>

#include "vision/detect.h"

namespace tarvik::vision {

// detect_controls on `regions`: the same result, in about half the time when there are two
// windows or more of like size. A thread that cannot be started leaves it all to the caller's.
Detection search_windows(const GreyView& image, std::span<const PixelRect> regions,
                         const DetectOptions& options = {});
Detection search_windows(const ImageView& image, std::span<const PixelRect> regions,
                         const DetectOptions& options = {});

}  // namespace tarvik::vision
