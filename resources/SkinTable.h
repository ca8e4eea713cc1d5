/*
 * Holds compile-time rows that pair a numeric id and a pixel size with a drawing style, two
 * colours, a variant and a caption. The style decides how the other columns are read, so the same
 * variant number is a dot position in one row and a glyph in another. FindSkin turns an id into
 * its row, and ButtonProbe works out from a row's size which pixel shows the plain fill.
 * Everything is constexpr, so the table needs no setup before use.
 */
#pragma once

// The one table of the program's pictures: the skin generator draws each
// entry, the build embeds the PNGs, tests read sizes, opacity and the
// flat colour of every button-state picture at its probe point.

#include <cstdint>

namespace skins {

// Each value has its case in the generator's Draw switch, which has no default. A style added here
// without a case there leaves a transparent picture, or just the fill when the row is opaque.
enum class Style : std::uint8_t {
    Flat,    // one colour, optional caption at the left (title bar, body)
    // The variant shifts the rings to the right, 90 pixels a step, so banners of one size differ
    // in more than colour.
    Banner,  // opaque colour field with a large caption and rings
    Figure,  // drawn shape on transparency; `variant` picks the shape
    Dots,    // link dots; variant 0 idle, 1..5 moving dot, 6 complete
    Phone,   // phone outline; variant 0 empty, 1..5 battery, 6 tick
    // The font size follows from the height: 44 gives 22 px, 30 and 35 give 20 px, 25 gives 16 px.
    Text,    // one or more caption lines on transparency
    // Variant 1 adds a cross and 2 a minimise line, both at fixed positions made for a 16 by 16
    // picture.
    Button,  // flat rounded face, probe colour = fill
    Label,   // small caption in `ink` on transparency
    // The marks are drawn for variants 0 and 1; a higher variant is the plain fill colour.
    Bar,     // progress bar; variant 0 track with marks, 1 fill
    Icon,    // program icon
};

// Unscoped, so the values go straight into the int `variant` column. They mean a shape only in
// rows of Style::Figure: 1 is the tick there, but the first dot in a Dots row.
enum Figure : int {
    FIGURE_COMPUTER = 0,
    FIGURE_SUCCESS = 1,
    FIGURE_FAILURE = 2,
    FIGURE_DOWNLOAD = 3,
    FIGURE_UPGRADE = 4,
    // The mark sits at fixed heights and the caption box starts at y 140 with height - 160 left
    // for it, so a height of 360 gives the text 200 pixels.
    FIGURE_PROMPT = 5,
    FIGURE_GUIDE = 6,
};

// An aggregate filled by position: a field that is moved or inserted shifts the meaning of the
// rows in `kSkins`.
struct Skin {
    // Lookup key and file name at once, so it must be unique. With a duplicate, the later row
    // would overwrite the earlier PNG while FindSkin still returned the earlier row.
    int id;
    int width;
    int height;
    Style style;
    // The main colour: background, outline of a phone or unlit dot. Text and Label rows hold 0
    // because their drawing doesn't read it.
    std::uint32_t fill;  // 0xRRGGBB
    std::uint32_t ink;   // 0xRRGGBB
    int variant;
    // Set, it selects a surface without alpha and paints `fill` under the drawing. It must stay
    // false for rounded or caption-only pictures, whose empty parts would otherwise turn solid.
    bool opaque;  // every pixel has alpha 255
    // UTF-8, with "\n" between lines; null draws no text. Dots, Phone, Bar and Icon ignore it, as
    // do figures other than the prompt and the guide.
    const char* caption;
};

// Rows are in no id order (335 and 336 stand before 206), so lookups can't use a binary search.
// Each Button row has a fill no other Button row has, which lets one probed pixel tell the
// pictures apart; a new button needs its own colour too.
inline constexpr Skin kSkins[] = {
    {128, 64, 64, Style::Icon, 0x1F6FB2, 0xFFFFFF, 0, false, nullptr},
    {201, 800, 60, Style::Flat, 0x1F6FB2, 0xFFFFFF, 0, true, "手机一键升级"},
    {202, 800, 489, Style::Flat, 0xF5F7FA, 0x000000, 0, true, nullptr},
    {203, 75, 63, Style::Figure, 0x5F6B7A, 0xCFE3F7, FIGURE_COMPUTER, false, nullptr},
    {204, 800, 269, Style::Banner, 0x2A7BC8, 0xFFFFFF, 0, true, "VEXA 全新体验"},
    {205, 800, 269, Style::Banner, 0x2F8F83, 0xFFFFFF, 1, true, "VEXA 第一系列"},
    {335, 800, 269, Style::Banner, 0x3B7F5A, 0xFFFFFF, 2, true, "VEXA 第一系列 新款"},
    {336, 800, 269, Style::Banner, 0x6A4FA3, 0xFFFFFF, 3, true, "VEXA 第二系列"},
    {206, 800, 269, Style::Banner, 0x2C6DA8, 0xFFFFFF, 4, true, "升级后运行更流畅"},
    {207, 800, 269, Style::Banner, 0x2C8A6A, 0xFFFFFF, 5, true, "升级后续航更持久"},
    {208, 800, 269, Style::Banner, 0x7A5A2C, 0xFFFFFF, 6, true, "升级后手机更安全"},
    {209, 800, 269, Style::Banner, 0x8A3C5E, 0xFFFFFF, 7, true, "升级后界面更美观"},
    {215, 33, 3, Style::Dots, 0xB0B0B0, 0x2A9D4A, 0, false, nullptr},
    {216, 33, 3, Style::Dots, 0xB0B0B0, 0x2A9D4A, 1, false, nullptr},
    {217, 33, 3, Style::Dots, 0xB0B0B0, 0x2A9D4A, 2, false, nullptr},
    {218, 33, 3, Style::Dots, 0xB0B0B0, 0x2A9D4A, 3, false, nullptr},
    {219, 33, 3, Style::Dots, 0xB0B0B0, 0x2A9D4A, 4, false, nullptr},
    {220, 33, 3, Style::Dots, 0xB0B0B0, 0x2A9D4A, 5, false, nullptr},
    {300, 33, 3, Style::Dots, 0xB0B0B0, 0x2A9D4A, 6, false, nullptr},
    {227, 35, 63, Style::Phone, 0x5F6B7A, 0x2A9D4A, 0, false, nullptr},
    {313, 35, 63, Style::Phone, 0x5F6B7A, 0x2A9D4A, 1, false, nullptr},
    {314, 35, 63, Style::Phone, 0x5F6B7A, 0x2A9D4A, 2, false, nullptr},
    {315, 35, 63, Style::Phone, 0x5F6B7A, 0x2A9D4A, 3, false, nullptr},
    {316, 35, 63, Style::Phone, 0x5F6B7A, 0x2A9D4A, 4, false, nullptr},
    {317, 35, 63, Style::Phone, 0x5F6B7A, 0x2A9D4A, 5, false, nullptr},
    {228, 35, 63, Style::Phone, 0x5F6B7A, 0x2A9D4A, 6, false, nullptr},
    {237, 500, 44, Style::Text, 0, 0x333333, 0, false, "请用数据线将手机连接到电脑"},
    {238, 500, 44, Style::Text, 0, 0x333333, 0, false, "点击“开始升级”即可升级VEXA"},
    {281, 500, 44, Style::Text, 0, 0x333333, 0, false, "正在安装驱动程序，请稍候"},
    {282, 500, 44, Style::Text, 0, 0x333333, 0, false, "手机驱动正常，正在连接手机"},
    {283, 500, 44, Style::Text, 0, 0x333333, 0, false, "您的手机已是最新的VEXA版本"},
    {301, 500, 44, Style::Text, 0, 0x333333, 0, false, "正在连接手机，请稍候"},
    {302, 500, 44, Style::Text, 0, 0x333333, 0, false, "请只保留一部手机连接电脑"},
    {308, 500, 44, Style::Text, 0, 0x333333, 0, false, "点击“还原数据”开始还原"},
    {309, 500, 44, Style::Text, 0, 0x333333, 0, false, "点击“快速升级”重新安装手机系统"},
    {231, 166, 44, Style::Button, 0xC8C8C8, 0xF2F2F2, 0, false, "开始升级"},
    {232, 166, 44, Style::Button, 0x1E8E3E, 0xFFFFFF, 0, false, "开始升级"},
    {233, 166, 44, Style::Button, 0x34A853, 0xFFFFFF, 0, false, "开始升级"},
    {304, 166, 44, Style::Button, 0xD9822B, 0xFFFFFF, 0, false, "快速升级"},
    {305, 166, 44, Style::Button, 0xF29B38, 0xFFFFFF, 0, false, "快速升级"},
    {306, 166, 44, Style::Button, 0x1A5FA8, 0xFFFFFF, 0, false, "还原数据"},
    {307, 166, 44, Style::Button, 0x2F80D6, 0xFFFFFF, 0, false, "还原数据"},
    {293, 166, 44, Style::Button, 0x8E3A3A, 0xFFFFFF, 0, false, "关闭"},
    {294, 166, 44, Style::Button, 0xC0504D, 0xFFFFFF, 0, false, "关闭"},
    {291, 166, 44, Style::Button, 0x5B4B9A, 0xFFFFFF, 0, false, "我已打开"},
    {292, 166, 44, Style::Button, 0x7A68C4, 0xFFFFFF, 0, false, "我已打开"},
    {288, 166, 44, Style::Button, 0xBDBDBD, 0xF2F2F2, 0, false, "重试"},
    {289, 166, 44, Style::Button, 0x00796B, 0xFFFFFF, 0, false, "重试"},
    {290, 166, 44, Style::Button, 0x26A69A, 0xFFFFFF, 0, false, "重试"},
    {325, 166, 44, Style::Button, 0x2E7D32, 0xFFFFFF, 0, false, "立即升级"},
    {324, 166, 44, Style::Button, 0x43A047, 0xFFFFFF, 0, false, "立即升级"},
    {326, 166, 44, Style::Button, 0xC4C4C4, 0xF2F2F2, 0, false, "立即升级"},
    {323, 166, 44, Style::Button, 0x757575, 0xFFFFFF, 0, false, "以后再说"},
    {327, 166, 44, Style::Button, 0x9E9E9E, 0xFFFFFF, 0, false, "以后再说"},
    {328, 166, 44, Style::Button, 0xAD1457, 0xFFFFFF, 0, false, "取消下载"},
    {329, 166, 44, Style::Button, 0xD81B60, 0xFFFFFF, 0, false, "取消下载"},
    {284, 76, 27, Style::Button, 0x0D47A1, 0xFFFFFF, 0, false, "操作指引"},
    {285, 76, 27, Style::Button, 0x1976D2, 0xFFFFFF, 0, false, "操作指引"},
    {213, 16, 16, Style::Button, 0xC62828, 0xFFFFFF, 1, false, nullptr},
    {214, 16, 16, Style::Button, 0x2B78BC, 0xFFFFFF, 1, false, nullptr},
    {223, 16, 16, Style::Button, 0x15508A, 0xFFFFFF, 2, false, nullptr},
    {224, 16, 16, Style::Button, 0x2A74B6, 0xFFFFFF, 2, false, nullptr},
    {234, 50, 15, Style::Label, 0, 0x2A9D4A, 0, false, "准备"},
    {235, 50, 15, Style::Label, 0, 0x9A9A9A, 0, false, "准备"},
    {210, 50, 15, Style::Label, 0, 0x2A9D4A, 0, false, "备份"},
    {211, 50, 15, Style::Label, 0, 0x9A9A9A, 0, false, "备份"},
    {229, 50, 15, Style::Label, 0, 0x2A9D4A, 0, false, "还原"},
    {230, 50, 15, Style::Label, 0, 0x9A9A9A, 0, false, "还原"},
    {221, 60, 15, Style::Label, 0, 0x2A9D4A, 0, false, "升级VEXA"},
    {222, 60, 15, Style::Label, 0, 0x9A9A9A, 0, false, "升级VEXA"},
    {225, 662, 15, Style::Bar, 0xDDE2E8, 0xA8B0BA, 0, true, nullptr},
    {226, 662, 15, Style::Bar, 0x34A853, 0xE8F5EA, 1, true, nullptr},
    {332, 662, 15, Style::Bar, 0xE0E0E0, 0xE0E0E0, 2, true, nullptr},
    {333, 662, 15, Style::Bar, 0x1976D2, 0x1976D2, 3, true, nullptr},
    {236, 380, 25, Style::Text, 0, 0xD32F2F, 0, false, "升级过程中请勿断开手机"},
    {310, 520, 360, Style::Figure, 0xFFF4E5, 0x8A4B00, FIGURE_PROMPT, false,
     "升级未能完成\n请按住音量下键再开机，\n让手机进入刷机模式后点击“重试”"},
    {318, 520, 360, Style::Figure, 0xE8F1FB, 0x1F4E79, FIGURE_PROMPT, false,
     "手机连接已断开\n请重新用数据线连接手机"},
    {297, 145, 145, Style::Figure, 0x34A853, 0xFFFFFF, FIGURE_SUCCESS, false, nullptr},
    {295, 145, 145, Style::Figure, 0xD32F2F, 0xFFFFFF, FIGURE_FAILURE, false, nullptr},
    {296, 410, 30, Style::Text, 0, 0x2A9D4A, 0, false, "升级成功，快来体验全新的VEXA吧"},
    {334, 360, 25, Style::Text, 0, 0x555555, 0, false, "手机正在自动还原数据，请稍后查看"},
    {286, 800, 369, Style::Figure, 0xFFFFFF, 0x333333, FIGURE_GUIDE, false,
     "打开USB调试\n设置 → 关于手机 → 连续点击版本号七次\n设置 → 开发者选项 → 打开“USB调试”"},
    {321, 145, 145, Style::Figure, 0x1976D2, 0xFFFFFF, FIGURE_DOWNLOAD, false, nullptr},
    {322, 145, 145, Style::Figure, 0x43A047, 0xFFFFFF, FIGURE_UPGRADE, false, nullptr},
    {330, 210, 35, Style::Text, 0, 0x1976D2, 0, false, "正在下载新版本"},
    {331, 390, 35, Style::Text, 0, 0x333333, 0, false, "发现新版本，是否立即升级？"},
};

inline constexpr int kSkinCount = sizeof(kSkins) / sizeof(kSkins[0]);

// The table entry of `id`; null for an id without a picture.
constexpr const Skin* FindSkin(int id) {
    // A linear scan in which the first match wins. The pointer leads into the static table, so it
    // stays valid for the whole run and is not to be freed.
    for (const Skin& s : kSkins)
        if (s.id == id) return &s;
    return nullptr;
}

// Pixels from the top left corner of the picture, y growing downwards.
struct Point {
    int x;
    int y;
};

// Where a button picture shows its flat fill colour, clear of its caption.
constexpr Point ButtonProbe(const Skin& s) {
    // The 16-pixel buttons have square corners, and their glyphs begin near x 4, so (2, 2) is
    // already plain fill.
    if (s.width <= 16) return {2, 2};
    // Half the height keeps clear of the rounded corners, and the small x stays left of the
    // centred caption: 166 by 44 gives (8, 22), 76 by 27 gives (5, 13).
    return {s.width >= 166 ? 8 : 5, s.height / 2};
}

}  // namespace skins
