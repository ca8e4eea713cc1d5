/*
 * Paints with cairo and Pango into one memory surface and hands finished rectangles of it to the
 * window. Pen, brush, font and text colour last from call to call, and the public drawing calls
 * add originX_ and originY_ before they touch the surface. Most shapes go through cairo and obey
 * its clip; thin solid lines write pixels directly and must test the dirty rectangle themselves. A
 * paint runs as Begin, drawing calls, End, and End presents the dirty rectangle.
 */
#include "ui/view/WinCanvas.h"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/window/AppWindow.h"
#include "ui/view/WinImage.h"

namespace {

void SourceColour(cairo_t* cr, COLORREF c) {
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

// Builds the pixel word of an ARGB32 surface, where red is above blue, while a COLORREF has red
// lowest. RGB(255, 128, 0) is 0x000080FF and becomes the opaque 0xFFFF8000.
std::uint32_t Packed(COLORREF c) {
    return 0xFF000000u | static_cast<std::uint32_t>(GetRValue(c)) << 16 |
           static_cast<std::uint32_t>(GetGValue(c)) << 8 | static_cast<std::uint32_t>(GetBValue(c));
}

}  // namespace

// Each of surface_, cr_ and layout_ is made from the one before, so their declaration order in the
// class must stay.
WinCanvas::WinCanvas(int width, int height)
    : width_(width),
      height_(height),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)),
      cr_(cairo_create(surface_)),
      layout_(pango_cairo_create_layout(cr_)) {
    pango_layout_set_single_paragraph_mode(layout_, TRUE);
    // 80 tenths of a point give 11 pixels.
    SetFont(80, "", false, false);
}

WinCanvas::~WinCanvas() {
    if (font_) pango_font_description_free(font_);
    g_object_unref(layout_);
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

void WinCanvas::AttachWindow(platform::AppWindow* window) {
    window_ = window;
    // The window gets a pointer to the surface's own pixels, valid only while this canvas lives.
    if (window_)
        window_->AttachBackBuffer(cairo_image_surface_get_data(surface_), width_, height_,
                                  cairo_image_surface_get_stride(surface_));
}

// Drawing between Begin and End stays inside the dirty rectangle, so the
// memory surface always holds what the window shows.
void WinCanvas::Begin() {
    // cairo_clip intersects with the clip already set, so without the reset the area could only
    // shrink from paint to paint.
    cairo_reset_clip(cr_);
    cairo_rectangle(cr_, dirtyX_, dirtyY_, dirtyWidth_, dirtyHeight_);
    cairo_clip(cr_);
    clipping_ = true;
}

void WinCanvas::End() {
    cairo_reset_clip(cr_);
    clipping_ = false;
    if (!window_) return;
    // Pending cairo drawing must reach the pixel memory before the window reads it.
    cairo_surface_flush(surface_);
    window_->Present(dirtyX_, dirtyY_, dirtyWidth_, dirtyHeight_);
}

// The right and bottom edges are excluded. Outside Begin and End the whole surface may be written.
bool WinCanvas::Visible(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
    return !clipping_ ||
           (x >= dirtyX_ && y >= dirtyY_ && x < dirtyX_ + dirtyWidth_ && y < dirtyY_ + dirtyHeight_);
}

void WinCanvas::SetPen(COLORREF colour, int width, int penStyle) {
    penColour_ = colour;
    penWidth_ = std::max(width, 1);
    penStyle_ = penStyle;
}

// Null selects no fill; the old colour stays stored but unused until a colour is set again.
void WinCanvas::SetBrush(const COLORREF* colour) {
    brushNull_ = colour == nullptr;
    if (colour) brushColour_ = *colour;
}

// Takes surface coordinates, with the origin already added. Empty and negative sizes paint
// nothing, which FillRect and Outline rely on when the border uses up the shape.
void WinCanvas::SolidRect(int x, int y, int width, int height, COLORREF colour) {
    if (width <= 0 || height <= 0) return;
    SourceColour(cr_, colour);
    cairo_rectangle(cr_, x, y, width, height);
    cairo_fill(cr_);
}

void WinCanvas::DrawLine(int x1, int y1, int x2, int y2) {
    if (penStyle_ == PS_NULL) return;
    x1 += originX_;
    x2 += originX_;
    y1 += originY_;
    y2 += originY_;
    if (penWidth_ > 1 || penStyle_ != PS_SOLID) {
        cairo_save(cr_);
        cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
        cairo_set_line_width(cr_, penWidth_);
        if (penStyle_ == PS_DASH || penStyle_ == PS_DOT) {
            // Lengths in pixels: a dash is 6 on and 2 off, a dot 1 on and 1 off.
            double dash[] = {penStyle_ == PS_DASH ? 6.0 : 1.0, penStyle_ == PS_DASH ? 2.0 : 1.0};
            cairo_set_dash(cr_, dash, 2, 0);
        }
        SourceColour(cr_, penColour_);
        cairo_move_to(cr_, x1 + 0.5, y1 + 0.5);
        cairo_line_to(cr_, x2 + 0.5, y2 + 0.5);
        cairo_stroke(cr_);
        cairo_restore(cr_);
        return;
    }
    // One-pixel lines through pixel centres, the end point excluded.
    cairo_surface_flush(surface_);
    auto* data = cairo_image_surface_get_data(surface_);
    int stride = cairo_image_surface_get_stride(surface_);
    std::uint32_t value = Packed(penColour_);
    // Bresenham's line, with dy kept negative so that one error term serves both axes. From (0,0)
    // to (3,1) err starts at 2 and the pixels (0,0), (1,0) and (2,1) are set. Equal end points set
    // nothing.
    int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
    int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
    int err = dx + dy;
    int x = x1, y = y1;
    while (x != x2 || y != y2) {
        if (Visible(x, y))
            reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride)[x] = value;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
    // Tells cairo that the pixels changed without it, so that it drops anything cached from them.
    cairo_surface_mark_dirty(surface_);
}

void WinCanvas::Outline(int x, int y, int width, int height) {
    if (penStyle_ == PS_NULL) return;
    // The border grows inwards, and the limit lets a thick pen just cover the shape. For 10 by 6
    // with pen 8, w is 4: top and bottom strips overlap and the sides, of height -2, are skipped.
    int w = std::min(penWidth_, std::min(width, height) / 2 + 1);
    SolidRect(x, y, width, w, penColour_);
    SolidRect(x, y + height - w, width, w, penColour_);
    SolidRect(x, y + w, w, height - 2 * w, penColour_);
    SolidRect(x + width - w, y + w, w, height - 2 * w, penColour_);
}

void WinCanvas::DrawRect(int x, int y, int width, int height) {
    // The null brush stays selected after the call, so later shapes are outlines too until
    // SetBrush is given a colour.
    brushNull_ = true;
    FillRect(x, y, width, height);
}

void WinCanvas::FillRect(int x, int y, int width, int height) {
    x += originX_;
    y += originY_;
    // The fill starts inside the border: a width of 10 with pen 1 leaves 8 for the brush. A null
    // pen leaves the whole rectangle.
    int inset = penStyle_ == PS_NULL ? 0 : penWidth_;
    if (!brushNull_)
        SolidRect(x + inset, y + inset, width - 2 * inset, height - 2 * inset, brushColour_);
    Outline(x, y, width, height);
}

void WinCanvas::DrawEllipse(int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) return;
    cairo_save(cr_);
    double lw = penStyle_ == PS_NULL ? 0 : penWidth_;
    cairo_translate(cr_, x + originX_ + width / 2.0, y + originY_ + height / 2.0);
    // The radii shrink by half the pen so that the stroke's outer edge meets the box: width 20
    // with pen 2 gives radius 9, stroked from 8 to 10. The floor of 0.5 avoids a zero scale, which
    // would put the cairo context into an error state.
    cairo_scale(cr_, std::max((width - lw) / 2.0, 0.5), std::max((height - lw) / 2.0, 0.5));
    cairo_arc(cr_, 0, 0, 1, 0, 2 * G_PI);
    // The path survives the restore, but the scale does not; stroking under the scale would
    // distort the pen width.
    cairo_restore(cr_);
    if (!brushNull_) {
        SourceColour(cr_, brushColour_);
        cairo_fill_preserve(cr_);
    }
    if (lw > 0) {
        SourceColour(cr_, penColour_);
        cairo_set_line_width(cr_, lw);
        cairo_stroke_preserve(cr_);
    }
    // The preserving calls keep the path, which would otherwise join the next shape.
    cairo_new_path(cr_);
}

void WinCanvas::CopyDC(int x, int y, int width, int height, Canvas* source) {
    auto* from = dynamic_cast<WinCanvas*>(source);
    // A null source or another kind of canvas is ignored.
    if (!from || width <= 0 || height <= 0) return;
    x += originX_;
    y += originY_;
    cairo_surface_flush(from->surface_);
    cairo_save(cr_);
    // Replaces the target pixels, alpha included, instead of blending over them.
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr_, from->surface_, x, y);
    cairo_rectangle(cr_, x, y, width, height);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void WinCanvas::DrawImage(int x, int y, int width, int height, WinImage* image) {
    if (!image || image->IsNull()) return;
    cairo_surface_t* picture = image->Surface();
    if (!picture) return;
    // Pictures are never scaled: a smaller size crops at the right and bottom, a larger one is cut
    // to the picture.
    width = std::min(width, image->GetWidth());
    height = std::min(height, image->GetHeight());
    if (width <= 0 || height <= 0) return;
    x += originX_;
    y += originY_;
    cairo_save(cr_);
    cairo_set_operator(cr_, image->HasAlpha() ? CAIRO_OPERATOR_OVER : CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr_, picture, x, y);
    cairo_rectangle(cr_, x, y, width, height);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void WinCanvas::SetTextColor(COLORREF colour) {
    textColour_ = colour;
}

void WinCanvas::SetFont(int sizeInTenthsOfPoint, const char* face, bool bold, bool italic) {
    if (font_) pango_font_description_free(font_);
    // Converts at 96 dots per inch, rounding to the nearest pixel: 95 tenths are 12.67 pixels and
    // give 13. Zero or negative sizes become 1.
    fontPixels_ = std::max(1, (sizeInTenthsOfPoint * 96 + 360) / 720);
    std::string family = face ? std::string(face).substr(0, 31) : std::string();
    if (!family.empty()) family += ",";
    // Pango tries the families in order, so these two serve when `face` is null, empty or not
    // installed.
    family += "WenQuanYi Micro Hei,Noto Sans CJK SC";
    font_ = pango_font_description_new();
    pango_font_description_set_family(font_, family.c_str());
    // An absolute size keeps the height in pixels, independent of Pango's own resolution setting.
    pango_font_description_set_absolute_size(font_, fontPixels_ * PANGO_SCALE);
    pango_font_description_set_weight(font_, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(font_, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // The layout keeps its own copy; font_ stays owned here until the next SetFont or the
    // destructor.
    pango_layout_set_font_description(layout_, font_);
}

void WinCanvas::DrawText(int x, int y, int width, int height, int alignFlags, const char* text) {
    if (!text || width <= 0 || height <= 0) return;
    x += originX_;
    y += originY_;
    // Outside data may carry bad bytes: U+FFFD stands for them.
    gchar* valid = g_utf8_make_valid(text, -1);
    std::string all(valid);
    g_free(valid);
    // Phone texts end in "\r\n": a CR would show as a box.
    all.erase(std::remove(all.begin(), all.end(), '\r'), all.end());
    bool multiLine = all.find('\n') != std::string::npos;
    cairo_save(cr_);
    cairo_rectangle(cr_, x, y, width, height);
    cairo_clip(cr_);
    SourceColour(cr_, textColour_);
    std::size_t start = 0;
    // Splits at LF by hand. "A\nB" has size 3: start is 0, then 2, then 4, which ends the loop.
    // The `<=` gives empty text one empty line.
    for (int line = 0; start <= all.size(); ++line) {
        std::size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        pango_layout_set_text(layout_, all.data() + start, static_cast<int>(end - start));
        int lineWidth = 0, lineHeight = 0;
        pango_layout_get_pixel_size(layout_, &lineWidth, &lineHeight);
        int lx = x;
        // Centring wins when both horizontal flags are set.
        if (alignFlags & ALIGN_CENTER)
            lx = x + (width - lineWidth) / 2;
        else if (alignFlags & ALIGN_RIGHT)
            lx = x + width - lineWidth;
        // Lines advance by the font's pixel size, not the measured height: at 11 pixels the third
        // line starts at y + 22.
        int ly = y + line * fontPixels_;
        // Vertical centring applies only to text without LF; several lines start at the top.
        if ((alignFlags & ALIGN_VCENTER) && !multiLine) ly = y + (height - lineHeight) / 2;
        // A line that starts below the box ends the loop; one that starts inside is cut by the
        // clip.
        if (ly >= y + height) break;
        cairo_move_to(cr_, lx, ly);
        pango_cairo_show_layout(cr_, layout_);
        start = end + 1;
    }
    cairo_restore(cr_);
}

std::uint32_t WinCanvas::PixelAt(int x, int y) {
    // Takes surface coordinates without the origin; outside pixels read as 0, the same as black.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    cairo_surface_flush(surface_);
    const auto* row = cairo_image_surface_get_data(surface_) +
                      static_cast<std::size_t>(y) * cairo_image_surface_get_stride(surface_);
    return reinterpret_cast<const std::uint32_t*>(row)[x] & 0x00FFFFFFu;
}
