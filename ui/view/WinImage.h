#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

// A decoded picture: straight (or, after PremultiplyAlpha, premultiplied)
// BGRA bytes, 4 per pixel, rows without padding.
class WinImage {
public:
    WinImage() = default;
    ~WinImage();
    WinImage(const WinImage&) = delete;
    WinImage& operator=(const WinImage&) = delete;

    // True whenever the program has a picture `pngId`, also when it does not
    // decode (the image then stays empty); false for a missing id.
    bool LoadFromResource(int pngId, bool premultiply);
    // False when the file cannot be read or decoded.
    bool LoadFromFile(const std::string& path, bool premultiply);
    // Each colour byte becomes colour * alpha / 255, truncating.
    void PremultiplyAlpha();

    bool IsNull() const { return width_ == 0; }
    int GetWidth() const { return width_; }
    int GetHeight() const { return height_; }
    // Whether the picture carries an alpha channel (else it is copied when drawn).
    bool HasAlpha() const { return hasAlpha_; }
    const std::uint8_t* Bits() const { return pixels_.data(); }
    // The pixel as 0xAARRGGBB; 0 outside the picture.
    std::uint32_t GetPixel(int x, int y) const;

    // The pixels wrapped for drawing; null for an empty image. Owned here.
    cairo_surface_t* Surface();

private:
    void Reset();
    bool Decode(const void* data, std::size_t size);

    int width_ = 0;
    int height_ = 0;
    bool hasAlpha_ = false;
    std::vector<std::uint8_t> pixels_;
    cairo_surface_t* surface_ = nullptr;
};
