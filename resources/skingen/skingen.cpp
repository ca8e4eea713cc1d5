// Draws every picture of the skin table into <folder>/<id>.png.
//   skingen <folder>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/window/Deleters.h"
#include "resources/SkinTable.h"

namespace {

using skins::Skin;
using skins::Style;

// Splits 0xRRGGBB into cairo's 0 to 1 channels: 0x1F6FB2 is 31, 111, 178, so about 0.12, 0.44,
// 0.70. The colour stays the source for later fills and strokes until it is set again.
void SetColour(cairo_t* cr, std::uint32_t rgb, double alpha = 1.0) {
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                          (rgb & 0xFF) / 255.0, alpha);
}

// Only adds the path; the caller fills or strokes it. The radius must not exceed half the shorter
// side, or the corner arcs would overlap.
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    if (r <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // Without a new sub-path, cairo would draw a line from the current point to the first arc.
    cairo_new_sub_path(cr);
    // Angles run clockwise because y points down. The four arcs go from the top right corner round
    // to the top left, and cairo joins them with the straight sides.
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

enum class Align { Left, Center };

// Draws `text` (lines split by pango at "\n") in the box, vertically centred.
void Caption(cairo_t* cr, const char* text, double x, double y, double w, double h, int px, bool bold,
             std::uint32_t ink, Align align) {
    // Lets callers pass the caption of a row without checking it.
    if (!text) return;
    platform::PangoLayoutPtr layout(pango_cairo_create_layout(cr));
    platform::PangoFontPtr font(pango_font_description_from_string("WenQuanYi Micro Hei"));
    // An absolute size is in device units, so the pictures don't depend on a screen resolution
    // setting. Pango counts in 1/1024 units: 18 px is 18432.
    pango_font_description_set_absolute_size(font.get(), px * PANGO_SCALE);
    pango_font_description_set_weight(font.get(), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_text(layout.get(), text, -1);
    pango_layout_set_alignment(layout.get(),
                               align == Align::Center ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
    // The width wraps long lines and is also the box that centring refers to. It has to be set
    // before the text is measured, since wrapping changes the height.
    pango_layout_set_width(layout.get(), static_cast<int>(w * PANGO_SCALE));
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout.get(), &tw, &th);
    SetColour(cr, ink);
    // Rounding down keeps the text on a whole pixel row: a 25-pixel text in a 44-pixel box starts
    // at 9, not 9.5. Text taller than the box gets a negative offset and sticks out above and
    // below.
    cairo_move_to(cr, x, y + std::floor((h - th) / 2));
    pango_cairo_show_layout(cr, layout.get());
}

// Fills a block arrow in the current source colour, centred on (cx, cy) and 0.9 * size high. `d`
// mirrors it vertically: with size 100, cy 50 and `down` set, the shaft runs from y 5 to 50 and
// the tip is at 95.
void Arrow(cairo_t* cr, double cx, double cy, double size, bool down) {
    double d = down ? 1 : -1;
    cairo_move_to(cr, cx - size * 0.18, cy - d * size * 0.45);
    cairo_line_to(cr, cx + size * 0.18, cy - d * size * 0.45);
    cairo_line_to(cr, cx + size * 0.18, cy);
    cairo_line_to(cr, cx + size * 0.42, cy);
    cairo_line_to(cr, cx, cy + d * size * 0.45);
    cairo_line_to(cr, cx - size * 0.42, cy);
    cairo_line_to(cr, cx - size * 0.18, cy);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// Body, screen, neck and base, stacked by offsets from the bottom edge. At 75 by 63 the body ends
// at y 47 where the neck starts, and the neck ends at 55 where the base starts, so a changed
// offset opens a gap.
void DrawComputer(cairo_t* cr, const Skin& s, double w, double h) {
    SetColour(cr, s.fill);
    RoundedRect(cr, 4, 2, w - 8, h - 18, 4);
    cairo_fill(cr);
    SetColour(cr, s.ink);
    cairo_rectangle(cr, 9, 7, w - 18, h - 28);
    cairo_fill(cr);
    SetColour(cr, s.fill);
    cairo_rectangle(cr, w / 2 - 6, h - 16, 12, 8);
    cairo_fill(cr);
    RoundedRect(cr, w / 2 - 20, h - 8, 40, 6, 2);
    cairo_fill(cr);
}

// A filled disc with a tick, a cross or an up or down arrow on it.
void DrawBadge(cairo_t* cr, const Skin& s, double w, double h) {
    SetColour(cr, s.fill);
    // The radius comes from the width alone, so the picture should be square; a lower one would
    // cut the disc off. A width of 145 gives 68.5, which leaves a margin of 4.
    cairo_arc(cr, w / 2, h / 2, w / 2 - 4, 0, 2 * M_PI);
    cairo_fill(cr);
    SetColour(cr, s.ink);
    cairo_set_line_width(cr, w / 12);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    if (s.variant == skins::FIGURE_SUCCESS) {
        cairo_move_to(cr, w * 0.28, h * 0.52);
        cairo_line_to(cr, w * 0.44, h * 0.68);
        cairo_line_to(cr, w * 0.74, h * 0.36);
        cairo_stroke(cr);
    } else if (s.variant == skins::FIGURE_FAILURE) {
        cairo_move_to(cr, w * 0.33, h * 0.33);
        cairo_line_to(cr, w * 0.67, h * 0.67);
        // Starts a second sub-path, so one stroke draws both bars of the cross.
        cairo_move_to(cr, w * 0.67, h * 0.33);
        cairo_line_to(cr, w * 0.33, h * 0.67);
        cairo_stroke(cr);
    } else {
        // Reached for the download and upgrade figures; only the first points down.
        Arrow(cr, w / 2, h / 2, w * 0.6, s.variant == skins::FIGURE_DOWNLOAD);
    }
}

// A framed panel with an exclamation mark over its caption.
void DrawPrompt(cairo_t* cr, const Skin& s, double w, double h) {
    SetColour(cr, s.fill);
    RoundedRect(cr, 1, 1, w - 2, h - 2, 12);
    // Keeps the path for the border stroke below. The rectangle is inset by 1 so that the 2-pixel
    // line fits wholly inside the picture.
    cairo_fill_preserve(cr);
    SetColour(cr, s.ink);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    SetColour(cr, s.ink);
    cairo_arc(cr, w / 2, 80, 36, 0, 2 * M_PI);
    cairo_set_line_width(cr, 5);
    cairo_stroke(cr);
    // Bar and dot of the exclamation mark, at y 58 to 86 and 92 to 98, inside the ring that is
    // centred on y 80.
    cairo_rectangle(cr, w / 2 - 3, 58, 6, 28);
    cairo_fill(cr);
    cairo_rectangle(cr, w / 2 - 3, 92, 6, 6);
    cairo_fill(cr);
    Caption(cr, s.caption, 20, 140, w - 40, h - 160, 22, false, s.ink, Align::Center);
}

// A phone outline with a switch turned on, its caption beside it.
void DrawGuide(cairo_t* cr, const Skin& s, double w, double h) {
    SetColour(cr, s.fill);
    RoundedRect(cr, 40, 20, w - 80, h - 40, 16);
    cairo_fill(cr);
    SetColour(cr, 0x5F6B7A);
    cairo_set_line_width(cr, 4);
    RoundedRect(cr, 90, 60, 140, 250, 14);
    cairo_stroke(cr);
    SetColour(cr, 0x34A853);
    // A radius of half the height makes the track a full pill. The knob's centre, x 196, is the
    // centre of its right end (210 - 14), the switched-on position.
    RoundedRect(cr, 110, 150, 100, 28, 14);
    cairo_fill(cr);
    SetColour(cr, 0xFFFFFF);
    cairo_arc(cr, 196, 164, 10, 0, 2 * M_PI);
    cairo_fill(cr);
    // The text starts 40 pixels right of the phone. With a width of 800 its box is 470 wide and
    // ends at x 740, 20 short of the panel's edge.
    Caption(cr, s.caption, 270, 60, w - 330, 250, 24, false, s.ink, Align::Left);
}

void DrawFigure(cairo_t* cr, const Skin& s) {
    double w = s.width, h = s.height;
    // A variant without a case draws nothing and reports no error.
    switch (s.variant) {
    case skins::FIGURE_COMPUTER:
        DrawComputer(cr, s, w, h);
        break;
    case skins::FIGURE_SUCCESS:
    case skins::FIGURE_FAILURE:
    case skins::FIGURE_DOWNLOAD:
    case skins::FIGURE_UPGRADE:
        DrawBadge(cr, s, w, h);
        break;
    case skins::FIGURE_PROMPT:
        DrawPrompt(cr, s, w, h);
        break;
    case skins::FIGURE_GUIDE:
        DrawGuide(cr, s, w, h);
        break;
    }
}

void DrawDots(cairo_t* cr, const Skin& s) {
    // Left edges of the 3-pixel dots in a 33-pixel picture: the last ends at 30 + 3 = 33. The gaps
    // alternate between 4 and 5 because they don't divide evenly.
    static const int kX[5] = {0, 7, 15, 22, 30};
    for (int i = 0; i < 5; ++i) {
        // Variant 0 lights no dot, 6 lights all five, and 1 to 5 light a single one: variant 3
        // lights index 2, at x 15.
        bool lit = s.variant == 6 || (s.variant >= 1 && s.variant - 1 == i);
        SetColour(cr, lit ? s.ink : s.fill);
        cairo_rectangle(cr, kX[i], 0, 3, 3);
        cairo_fill(cr);
    }
}

void DrawPhone(cairo_t* cr, const Skin& s) {
    double w = s.width, h = s.height;
    SetColour(cr, s.fill);
    cairo_set_line_width(cr, 2);
    RoundedRect(cr, 2, 1, w - 4, h - 2, 5);
    cairo_stroke(cr);
    cairo_rectangle(cr, w / 2 - 4, h - 7, 8, 2);
    cairo_fill(cr);
    SetColour(cr, s.ink);
    if (s.variant >= 1 && s.variant <= 5) {
        // The charge area runs from y 8 to h - 14, and the level grows upwards from its fixed
        // bottom. At height 63 `full` is 41, so variant 2 fills 16.4 pixels, from y 32.6 to 49.
        double full = h - 22;
        double level = full * s.variant / 5;
        cairo_rectangle(cr, 7, 8 + full - level, w - 14, level);
        cairo_fill(cr);
    } else if (s.variant == 6) {
        cairo_set_line_width(cr, 4);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_move_to(cr, 9, h / 2);
        cairo_line_to(cr, 15, h / 2 + 7);
        cairo_line_to(cr, 26, h / 2 - 8);
        cairo_stroke(cr);
    }
}

void DrawButton(cairo_t* cr, const Skin& s) {
    double w = s.width, h = s.height;
    SetColour(cr, s.fill);
    // Square corners at 16 pixels wide, radius 6 from 40 pixels high, else 4. ButtonProbe relies
    // on these shapes, so a larger radius may need another probe point.
    RoundedRect(cr, 0, 0, w, h, w <= 16 ? 0 : (h >= 40 ? 6 : 4));
    cairo_fill(cr);
    SetColour(cr, s.ink);
    cairo_set_line_width(cr, 2);
    if (s.variant == 1) {  // close
        cairo_move_to(cr, 4.5, 4.5);
        cairo_line_to(cr, 11.5, 11.5);
        cairo_move_to(cr, 11.5, 4.5);
        cairo_line_to(cr, 4.5, 11.5);
        cairo_stroke(cr);
    } else if (s.variant == 2) {  // minimise
        cairo_rectangle(cr, 4, 10, 8, 2);
        cairo_fill(cr);
    }
    // The glyph buttons have a null caption, so this adds nothing to them.
    Caption(cr, s.caption, 0, 0, w, h, h >= 40 ? 18 : 13, h >= 40, s.ink, Align::Center);
}

void DrawBar(cairo_t* cr, const Skin& s) {
    double w = s.width, h = s.height;
    SetColour(cr, s.fill);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    // Variants 2 and 3 are plain bars without marks.
    if (s.variant > 1) return;
    SetColour(cr, s.ink);
    for (int i = 0; i <= 4; ++i) {
        // Spreads five marks evenly between 7.5 pixels from either end: at width 662 they are
        // 161.75 apart, from 7.5 to 654.5. Track and filled bar use the same centres, so their
        // marks coincide at equal size.
        double cx = 7.5 + (w - 15) * i / 4;
        cairo_arc(cr, cx, h / 2, 4, 0, 2 * M_PI);
        cairo_fill(cr);
    }
}

void Draw(cairo_t* cr, const Skin& s) {
    double w = s.width, h = s.height;
    switch (s.style) {
    case Style::Flat:
        SetColour(cr, s.fill);
        cairo_paint(cr);
        Caption(cr, s.caption, 20, 0, w - 40, h, 20, true, s.ink, Align::Left);
        break;
    case Style::Banner:
        SetColour(cr, s.fill);
        cairo_paint(cr);
        SetColour(cr, 0xFFFFFF, 0.12);
        cairo_set_line_width(cr, 18);
        for (int i = 0; i < 3; ++i) {
            // Three rings, each further right, lower and larger. Variant 2 puts their centres at x
            // 260, 480 and 700; parts beyond the edge are clipped. Each ring is stroked on its
            // own, so where two cross the faint white adds up.
            cairo_arc(cr, 80 + 90 * s.variant + 220 * i, 40 + 60 * i, 60 + 30 * i, 0, 2 * M_PI);
            cairo_stroke(cr);
        }
        Caption(cr, s.caption, 0, 0, w, h, 44, true, s.ink, Align::Center);
        break;
    case Style::Figure:
        DrawFigure(cr, s);
        break;
    case Style::Dots:
        DrawDots(cr, s);
        break;
    case Style::Phone:
        DrawPhone(cr, s);
        break;
    case Style::Text:
        // Steps the font down with the height so that the line fits: 22 px from 40 up, 20 px from
        // 30, else 16 px.
        Caption(cr, s.caption, 0, 0, w, h, h >= 40 ? 22 : (h >= 30 ? 20 : 16), false, s.ink,
                Align::Center);
        break;
    case Style::Button:
        DrawButton(cr, s);
        break;
    case Style::Label:
        Caption(cr, s.caption, 0, 0, w, h, 12, false, s.ink, Align::Center);
        break;
    case Style::Bar:
        DrawBar(cr, s);
        break;
    case Style::Icon:
        SetColour(cr, s.fill);
        RoundedRect(cr, 2, 2, w - 4, h - 4, 12);
        cairo_fill(cr);
        SetColour(cr, s.ink);
        Arrow(cr, w / 2, h / 2, w * 0.7, false);
        break;
    }
}

bool WriteSkin(const Skin& s, const std::string& folder) {
    // RGB24 has no alpha channel, so the PNG is opaque whatever is drawn. ARGB32 starts fully
    // transparent, which becomes the background of the other pictures.
    cairo_format_t format = s.opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
    platform::CairoSurfacePtr surface(cairo_image_surface_create(format, s.width, s.height));
    platform::CairoPtr cr(cairo_create(surface.get()));
    // An RGB24 surface starts out black; this gives any pixel the drawing leaves untouched the
    // fill colour instead.
    if (s.opaque) {
        SetColour(cr.get(), s.fill);
        cairo_paint(cr.get());
    }
    Draw(cr.get(), s);
    cairo_surface_flush(surface.get());
    std::string path = folder + "/" + std::to_string(s.id) + ".png";
    // Cairo returns an error object rather than null when a surface can't be made, and drawing on
    // it does nothing, so that failure shows up here too. The folder must already exist, as it
    // isn't created.
    if (cairo_surface_write_to_png(surface.get(), path.c_str()) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "skingen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 means wrong usage, 1 a picture that could not be written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: skingen <folder>\n");
        return 2;
    }
    // Stops at the first failure and leaves the files written so far, so a folder is complete only
    // after exit code 0. Existing files of the same name are overwritten.
    for (const Skin& s : skins::kSkins)
        if (!WriteSkin(s, argv[1])) return 1;
    std::printf("skingen: %d pictures written to %s\n", skins::kSkinCount, argv[1]);
    return 0;
}
