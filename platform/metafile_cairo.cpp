// The metafile player's cairo target (metafile.h).
#include <algorithm>
#include <cmath>

#include "platform/lazy_cairo.h"
#include "platform/metafile.h"

namespace plat {

namespace {

// Cairo keeps coordinates in 24.8 fixed point: points far off the page are
// drawn pulled in to a range it holds.
double Held(double v) { return std::isfinite(v) ? std::clamp(v, -4.0e6, 4.0e6) : 0.0; }

void SetColor(cairo_t* cr, ColorRef c) {
  cairo_set_source_rgb(cr, ColorRed(c) / 255.0, ColorGreen(c) / 255.0, ColorBlue(c) / 255.0);
}

// Drawing sits between cairo_save and cairo_restore, so the caller's source, clip and matrix come
// back afterwards. The current path is not part of that saved state: fill and stroke discard it.
class CairoTarget final : public MetaTarget {
 public:
  explicit CairoTarget(cairo_t* cr) : cr_(cr) {}

  void fill(std::span<const std::vector<MetaPoint>> rings, bool winding, ColorRef color) override {
    cairo_save(cr_);
    cairo_new_path(cr_);
    // The rings join one path and are filled once, so the rule sees them together: under even-odd,
    // a ring inside another leaves a hole.
    for (const auto& ring : rings) {
      if (ring.empty()) continue;
      cairo_move_to(cr_, Held(ring[0].x), Held(ring[0].y));
      for (std::size_t i = 1; i < ring.size(); ++i) cairo_line_to(cr_, Held(ring[i].x), Held(ring[i].y));
      cairo_close_path(cr_);
    }
    cairo_set_fill_rule(cr_, winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    SetColor(cr_, color);
    cairo_fill(cr_);
    cairo_restore(cr_);
  }

  // Through the pixels' centres, square ends so that both end pixels are
  // drawn.
  void stroke(std::span<const MetaPoint> points, bool closed, ColorRef color, double width) override {
    if (points.empty()) return;
    cairo_save(cr_);
    cairo_new_path(cr_);
    // The half moves a pixel edge to the pixel's centre: for x = 3 a vertical line of width 1 runs
    // at 3.5 and covers 3 to 4.
    cairo_move_to(cr_, Held(points[0].x) + 0.5, Held(points[0].y) + 0.5);
    for (std::size_t i = 1; i < points.size(); ++i)
      cairo_line_to(cr_, Held(points[i].x) + 0.5, Held(points[i].y) + 0.5);
    if (points.size() == 1) cairo_line_to(cr_, Held(points[0].x) + 0.5, Held(points[0].y) + 0.5);
    if (closed) cairo_close_path(cr_);
    cairo_set_line_width(cr_, std::max(1.0, width));
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_SQUARE);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
    SetColor(cr_, color);
    cairo_stroke(cr_);
    cairo_restore(cr_);
  }

  void picture(double x0, double y0, double x1, double y1, int w, int h,
               std::span<const std::uint32_t> pixels) override {
    x0 = Held(x0), y0 = Held(y0), x1 = Held(x1), y1 = Held(y1);
    // A side of zero length would give a zero scale, which puts the context into a lasting error
    // state. A short pixel span would be read past its end.
    if (w <= 0 || h <= 0 || pixels.size() < std::size_t(w) * std::size_t(h) || x0 == x1 || y0 == y1) return;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(s);
      return;
    }
    cairo_surface_flush(s);
    unsigned char* base = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int r = 0; r < h; ++r) {
      // The stride counts bytes, so the row is found before the cast. RGB24 holds native 32-bit
      // 0x00RRGGBB words, so pixels copy unchanged.
      auto* row = reinterpret_cast<std::uint32_t*>(base + std::size_t(r) * std::size_t(stride));
      std::copy_n(&pixels[std::size_t(r) * std::size_t(w)], w, row);
    }
    cairo_surface_mark_dirty(s);
    cairo_save(cr_);
    cairo_translate(cr_, x0, y0);
    // One unit is now one picture pixel. A negative scale mirrors: w = 10 from x0 = 100 to x1 = 60
    // gives -4.
    cairo_scale(cr_, (x1 - x0) / w, (y1 - y0) / h);
    cairo_rectangle(cr_, 0, 0, w, h);
    cairo_clip(cr_);
    cairo_set_source_surface(cr_, s, 0, 0);
    // The filter belongs to the pattern just made by cairo_set_source_surface, so it must be set
    // after that call.
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
    cairo_paint(cr_);
    cairo_restore(cr_);
    cairo_surface_destroy(s);
  }

 private:
  // Borrowed and not released here, so the context must outlive the target.
  cairo_t* cr_;
};

}  // namespace

std::unique_ptr<MetaTarget> MetaTarget_cairo(::_cairo* context) {
  if (!context) return nullptr;
  return std::make_unique<CairoTarget>(context);
}

}  // namespace plat
