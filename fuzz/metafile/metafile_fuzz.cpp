// Metafile files from outside: the headers, the record stream's check and
// then playing every record onto a small drawing canvas and a small cairo
// surface. Nothing may be read past the data or written past either target.
#include <cstddef>
#include <cstdint>

#include <cairo.h>

#include "engine/scene/drawcanvas.h"
#include "engine/scene/metafile.h"
#include "platform/metafile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MetafileHeaders h;
  if (!Metafile_readHeaders(data, size, size, &h)) return 0;
  plat::HMETAFILE m = plat::SetMetaFileBitsEx(size - h.dataStart, data + h.dataStart);
  if (!m) return 0;
  constexpr int kW = 32, kH = 24;
  const plat::MetaPlayState state =
      h.placeable ? plat::MetaPlayState_forBox(h.left, h.top, h.right, h.bottom, 0, 0, kW, kH)
                  : plat::MetaPlayState_forBox(0, 0, kW, kH, 0, 0, kW, kH);

  RefPtr<DrawCanvas> canvas(new DrawCanvas(PictPoint{kW, kH}, nullptr));
  MetafileCanvasTarget onCanvas(*canvas, [](plat::ColorRef c) { return std::uint8_t(c % 255); });
  plat::PlayMetaFile(onCanvas, m, state);

  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH);
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  plat::PlayMetaFile(*plat::MetaTarget_cairo(cr), m, state);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  plat::DeleteMetaFile(m);
  return 0;
}
