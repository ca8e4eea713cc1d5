#include "ui/resources/StringTable.h"

#include <algorithm>
#include <iterator>

namespace {

struct Entry {
    int id;
    const char* text;
};

// Sorted by id.
constexpr Entry kStrings[] = {
    {137, "备份失败"},
    {138, "升级失败"},
    {139, "还原失败"},
    {140, "下载失败"},
    {147, "您选取的目录不是正确的备份目录"},
    {149, "手机上没有足够的存储空间，请清理出一些空间再继续重试"},
    {154, "网络异常"},
    {162, "无法连接到互联网"},
    {163, "网络连接超时"},
    {164, "磁盘空间不足"},
    {165, "无法连接到服务器"},
    {166, "错误代码(%d)"},
    {168, "您使用的版本，无法进行数据备份，请使用其他方式升级\n或者手动备份数据后，进入“快速升级模式”升级\n操作方法：按住shift键不放，然后点击“快速升级”即可"},
};

static_assert(std::is_sorted(std::begin(kStrings), std::end(kStrings),
                             [](const Entry& a, const Entry& b) { return a.id < b.id; }));

}  // namespace

std::string LoadString(int id) {
    auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                               [](const Entry& e, int key) { return e.id < key; });
    if (it == std::end(kStrings) || it->id != id) return {};
    return it->text;
}
