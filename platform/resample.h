#pragma once
// Scaling a picture to another size with a separable Lanczos-3 filter: widened by the reduction
// factor when shrinking, so detail finer than the new size is filtered out instead of folding back
// as moiré, and an interpolator when enlarging. Each output sample is kept within the range of the
// source samples under the filter's central lobe, which removes the ringing (dark and light halos)
// Lanczos leaves beside hard edges without softening the picture.
//
// Integer arithmetic throughout: the same source gives the same bytes on every machine and thread.

#include "platform/picture.h"

namespace pixavo::platform {

// A new surface of width × height (both above 0) holding the whole source scaled to it, in the
// source's pixel format (premultiplied colours stay at or below their alpha). Pixel centres map
// onto pixel centres, as drawing the source scaled by width / source width would place them; the
// source's edge pixels extend beyond it. Null when the size is refused or memory runs out.
SurfacePtr resample(cairo_surface_t* source, int width, int height);

}  // namespace pixavo::platform
