#pragma once

#include "ui/view/WinTypes.h"

class WinImage;

// Text alignment flags of `Canvas::DrawText` (ALIGN_LEFT: none of the others).
enum TextAlign : int {
    ALIGN_LEFT = 1,
    ALIGN_CENTER = 2,
    ALIGN_RIGHT = 4,
    ALIGN_VCENTER = 0x10,
};

// The drawing surface of the views. Every coordinate of a drawing call is
// offset by the origin; `End` shows the dirty rectangle.
class Canvas {
public:
    virtual ~Canvas() = default;
    virtual void Begin() = 0;
    virtual void End() = 0;
    virtual void SetPen(COLORREF colour, int width, int penStyle) = 0;
    // A null colour selects the null brush (outlines only).
    virtual void SetBrush(const COLORREF* colour) = 0;
    // From (x1, y1) to (x2, y2), the end point excluded.
    virtual void DrawLine(int x1, int y1, int x2, int y2) = 0;
    // Outline only; selects the null brush, which stays selected.
    virtual void DrawRect(int x, int y, int width, int height) = 0;
    // Outline with the pen, inside with the brush.
    virtual void FillRect(int x, int y, int width, int height) = 0;
    virtual void DrawEllipse(int x, int y, int width, int height) = 0;
    // Copies (width, height) from (0, 0) of `source` to (x, y).
    virtual void CopyDC(int x, int y, int width, int height, Canvas* source) = 0;
    // The image from its (0, 0), the size cut to the image's own.
    virtual void DrawImage(int x, int y, int width, int height, WinImage* image) = 0;
    virtual void SetTextColor(COLORREF colour) = 0;
    virtual void SetFont(int sizeInTenthsOfPoint, const char* face, bool bold, bool italic) = 0;
    // Lines break at "\n" only and every "\r" is dropped; a null text draws nothing.
    virtual void DrawText(int x, int y, int width, int height, int alignFlags, const char* text) = 0;

    void SetDirtyRect(int x, int y, int width, int height) {
        dirtyX_ = x;
        dirtyY_ = y;
        dirtyWidth_ = width;
        dirtyHeight_ = height;
    }
    void SetOrigin(int x, int y) {
        originX_ = x;
        originY_ = y;
    }
    int OriginX() const { return originX_; }
    int OriginY() const { return originY_; }
    RECT DirtyRect() const { return {dirtyX_, dirtyY_, dirtyX_ + dirtyWidth_, dirtyY_ + dirtyHeight_}; }

protected:
    int dirtyX_ = 0;
    int dirtyY_ = 0;
    int dirtyWidth_ = 0;
    int dirtyHeight_ = 0;
    int originX_ = 0;
    int originY_ = 0;
};
