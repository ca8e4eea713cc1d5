/*
 * Checks the program's built-in strings and pictures by id. Texts are compared exactly, down to
 * curly quotes, fullwidth colons and trailing blanks, with CodePoints turning UTF-8 into code
 * points where single characters matter. The picture test walks the skin table and asks for each
 * entry's embedded data.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resources/PngResources.h"
#include "resources/SkinTable.h"
#include "resources/StringTable.h"

namespace {

// Expects complete UTF-8 sequences, as continuation bytes are read without a length check. The
// lead byte gives the length n and keeps its low bits: E2 80 A6 has n = 3, E2 & 0F = 2, and two
// shifts by 6 give U+2026.
std::u32string CodePoints(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += n;
    }
    return out;
}

TEST(StringTable, TrapTextsHaveTheirExactCodePoints) {
    std::u32string s135 = CodePoints(LoadString(135));
    EXPECT_NE(s135.find(U"请\u201D允许\u201C获得"), std::u32string::npos);
    EXPECT_EQ(LoadString(153).substr(LoadString(153).size() - 5), ")  %s");
    EXPECT_EQ(CodePoints(LoadString(157)).back(), U'\u2026');
    EXPECT_EQ(LoadString(143).substr(LoadString(143).size() - 3), "...");
    EXPECT_EQ(LoadString(155), "当前VEXA版本为: %s");
    EXPECT_EQ(CodePoints(LoadString(160)), U"当前版本\uFF1A%s, 最新版本\uFF1A%s");
    EXPECT_EQ(CodePoints(LoadString(161)), U"进度\uFF1A%d%%");
    EXPECT_EQ(LoadString(145), "SimHei");
}

TEST(StringTable, IdsWithoutTextGiveEmpty) {
    for (int id : {0, 128, 144, 146, 148, 159, 169, 200, -1}) EXPECT_EQ(LoadString(id), "") << id;
    for (int id : {129, 130, 131, 132, 133, 134, 136, 141, 142, 150, 151, 152, 156, 158, 167})
        EXPECT_FALSE(LoadString(id).empty()) << id;
}

TEST(PngResources, EveryTableEntryIsEmbeddedAsPng) {
    for (const skins::Skin& s : skins::kSkins) {
        const PngResource* r = FindPngResource(s.id);
        ASSERT_NE(r, nullptr) << s.id;
        ASSERT_GT(r->size, 8u);
        // The signature's letters start at byte 1; the size check above makes bytes 1 to 3
        // readable.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->data) + 1, 3), "PNG") << s.id;
    }
    EXPECT_EQ(skins::kSkinCount, 86);  // 85 skins and the icon
    EXPECT_EQ(FindPngResource(212), nullptr);
    EXPECT_EQ(FindPngResource(239), nullptr);
}

}  // namespace
