/*
 * Looks up the program's texts by number in a table built into the program. Several texts are
 * printf patterns, so callers must pass arguments that fit: 153 takes an int, then a string.
 */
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
    {129, "选择还原的数据文件夹"},
    {130, "目前不支持多台手机同时升级"},
    {131, "通过选择指定备份的数据进行通讯录、短信和应用的恢复"},
    {132, "快速升级模式下不会对您的任何数据做备份和恢复，升级后仅包含系统应用"},
    {133, "即将升级至最新版本（%s）,升级过程中将会自动备份您的通讯录、短信和应用"},
    {134, "在手机设置中打开[USB调试]模式"},
    {135, "如果手机屏幕上出现获取权限的提示，请\u201D允许\u201C获得"},
    {136, "在安装过程中如果出现驱动安装提示，请点击确认"},
    {141, "正在检测本地安装包"},
    {142, "需要保证您的电池剩余电量大于%d%%才能正常升级"},
    {143, "当前电量剩余%d%%,正在充电..."},
    {145, "SimHei"},
    {150, "正在备份数据(%d%%)"},
    {151, "正在升级(%d%%)"},
    {152, "正在还原数据(%d%%)"},
    {153, "正在下载升级包(%d%%)  %s"},
    {155, "当前VEXA版本为: %s"},
    {156, "升级包下载完成,准备开始备份"},
    {157, "正在重启进入升级模式,请稍候\u2026"},
    {158, "升级完成，准备开始还原数据"},
    {160, "当前版本：%s, 最新版本：%s"},
    {161, "进度：%d%%"},
    {167, "即将升级至最新版本（%s）,该版本的升级不需要备份数据"},
};

// The binary search in LoadString needs ascending ids; an entry out of place stops the build.
static_assert(std::is_sorted(std::begin(kStrings), std::end(kStrings),
                             [](const Entry& a, const Entry& b) { return a.id < b.id; }));

}  // namespace

std::string LoadString(int id) {
    auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                               [](const Entry& e, int key) { return e.id < key; });
    // lower_bound gives the first id not below the key: 137 lands on 141, which differs, so the
    // result is empty; 168 lands past the end.
    if (it == std::end(kStrings) || it->id != id) return {};
    return it->text;
}
