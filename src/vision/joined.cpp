#include "vision/joined.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvik::vision {

namespace {

// Columns `first` to `last` of a row, all marked.
struct Run {
  int first;
  int last;
};

// Appends the runs of marked pixels in columns `from` to `to` of `row`.
void find_runs(const std::uint8_t* row, int from, int to, std::vector<Run>& out) {
  bool inside = false;
  int start = 0;
  int x = from;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; x + 16 <= to + 1; x += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    const unsigned marked =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))) ^ 0xffffu;
    // A bit for each pixel that differs from the one before it: where runs start and end.
    unsigned changes = (marked ^ ((marked << 1) | (inside ? 1u : 0u))) & 0xffffu;
    while (changes != 0) {
      const int at = x + __builtin_ctz(changes);
      changes &= changes - 1;
      if (!inside) {
        start = at;
      } else {
        out.push_back({start, at - 1});
      }
      inside = !inside;
    }
  }
#endif
  for (; x <= to; ++x) {
    const bool is_marked = row[x] != 0;
    if (is_marked == inside) continue;
    if (is_marked) {
      start = x;
    } else {
      out.push_back({start, x - 1});
    }
    inside = is_marked;
  }
  if (inside) out.push_back({start, to});
}

// The runs of each row of an image, one after the other: row y's are from `begin[y]` up to
// `begin[y + 1]`.
struct RowRuns {
  std::vector<Run> runs;
  std::vector<std::size_t> begin;
};

// The runs of rows `top` to `bottom` together, in order, joined where they overlap or touch:
// the grown image's row. A merge of the rows' ordered runs, taking the leftmost next.
void union_of(const RowRuns& rows, int top, int bottom, std::vector<std::size_t>& heads,
              std::vector<Run>& out) {
  out.clear();
  heads.assign(rows.begin.begin() + top, rows.begin.begin() + bottom + 1);
  for (;;) {
    const Run* next = nullptr;
    std::size_t from = 0;
    for (std::size_t i = 0; i < heads.size(); ++i) {
      const std::size_t end = rows.begin[static_cast<std::size_t>(top) + i + 1];
      if (heads[i] < end && (next == nullptr || rows.runs[heads[i]].first < next->first)) {
        next = &rows.runs[heads[i]];
        from = i;
      }
    }
    if (next == nullptr) return;
    ++heads[from];
    if (!out.empty() && next->first <= out.back().last + 1) {
      out.back().last = std::max(out.back().last, next->last);
    } else {
      out.push_back(*next);
    }
  }
}

// A shape being put together: the box of its runs so far, and the shape it has been joined into
// (itself while it stands alone).
struct Shape {
  int parent;
  int left;
  int top;
  int right;
  int bottom;
};

int root(std::vector<Shape>& shapes, int i) {
  while (shapes[static_cast<std::size_t>(i)].parent != i) {
    Shape& s = shapes[static_cast<std::size_t>(i)];
    s.parent = shapes[static_cast<std::size_t>(s.parent)].parent;
    i = s.parent;
  }
  return i;
}

// Joins two shapes into the one met first, which keeps its place in the order.
int unite(std::vector<Shape>& shapes, int a, int b) {
  a = root(shapes, a);
  b = root(shapes, b);
  if (a == b) return a;
  if (b < a) std::swap(a, b);
  Shape& kept = shapes[static_cast<std::size_t>(a)];
  const Shape& gone = shapes[static_cast<std::size_t>(b)];
  kept.left = std::min(kept.left, gone.left);
  kept.top = std::min(kept.top, gone.top);
  kept.right = std::max(kept.right, gone.right);
  kept.bottom = std::max(kept.bottom, gone.bottom);
  shapes[static_cast<std::size_t>(b)].parent = a;
  return a;
}

}  // namespace

std::vector<PixelRect> joined_shapes(const std::uint8_t* edges, std::size_t stride, int width,
                                     const std::vector<RowSpan>& rows, int reach_x, int reach_y) {
  const int height = static_cast<int>(rows.size());
  // Each row's runs, grown along the row: still in order, as each moves left by the same reach
  // (or to the border), and joined where they now overlap or touch.
  RowRuns grown;
  grown.begin.reserve(rows.size() + 1);
  for (int y = 0; y < height; ++y) {
    const std::size_t begin = grown.runs.size();
    grown.begin.push_back(begin);
    const RowSpan& span = rows[static_cast<std::size_t>(y)];
    if (span.empty()) continue;
    find_runs(edges + static_cast<std::size_t>(y) * stride, span.first, span.last, grown.runs);
    std::size_t kept = begin;
    for (std::size_t i = begin; i < grown.runs.size(); ++i) {
      const Run r{std::max(grown.runs[i].first - reach_x, 0),
                  std::min(grown.runs[i].last + reach_x, width - 1)};
      if (kept > begin && r.first <= grown.runs[kept - 1].last + 1) {
        grown.runs[kept - 1].last = r.last;
      } else {
        grown.runs[kept++] = r;
      }
    }
    grown.runs.resize(kept);
  }
  grown.begin.push_back(grown.runs.size());
  // Then down the columns, row by row, each row's runs joined to the shapes of the row above
  // that they touch (diagonally too).
  std::vector<Shape> shapes;
  std::vector<Run> above;
  std::vector<int> above_shapes;
  std::vector<Run> here;
  std::vector<int> here_shapes;
  std::vector<std::size_t> heads;
  for (int y = 0; y < height; ++y) {
    union_of(grown, std::max(y - reach_y, 0), std::min(y + reach_y, height - 1), heads, here);
    here_shapes.clear();
    std::size_t first_above = 0;
    for (const Run& r : here) {
      // Runs above that end left of this one (diagonal contact aside) touch no later run either.
      while (first_above < above.size() && above[first_above].last + 1 < r.first) ++first_above;
      int shape = -1;
      for (std::size_t a = first_above; a < above.size() && above[a].first <= r.last + 1; ++a) {
        shape = shape < 0 ? root(shapes, above_shapes[a]) : unite(shapes, shape, above_shapes[a]);
      }
      if (shape < 0) {
        shape = static_cast<int>(shapes.size());
        shapes.push_back({shape, r.first, y, r.last, y});
      } else {
        Shape& s = shapes[static_cast<std::size_t>(shape)];
        s.left = std::min(s.left, r.first);
        s.right = std::max(s.right, r.last);
        s.bottom = std::max(s.bottom, y);
      }
      here_shapes.push_back(shape);
    }
    std::swap(above, here);
    std::swap(above_shapes, here_shapes);
  }
  std::vector<PixelRect> boxes;
  for (int i = static_cast<int>(shapes.size()) - 1; i >= 0; --i) {
    const Shape& s = shapes[static_cast<std::size_t>(i)];
    if (s.parent != i) continue;
    boxes.push_back({s.left, s.top, s.right - s.left + 1, s.bottom - s.top + 1});
  }
  return boxes;
}

}  // namespace tarvik::vision
