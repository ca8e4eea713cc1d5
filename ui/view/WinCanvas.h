#pragma once

#include <memory>

#include "ui/view/Canvas.h"

namespace platform {
class AppWindow;
}

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoFontDescription PangoFontDescription;

// The canvas of a window: one ARGB32 memory surface of the window's size;
// `End` copies the dirty rectangle to the window, or nothing without one.
class WinCanvas : public Canvas {
public:
    WinCanvas(int width, int height);
    ~WinCanvas() override;
    WinCanvas(const WinCanvas&) = delete;
    WinCanvas& operator=(const WinCanvas&) = delete;

    void AttachWindow(platform::AppWindow* window);

    void Begin() override;
    void End() override;
    void SetPen(COLORREF colour, int width, int penStyle) override;
    void SetBrush(const COLORREF* colour) override;
    void DrawLine(int x1, int y1, int x2, int y2) override;
    void DrawRect(int x, int y, int width, int height) override;
    void FillRect(int x, int y, int width, int height) override;
    void DrawEllipse(int x, int y, int width, int height) override;
    void CopyDC(int x, int y, int width, int height, Canvas* source) override;
    void DrawImage(int x, int y, int width, int height, WinImage* image) override;
    void SetTextColor(COLORREF colour) override;
    void SetFont(int sizeInTenthsOfPoint, const char* face, bool bold, bool italic) override;
    void DrawText(int x, int y, int width, int height, int alignFlags, const char* text) override;

    int Width() const { return width_; }
    int Height() const { return height_; }
    // The memory surface's pixel at window (x, y) as 0x00RRGGBB.
    std::uint32_t PixelAt(int x, int y);
    // The em height of the selected font in pixels.
    int FontPixels() const { return fontPixels_; }

private:
    void SolidRect(int x, int y, int width, int height, COLORREF colour);
    void Outline(int x, int y, int width, int height);
    // Whether a pixel may be written: inside the surface and, while painting, the dirty rectangle.
    bool Visible(int x, int y) const;

    int width_;
    int height_;
    platform::AppWindow* window_ = nullptr;
    bool clipping_ = false;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    PangoLayout* layout_ = nullptr;
    PangoFontDescription* font_ = nullptr;
    int fontPixels_ = 11;
    COLORREF penColour_ = RGB(0, 0, 0);
    int penWidth_ = 1;
    int penStyle_ = PS_SOLID;
    bool brushNull_ = false;
    COLORREF brushColour_ = RGB(255, 255, 255);
    COLORREF textColour_ = RGB(0, 0, 0);
};
