/*
 * Pairs raw cairo and Pango pointers with the library call that releases them, so a unique_ptr
 * frees each one on every way out of a scope.
 */
#pragma once

#include <cairo.h>
#include <glib-object.h>
#include <pango/pango.h>

#include <memory>

namespace platform {

// Owners of drawing objects.
struct CairoDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoDeleter>;

struct PangoDeleter {
    // A layout is a GObject, so it is given back by dropping a reference.
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
    void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
};
using PangoLayoutPtr = std::unique_ptr<PangoLayout, PangoDeleter>;
using PangoFontPtr = std::unique_ptr<PangoFontDescription, PangoDeleter>;

}  // namespace platform
