/*
 * Decodes PNG data from the program's resources or a file into BGRA bytes and wraps them for cairo
 * on first use. Both loaders go through Decode, which empties the image first, so a failed decode
 * leaves no old picture behind. The cairo surface points into pixels_ instead of copying it, so
 * Reset destroys the surface before it clears the bytes.
 */
#include "ui/view/WinImage.h"

#include <cairo.h>
#include <png.h>

#include <cstring>

#include "platform/FdIo.h"
#include "resources/PngResources.h"

namespace {

// Far beyond any skin picture.
constexpr std::size_t kMaxPngFile = 64u << 20;

}  // namespace

WinImage::~WinImage() {
    Reset();
}

void WinImage::Reset() {
    if (surface_) cairo_surface_destroy(surface_);
    surface_ = nullptr;
    width_ = height_ = 0;
    hasAlpha_ = false;
    pixels_.clear();
}

bool WinImage::Decode(const void* data, std::size_t size) {
    Reset();
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) return false;
    // Must be read before the next line overwrites the format to make libpng convert every picture
    // to BGRA.
    bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_BGRA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    width_ = static_cast<int>(image.width);
    height_ = static_cast<int>(image.height);
    hasAlpha_ = alpha;
    pixels_ = std::move(pixels);
    return true;
}

bool WinImage::LoadFromResource(int pngId, bool premultiply) {
    const PngResource* resource = FindPngResource(pngId);
    // A missing id returns before Decode, so a picture loaded earlier stays.
    if (!resource) return false;
    if (Decode(resource->data, resource->size) && premultiply) PremultiplyAlpha();
    return true;
}

bool WinImage::LoadFromFile(const std::string& path, bool premultiply) {
    std::string bytes;
    if (!platform::ReadWholeFile(path, &bytes, kMaxPngFile)) return false;
    if (!Decode(bytes.data(), bytes.size())) return false;
    if (premultiply) PremultiplyAlpha();
    return true;
}

void WinImage::PremultiplyAlpha() {
    for (std::size_t i = 0; i + 3 < pixels_.size(); i += 4) {
        unsigned a = pixels_[i + 3];
        // With alpha 128 a colour byte of 200 becomes 100. A second run would scale it again, to
        // 50.
        for (int c = 0; c < 3; ++c) pixels_[i + c] = static_cast<std::uint8_t>(pixels_[i + c] * a / 255);
    }
    // The surface shares these bytes, and cairo must be told they changed.
    if (surface_) cairo_surface_mark_dirty(surface_);
}

std::uint32_t WinImage::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    // Rows have no padding: in a picture 10 wide, pixel (2, 1) starts at byte 48.
    const std::uint8_t* p = &pixels_[(static_cast<std::size_t>(y) * width_ + x) * 4];
    return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

cairo_surface_t* WinImage::Surface() {
    if (IsNull()) return nullptr;
    if (!surface_) {
        // Without alpha the fourth byte is ignored and the picture is copied;
        // with alpha the bytes are taken as premultiplied, as the blend of
        // the original drawing layer does.
        surface_ = cairo_image_surface_create_for_data(
            pixels_.data(), hasAlpha_ ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width_, height_,
            width_ * 4);
    }
    return surface_;
}
