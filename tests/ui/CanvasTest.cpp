/*
 * Checks WinImage and WinCanvas by the pixels they produce: images come from a one-pixel PNG
 * written to a temporary folder or from the skin table, are drawn on off-screen canvases, and are
 * read back with GetPixel or PixelAt. A new canvas reads as 0, so tests draw in other colours and
 * take any nonzero pixel as ink. Text is judged by the rows and columns its ink covers or by
 * comparing two renderings, not by glyph shapes.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>

#include "tests/support/TestSupport.h"
#include "resources/SkinTable.h"
#include "ui/view/WinCanvas.h"
#include "ui/view/WinImage.h"

namespace {

// Writes a one-pixel straight-alpha PNG.
std::string WritePixelPng(const testsupport::TempDir& dir, unsigned char r, unsigned char g,
                          unsigned char b, unsigned char a) {
    png_image image;
    // libpng's simplified API needs the structure zeroed and its version set before use.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = image.height = 1;
    image.format = PNG_FORMAT_RGBA;
    unsigned char pixel[4] = {r, g, b, a};
    std::string path = dir.file("pixel.png");
    EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixel, 0, nullptr));
    return path;
}

// COLORREF keeps red in the lowest byte, while PixelAt has it in the highest of three: RGB(1, 2,
// 3) is 0x030201 and becomes 0x010203.
constexpr std::uint32_t Rgb(COLORREF c) {
    return static_cast<std::uint32_t>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c);
}

TEST(WinImage, PremultiplyTruncates) {
    testsupport::TempDir dir;
    WinImage image;
    ASSERT_TRUE(image.LoadFromFile(WritePixelPng(dir, 200, 10, 255, 130), false));
    EXPECT_TRUE(image.HasAlpha());
    // GetPixel gives 0xAARRGGBB with the colours still straight: 130 is 0x82, 200 is 0xC8, 10 is
    // 0x0A.
    EXPECT_EQ(image.GetPixel(0, 0), 0x82C80AFFu);
    image.PremultiplyAlpha();
    EXPECT_EQ(image.GetPixel(0, 0), 0x82650582u);  // 200*130/255 = 101, not 102
    EXPECT_FALSE(image.LoadFromFile(dir.file("missing.png"), false));
}

TEST(WinImage, EverySkinLoadsWithItsSize) {
    for (const skins::Skin& s : skins::kSkins) {
        WinImage image;
        ASSERT_TRUE(image.LoadFromResource(s.id, false)) << s.id;
        EXPECT_EQ(image.GetWidth(), s.width) << s.id;
        EXPECT_EQ(image.GetHeight(), s.height) << s.id;
        if (s.opaque) {
            // ASSERT ends the test at the first pixel that is not opaque, instead of reporting
            // thousands.
            for (int y = 0; y < s.height; ++y)
                for (int x = 0; x < s.width; ++x)
                    ASSERT_EQ(image.GetPixel(x, y) >> 24, 0xFFu) << s.id << " at " << x << "," << y;
        }
        if (s.style == skins::Style::Button) {
            // The probe point must show the exact fill, because the GUI driver recognises a button
            // by this one pixel.
            skins::Point p = skins::ButtonProbe(s);
            EXPECT_EQ(image.GetPixel(p.x, p.y), 0xFF000000u | s.fill) << s.id;
        }
    }
    WinImage missing;
    EXPECT_FALSE(missing.LoadFromResource(212, false));
    EXPECT_FALSE(missing.LoadFromResource(239, false));
    // A failed load must leave the image null, not half set up.
    EXPECT_TRUE(missing.IsNull());
}

// ShowsButton in the GUI driver tells buttons apart by fill alone, so two buttons sharing a colour
// would be confused.
TEST(WinImage, ButtonProbeColoursAreAllDifferent) {
    std::vector<std::uint32_t> seen;
    for (const skins::Skin& s : skins::kSkins) {
        if (s.style != skins::Style::Button) continue;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), s.fill), 0) << s.id;
        seen.push_back(s.fill);
    }
}

TEST(WinCanvas, LinesExcludeTheirEndPoint) {
    WinCanvas canvas(100, 20);
    canvas.SetOrigin(10, 5);
    canvas.SetPen(RGB(1, 2, 3), 1, PS_SOLID);
    // The origin is added to both ends: the line runs on row 2 + 5 = 7 from x = 20 up to, but not
    // including, 90.
    canvas.DrawLine(10, 2, 80, 2);
    EXPECT_EQ(canvas.PixelAt(20, 7), 0x010203u);
    EXPECT_EQ(canvas.PixelAt(89, 7), 0x010203u);
    EXPECT_EQ(canvas.PixelAt(90, 7), 0u);
    EXPECT_EQ(canvas.PixelAt(19, 7), 0u);
    EXPECT_EQ(canvas.PixelAt(50, 6), 0u);
}

TEST(WinCanvas, DrawRectLeavesTheNullBrushSelected) {
    WinCanvas canvas(40, 40);
    COLORREF red = RGB(255, 0, 0);
    canvas.SetBrush(&red);
    canvas.FillRect(0, 0, 10, 10);
    EXPECT_EQ(canvas.PixelAt(5, 5), 0xFF0000u);
    EXPECT_EQ(canvas.PixelAt(0, 0), 0u);  // black default pen
    // DrawRect leaves a null brush behind, so the FillRect calls after it paint only an outline
    // until SetBrush is called again.
    canvas.DrawRect(20, 20, 10, 10);
    canvas.FillRect(20, 0, 10, 10);
    EXPECT_EQ(canvas.PixelAt(25, 5), 0u);  // outline only
    EXPECT_EQ(canvas.PixelAt(25, 25), 0u);
    // A black outline cannot be told from the blank canvas; green shows that the box covers
    // columns 0 to 9 and rows 20 to 29.
    canvas.SetPen(RGB(0, 255, 0), 1, PS_SOLID);
    canvas.FillRect(0, 20, 10, 10);
    EXPECT_EQ(canvas.PixelAt(0, 20), 0x00FF00u);
    EXPECT_EQ(canvas.PixelAt(9, 29), 0x00FF00u);
    EXPECT_EQ(canvas.PixelAt(10, 30), 0u);  // right and bottom exclusive
    EXPECT_EQ(canvas.PixelAt(5, 25), 0u);
}

TEST(WinCanvas, ImagesBlendWhenTheyHaveAlphaAndAreCopiedOtherwise) {
    testsupport::TempDir dir;
    WinCanvas canvas(10, 10);
    COLORREF grey = RGB(100, 100, 100);
    canvas.SetBrush(&grey);
    // Without this the default black pen would outline the grey area.
    canvas.SetPen(0, 1, PS_NULL);
    canvas.FillRect(0, 0, 10, 10);
    WinImage half;
    ASSERT_TRUE(half.LoadFromFile(WritePixelPng(dir, 200, 0, 0, 128), true));
    canvas.DrawImage(1, 1, 50, 50, &half);  // cut to 1x1
    // 100 + 200*128/255 premultiplied ... dst*(1-a): 100*127/255 ≈ 50; src 100
    std::uint32_t p = canvas.PixelAt(1, 1);
    // Red sums the source's 100 and the background's 50; blue has only the background part. The
    // tolerance allows for rounding.
    EXPECT_NEAR(static_cast<int>(p >> 16), 150, 1);
    EXPECT_NEAR(static_cast<int>(p & 0xFF), 50, 1);
    // The picture is not stretched to the 50x50 asked for, so the neighbouring pixel stays grey.
    EXPECT_EQ(canvas.PixelAt(2, 1), Rgb(grey));
    WinImage body;
    ASSERT_TRUE(body.LoadFromResource(202, false));
    EXPECT_FALSE(body.HasAlpha());
    canvas.DrawImage(0, 0, 10, 10, &body);
    // An image without alpha replaces what was there, whatever the blend left before it.
    EXPECT_EQ(canvas.PixelAt(9, 9), skins::FindSkin(202)->fill);
}

TEST(WinCanvas, FontSizeInPixelsFromTenthsOfAPoint) {
    WinCanvas canvas(10, 10);
    // The sizes fit tenths * 96 / 720, rounded to nearest: 80 gives 10.67, so 11, and 220 gives
    // 29.33, so 29.
    for (auto [tenths, px] : {std::pair{80, 11}, {150, 20}, {220, 29}, {250, 33}}) {
        canvas.SetFont(tenths, "SimHei", false, false);
        EXPECT_EQ(canvas.FontPixels(), px) << tenths;
    }
}

// Rows [first, last] that hold ink of `colour` in the box; -1 when none.
std::pair<int, int> InkRows(WinCanvas& canvas, int x0, int y0, int w, int h) {
    // Rows count from y0, not from the top of the canvas. Blank rows between text lines lie inside
    // the range, since just the first and last inked rows are kept.
    int first = -1, last = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (canvas.PixelAt(x0 + x, y0 + y) != 0) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    return {first, last};
}

TEST(WinCanvas, LinesAdvanceByTheEmHeightAndNeverWrap) {
    const char* text168 =
        "您使用的版本，无法进行数据备份，请使用其他方式升级\n或者手动备份数据后，进入“快速升级模式”升级"
        "\n"
        "操作方法：按住shift键不放，然后点击“快速升级”即可";
    WinCanvas canvas(800, 120);
    canvas.SetTextColor(RGB(255, 255, 255));
    canvas.SetFont(150, "SimHei", false, false);
    canvas.DrawText(0, 0, 800, 120, ALIGN_CENTER, text168);
    auto [first, last] = InkRows(canvas, 0, 0, 800, 120);
    EXPECT_GE(first, 0);
    // Two lines of 20 px end at row 39, so ink below 45 needs a third. At 24 px a line the third
    // would span rows 48 to 71 and could pass the upper bound below.
    EXPECT_GT(last, 45);  // three lines
    EXPECT_LT(last, 64);  // each line 20 px, not pango's 24

    WinCanvas clip(800, 120);
    clip.SetTextColor(RGB(255, 255, 255));
    clip.DrawText(10, 10, 300, 12, ALIGN_LEFT,
                  "a line far too long for the box, no wrapping happens here");
    // The box ends at row 21; wrapped text would leave ink from row 22 on.
    EXPECT_EQ(InkRows(clip, 0, 22, 800, 98).first, -1);
    // Clipping works sideways as well: the box ends at x = 310.
    EXPECT_EQ(clip.PixelAt(315, 15), 0u);
}

TEST(WinCanvas, AlignmentActsPerLineAndVCenterOnlyOnOneLine) {
    auto inkColumns = [](WinCanvas& c, int y0, int h) {
        // Start values outside the canvas, so that the first inked pixel replaces both; without
        // ink they come back unchanged.
        int left = 1000, right = -1;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = 0; x < c.Width(); ++x)
                if (c.PixelAt(x, y)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        return std::pair{left, right};
    };
    WinCanvas c(400, 100);
    c.SetTextColor(RGB(255, 255, 255));
    c.SetFont(150, "SimHei", false, false);
    c.DrawText(0, 0, 400, 100, ALIGN_CENTER | ALIGN_VCENTER, "WWWW\nW");
    // Size 150 gives 20 px lines, so each band of 20 rows holds one line.
    auto [l1, r1] = inkColumns(c, 0, 20);
    auto [l2, r2] = inkColumns(c, 20, 20);
    EXPECT_NEAR((l1 + r1) / 2, 200, 3);
    EXPECT_NEAR((l2 + r2) / 2, 200, 3);
    // The single W is narrower and must start further right; centring the block as a whole would
    // give both lines the same left edge.
    EXPECT_GT(l2, l1);
    // Centred vertically, the 40 px of text would start near row 30.
    EXPECT_EQ(InkRows(c, 0, 0, 400, 100).first < 10, true);  // not centred vertically

    WinCanvas one(400, 100);
    one.SetTextColor(RGB(255, 255, 255));
    one.SetFont(150, "SimHei", false, false);
    one.DrawText(0, 0, 400, 100, ALIGN_RIGHT | ALIGN_VCENTER, "W");
    auto [top, bottom] = InkRows(one, 0, 0, 400, 100);
    // The line box is centred on row 50, but the glyph's ink need not sit in its middle, hence the
    // tolerance of 6.
    EXPECT_NEAR((top + bottom) / 2, 50, 6);
    EXPECT_GT(inkColumns(one, 0, 100).second, 390);
}

TEST(WinCanvas, CarriageReturnsAreDroppedBeforeLayout) {
    // Each text is drawn next to a counterpart without carriage returns under the same alignment,
    // so the check does not depend on the font's shapes. A stray return would show as a glyph, a
    // shift or an extra line.
    struct Case {
        const char* text;
        const char* same;
        int align;
    } cases[] = {
        {"x\r\n", "x", ALIGN_LEFT},
        {"x\r", "x", ALIGN_LEFT},
        {"x\r\n", "x", ALIGN_CENTER},
        {"x\r", "x", ALIGN_CENTER | ALIGN_VCENTER},
        {"2.3.5k\r\n", "2.3.5k", ALIGN_RIGHT},
        {"a\r\nb", "a\nb", ALIGN_CENTER},
    };
    auto render = [](WinCanvas& c, const char* text, int align) {
        c.SetTextColor(RGB(255, 255, 255));
        c.SetFont(150, "SimHei", false, false);
        c.DrawText(0, 0, 200, 50, align, text);
    };
    for (const Case& k : cases) {
        WinCanvas got(200, 50), want(200, 50);
        render(got, k.text, k.align);
        render(want, k.same, k.align);
        int differing = 0;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 200; ++x) differing += got.PixelAt(x, y) != want.PixelAt(x, y);
        EXPECT_EQ(differing, 0) << "text " << testing::PrintToString(std::string(k.text)) << " align "
                                << k.align;
    }
}

TEST(WinCanvas, BadUtf8IsDrawnWithReplacementsAndNullTextDrawsNothing) {
    WinCanvas c(200, 30);
    c.SetTextColor(RGB(255, 255, 255));
    c.DrawText(0, 0, 200, 30, ALIGN_LEFT, nullptr);
    EXPECT_EQ(InkRows(c, 0, 0, 200, 30).first, -1);
    // 0xC3 opens a two-byte sequence that '(' cannot finish, and 0xFF and 0xFE never occur in
    // UTF-8. The test asks just that something is drawn, not which glyphs.
    c.DrawText(0, 0, 200, 30, ALIGN_LEFT, "\xC3(\xFF\xFE v1");
    EXPECT_GE(InkRows(c, 0, 0, 200, 30).first, 0);
}

}  // namespace
