#include "render/badge_layout.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <tuple>

namespace tarvik {

namespace {

// A badge that hides at most this share of its own control leaves it recognisable: the corner
// badge of an 80 x 30 button hides a fifth of it, and its caption in the middle stays readable.
constexpr double kOwnShareClear = 1.0 / 3.0;
// Over another control a badge is clear only while it hides a sliver of it.
constexpr double kOtherShareClear = 0.1;
// Hiding a neighbour costs more than hiding the control itself: a badge over the wrong icon
// reads as that icon's label.
constexpr double kOtherWeight = 3.0;
// Badges keep this many pixels apart, so that two outlines never merge into one box.
constexpr std::int64_t kGap = 1;
// How far (in half badge heights) the search for a free place goes before calling it crowded.
constexpr std::int64_t kRings = 12;

struct Span {
  std::int64_t x0, y0, x1, y1;  // half-open
};

Span span_of(const BadgeBox& b) {
  return {b.x, b.y, std::int64_t{b.x} + b.width, std::int64_t{b.y} + b.height};
}

Span span_of(const Rect& r) {
  return {r.x, r.y, std::int64_t{r.x} + r.width, std::int64_t{r.y} + r.height};
}

std::int64_t overlap_area(const Span& a, const Span& b) {
  const std::int64_t w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
  const std::int64_t h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
  return w > 0 && h > 0 ? w * h : 0;
}

// Rectangles filed by the square buckets they touch, so that a badge is tested only against
// what lies near it; a rectangle over many buckets is found once per query by its stamp.
class Buckets {
 public:
  Buckets(std::uint32_t width, std::uint32_t height, std::int64_t side)
      : side_(std::max<std::int64_t>(side, 16)),
        columns_(std::max<std::int64_t>(1, (std::int64_t{width} + side_ - 1) / side_)),
        rows_(std::max<std::int64_t>(1, (std::int64_t{height} + side_ - 1) / side_)),
        buckets_(static_cast<std::size_t>(columns_ * rows_)) {}

  void add(const Span& s, std::uint32_t id) {
    if (id >= stamps_.size()) stamps_.resize(id + 1, 0);
    visit_buckets(s, [&](std::vector<std::uint32_t>& bucket) { bucket.push_back(id); });
  }

  // Calls f(id) once for each rectangle filed in a bucket that `s` touches.
  template <class F>
  void near(const Span& s, F&& f) {
    ++stamp_;
    visit_buckets(s, [&](std::vector<std::uint32_t>& bucket) {
      for (std::uint32_t id : bucket) {
        if (stamps_[id] == stamp_) continue;
        stamps_[id] = stamp_;
        f(id);
      }
    });
  }

 private:
  template <class F>
  void visit_buckets(const Span& s, F&& f) {
    const auto column = [&](std::int64_t x) {
      return std::clamp<std::int64_t>(x / side_, 0, columns_ - 1);
    };
    const auto row = [&](std::int64_t y) {
      return std::clamp<std::int64_t>(y / side_, 0, rows_ - 1);
    };
    const std::int64_t c0 = column(std::max<std::int64_t>(s.x0, 0));
    const std::int64_t c1 = column(std::max<std::int64_t>(s.x1 - 1, 0));
    const std::int64_t r0 = row(std::max<std::int64_t>(s.y0, 0));
    const std::int64_t r1 = row(std::max<std::int64_t>(s.y1 - 1, 0));
    for (std::int64_t r = r0; r <= r1; ++r) {
      for (std::int64_t c = c0; c <= c1; ++c) {
        f(buckets_[static_cast<std::size_t>(r * columns_ + c)]);
      }
    }
  }

  std::int64_t side_, columns_, rows_;
  std::vector<std::vector<std::uint32_t>> buckets_;
  std::vector<std::uint64_t> stamps_;
  std::uint64_t stamp_ = 0;
};

std::int32_t to_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The places tried for a badge of `size` around `control`, most wanted first: its top-left
// corner (where large controls keep it), then touching its right, bottom, left and top edges,
// then its other corners (for a large control whose top-left corner is taken).
struct Candidate {
  BadgeBox box;
  bool inside;  // a corner: pushed back onto the canvas rather than refused
};

std::vector<Candidate> candidates(const Rect& control, const BadgeBox& size) {
  const std::int64_t x = control.x, y = control.y, w = size.width, h = size.height;
  const std::int64_t right = x + control.width, bottom = y + control.height;
  const std::int64_t middle_y = y + (std::int64_t{control.height} - h) / 2;
  const std::int64_t middle_x = x + (std::int64_t{control.width} - w) / 2;
  const auto at = [&](std::int64_t left, std::int64_t top, bool inside) {
    return Candidate{BadgeBox{to_i32(left), to_i32(top), size.width, size.height}, inside};
  };
  return {
      at(x, y, true),
      at(right, middle_y, false),   at(right, y, false),        at(right, bottom - h, false),
      at(x, bottom, false),         at(middle_x, bottom, false), at(right - w, bottom, false),
      at(x - w, middle_y, false),   at(x - w, y, false),        at(x - w, bottom - h, false),
      at(x, y - h, false),          at(middle_x, y - h, false), at(right - w, y - h, false),
      at(right - w, y, true),       at(x, bottom - h, true),    at(right - w, bottom - h, true),
  };
}

class Placer {
 public:
  Placer(std::span<const BadgeRequest> requests, std::uint32_t width, std::uint32_t height)
      : requests_(requests), width_(width), height_(height),
        controls_(width, height, bucket_side(requests, width, height)),
        badges_(width, height, bucket_side(requests, width, height)) {
    for (std::size_t i = 0; i < requests.size(); ++i) {
      controls_.add(span_of(requests[i].control), static_cast<std::uint32_t>(i));
    }
  }

  BadgeSpot place(std::size_t index) {
    const BadgeRequest& request = requests_[index];
    std::optional<Choice> best;
    // Tried largest first and in order of preference, so the first clear place is the best.
    for (std::size_t scale = 0; scale < kBadgeScales.size() && !(best && best->clear); ++scale) {
      const std::vector<Candidate> tried = candidates(request.control, request.sizes[scale]);
      for (std::size_t order = 0; order < tried.size() && !(best && best->clear); ++order) {
        BadgeBox box = tried[order].box;
        if (tried[order].inside) {
          box = pushed_onto_canvas(box);
        } else if (!on_canvas(box)) {
          continue;
        }
        consider(best, index, box, scale, order);
      }
    }
    if (!best) best = search_outward(index);
    BadgeSpot spot;
    if (best) {
      spot = BadgeSpot{best->box, best->scale, !best->clear, false};
    } else {
      const std::size_t smallest = kBadgeScales.size() - 1;
      const BadgeBox& size = request.sizes[smallest];
      spot = BadgeSpot{pushed_onto_canvas(BadgeBox{to_i32(request.control.x),
                                                   to_i32(request.control.y), size.width,
                                                   size.height}),
                       smallest, true, true};
    }
    badges_.add(span_of(spot.box), static_cast<std::uint32_t>(placed_.size()));
    placed_.push_back(spot.box);
    return spot;
  }

 private:
  struct Choice {
    BadgeBox box;
    std::size_t scale;
    std::size_t order;
    bool clear;
    double cost;
    // Clear places by size and preference; the others by what they hide, then the same.
    auto key() const { return std::tuple(!clear, clear ? 0.0 : cost, scale, order); }
  };

  // A few badges to a bucket, and never more than about 128 x 128 buckets on a huge canvas.
  static std::int64_t bucket_side(std::span<const BadgeRequest> requests, std::uint32_t width,
                                  std::uint32_t height) {
    std::int64_t tallest = 0;
    for (const BadgeRequest& r : requests) {
      tallest = std::max<std::int64_t>(tallest, r.sizes[0].height);
    }
    return std::max<std::int64_t>(2 * tallest, std::max(width, height) / 128);
  }

  bool on_canvas(const BadgeBox& b) const {
    return b.x >= 0 && b.y >= 0 && std::int64_t{b.x} + b.width <= width_ &&
           std::int64_t{b.y} + b.height <= height_;
  }

  // Back inside near the right or bottom edge, as far as the badge fits at all.
  BadgeBox pushed_onto_canvas(BadgeBox b) const {
    const std::int64_t last_x = std::int64_t{width_} - b.width;
    const std::int64_t last_y = std::int64_t{height_} - b.height;
    b.x = to_i32(std::max<std::int64_t>(0, std::min<std::int64_t>(b.x, last_x)));
    b.y = to_i32(std::max<std::int64_t>(0, std::min<std::int64_t>(b.y, last_y)));
    return b;
  }

  bool free(const BadgeBox& b) {
    const Span s = span_of(b);
    const Span grown{s.x0 - kGap, s.y0 - kGap, s.x1 + kGap, s.y1 + kGap};
    bool hit = false;
    badges_.near(grown, [&](std::uint32_t id) {
      if (!hit && overlap_area(grown, span_of(placed_[id])) > 0) hit = true;
    });
    return !hit;
  }

  void consider(std::optional<Choice>& best, std::size_t index, const BadgeBox& box,
                std::size_t scale, std::size_t order) {
    if (!free(box)) return;
    Choice c{box, scale, order, true, 0.0};
    const Span s = span_of(box);
    controls_.near(s, [&](std::uint32_t id) {
      const double share = hidden_share(box, requests_[id].control);
      if (share <= 0) return;
      if (id == index) {
        c.cost += share;
        if (share > kOwnShareClear) c.clear = false;
      } else {
        c.cost += kOtherWeight * share;
        if (share > kOtherShareClear) c.clear = false;
      }
    });
    if (!best || c.key() < best->key()) best = c;
  }

  // Every nearby place taken: rings of places ever farther from the control, at the smallest
  // size, the first ring with a free place giving the one that hides least.
  std::optional<Choice> search_outward(std::size_t index) {
    const Rect& control = requests_[index].control;
    const std::size_t scale = kBadgeScales.size() - 1;
    const BadgeBox& size = requests_[index].sizes[scale];
    const std::int64_t step = std::max<std::int64_t>(2, size.height / 2);
    for (std::int64_t ring = 1; ring <= kRings; ++ring) {
      const std::int64_t e = ring * step;
      const std::int64_t x0 = std::int64_t{control.x} - e - size.width;
      const std::int64_t y0 = std::int64_t{control.y} - e - size.height;
      const std::int64_t x1 = std::int64_t{control.x} + control.width + e;
      const std::int64_t y1 = std::int64_t{control.y} + control.height + e;
      std::optional<Choice> best;
      std::size_t order = 0;
      const auto try_at = [&](std::int64_t x, std::int64_t y) {
        const BadgeBox box{to_i32(x), to_i32(y), size.width, size.height};
        if (on_canvas(box)) consider(best, index, box, scale, order);
        ++order;
      };
      for (std::int64_t x = x0; x <= x1; x += step) {
        try_at(x, y0);
        try_at(x, y1);
      }
      for (std::int64_t y = y0 + step; y < y1; y += step) {
        try_at(x0, y);
        try_at(x1, y);
      }
      if (best) return best;
    }
    return std::nullopt;
  }

  std::span<const BadgeRequest> requests_;
  std::uint32_t width_, height_;
  Buckets controls_;
  Buckets badges_;
  std::vector<BadgeBox> placed_;
};

}  // namespace

double hidden_share(const BadgeBox& box, const Rect& control) {
  const std::int64_t area = std::int64_t{control.width} * control.height;
  if (area <= 0) return 0.0;
  return static_cast<double>(overlap_area(span_of(box), span_of(control))) /
         static_cast<double>(area);
}

std::vector<BadgeSpot> place_badges(std::span<const BadgeRequest> requests, std::uint32_t width,
                                    std::uint32_t height) {
  std::vector<BadgeSpot> spots;
  spots.reserve(requests.size());
  Placer placer(requests, width, height);
  for (std::size_t i = 0; i < requests.size(); ++i) spots.push_back(placer.place(i));
  return spots;
}

}  // namespace tarvik
