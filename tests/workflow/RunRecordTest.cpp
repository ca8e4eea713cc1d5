/*
 * Pins down the plain data of a run: the texts an error record gives for a type and code, the
 * device code names, the defaults of new task parameters and which of them reach the task options,
 * and the local version. The larger tests walk a table of cases and stream the row's key into each
 * check, so a failure names its row. The version override is state shared by the whole process, so
 * its test ends by taking it back.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "Foundation/Version.h"
#include "QuilletVersion.h"
#include "runstate/RunRecord.h"

namespace {

// The expected detail of BackupError 3: three lines joined by two newlines, with none at the end.
std::string Text168() {
    return "您使用的版本，无法进行数据备份，请使用其他方式升级\n"
           "或者手动备份数据后，进入“快速升级模式”升级\n"
           "操作方法：按住shift键不放，然后点击“快速升级”即可";
}

TEST(RunRecordTest, TitlesDetailsAndFormatOfTheRunRecord) {
    // Format is the title followed by the code in brackets, without the detail: ReadyError 6 gives
    // 下载失败[6], and a type with no title, such as Success 5, gives just [5]. A download or network
    // code with no text of its own falls back to its number, as NetError -3 does, while FlashError
    // 0 and RestoreError 2 leave the detail empty.
    struct Case {
        int type;
        int code;
        std::string title;
        std::string detail;
        std::string format;
    } cases[] = {
        {NoError, 0, "", "", "[0]"},
        {ReadyError, 0, "下载失败", "错误代码(0)", "下载失败[0]"},
        {ReadyError, 6, "下载失败", "无法连接到服务器", "下载失败[6]"},
        {NetError, 7, "网络异常", "无法连接到服务器", "网络异常[7]"},
        {NetError, 28, "网络异常", "网络连接超时", "网络异常[28]"},
        {ReadyError, 56, "下载失败", "无法连接到互联网", "下载失败[56]"},
        {NetError, 712, "网络异常", "磁盘空间不足", "网络异常[712]"},
        {NetError, -3, "网络异常", "错误代码(-3)", "网络异常[-3]"},
        {FlashError, 0, "升级失败", "", "升级失败[0]"},
        {Success, 5, "", "", "[5]"},
        {BackupError, 2, "备份失败", "手机上没有足够的存储空间，请清理出一些空间再继续重试",
         "备份失败[2]"},
        {BackupError, 3, "备份失败", Text168(), "备份失败[3]"},
        {RestoreError, 1, "还原失败", "您选取的目录不是正确的备份目录", "还原失败[1]"},
        {RestoreError, 2, "还原失败", "", "还原失败[2]"},
        {CrashError, 0, "", "", "[0]"},
    };
    for (const Case& c : cases) {
        ErrorInfo info;
        info.type = c.type;
        info.code = c.code;
        EXPECT_EQ(info.GetTitleText(), c.title) << c.type << "," << c.code;
        EXPECT_EQ(info.GetDetailText(), c.detail) << c.type << "," << c.code;
        EXPECT_EQ(info.Format(), c.format) << c.type << "," << c.code;
    }
}

TEST(RunRecordTest, ClearZeroesAllThirteenFields) {
    ErrorInfo info;
    info.type = FlashError;
    info.code = 9;
    info.step = TASK_STEP_FLASH;
    // i + 1 makes every counter non-zero; plain i would leave retries[0] at 0 and hide a Clear
    // that skipped it.
    for (int i = 0; i < kErrorTypeCount; ++i) info.retries[i] = i + 1;
    info.Clear();
    EXPECT_EQ(info.type, 0);
    EXPECT_EQ(info.code, 0);
    EXPECT_EQ(info.step, 0);
    for (const auto& r : info.retries) EXPECT_EQ(r, 0);
}

TEST(RunRecordTest, DeviceCodesAndNewTaskParams) {
    // Types 1 and 11 share a name, and an unlisted type such as 99 gives the same text as 0.
    EXPECT_STREQ(GetDeviceCode(0), "unkown");
    EXPECT_STREQ(GetDeviceCode(1), "pemba_plus");
    EXPECT_STREQ(GetDeviceCode(11), "pemba_plus");
    EXPECT_STREQ(GetDeviceCode(2), "korvo");
    EXPECT_STREQ(GetDeviceCode(99), "unkown");

    TaskParams params;
    EXPECT_EQ(params.device, nullptr);
    // Every step starts switched on; the rows of the next test build on these defaults.
    EXPECT_TRUE(params.bBackup && params.bFlash && params.bRestore && params.bPrepare &&
                params.bReportPageView);
    EXPECT_TRUE(params.androidVersion.empty() && params.vexaVersion.empty() &&
                params.productDevice.empty() && params.restoreDir.empty());
}

TEST(RunRecordTest, TaskOptionsCarryThePhoneVersionsAndStepsOfTheParams) {
    // The address of a local byte serves as a phone: the test compares the pointer and calls
    // nothing through it.
    char phone = 0;
    IDevice* const device = reinterpret_cast<IDevice*>(&phone);
    // Options are compared as a tuple of these fields, so a field added to TaskOptions goes
    // unchecked until it is listed here.
    auto fields = [](const TaskOptions& o) {
        return std::make_tuple(o.device, o.androidVersion, o.vexaVersion, o.bBackup, o.bFlash,
                               o.bRestore, o.bPrepare);
    };
    // Each row changes one field of default params (all four steps on) and
    // names the options it must give.
    struct Case {
        const char* field;
        // A plain function pointer, to which only lambdas without captures convert; that is why
        // the device comes in as an argument.
        void (*change)(TaskParams&, IDevice*);
        // The rows for productDevice, bReportPageView and restoreDir expect the same options as
        // the row "none": changing those params must not alter the compared fields.
        TaskOptions expected;
    } cases[] = {
        {"none", [](TaskParams&, IDevice*) {}, {nullptr, "", "", true, true, true, true}},
        {"device",
         [](TaskParams& p, IDevice* d) { p.device = d; },
         {device, "", "", true, true, true, true}},
        {"androidVersion",
         [](TaskParams& p, IDevice*) { p.androidVersion = "4.4.4"; },
         {nullptr, "4.4.4", "", true, true, true, true}},
        {"vexaVersion",
         [](TaskParams& p, IDevice*) { p.vexaVersion = "V5.1.2"; },
         {nullptr, "", "V5.1.2", true, true, true, true}},
        {"bBackup",
         [](TaskParams& p, IDevice*) { p.bBackup = false; },
         {nullptr, "", "", false, true, true, true}},
        {"bFlash",
         [](TaskParams& p, IDevice*) { p.bFlash = false; },
         {nullptr, "", "", true, false, true, true}},
        {"bRestore",
         [](TaskParams& p, IDevice*) { p.bRestore = false; },
         {nullptr, "", "", true, true, false, true}},
        {"bPrepare",
         [](TaskParams& p, IDevice*) { p.bPrepare = false; },
         {nullptr, "", "", true, true, true, false}},
        {"productDevice",
         [](TaskParams& p, IDevice*) { p.productDevice = "korvo"; },
         {nullptr, "", "", true, true, true, true}},
        {"bReportPageView",
         [](TaskParams& p, IDevice*) { p.bReportPageView = false; },
         {nullptr, "", "", true, true, true, true}},
        {"restoreDir",
         [](TaskParams& p, IDevice*) { p.restoreDir = "backup/x"; },
         {nullptr, "", "", true, true, true, true}},
    };
    for (const Case& c : cases) {
        TaskParams params;
        c.change(params, device);
        EXPECT_EQ(fields(TaskOptions::From(params)), fields(c.expected)) << c.field;
    }
}

TEST(RunRecordTest, LocalVersionIsTheProductVersionUnlessOverridden) {
    std::string version;
    ASSERT_TRUE(GetLocalVersion(version));
    EXPECT_EQ(version, QUILLET_VERSION_TEXT);
    SetLocalVersionForTesting("2.4.6.8");
    ASSERT_TRUE(GetLocalVersion(version));
    EXPECT_EQ(version, "2.4.6.8");
    // Takes the override back, so that later tests in this process see the product version.
    SetLocalVersionForTesting("");
    ASSERT_TRUE(GetLocalVersion(version));
    EXPECT_EQ(version, QUILLET_VERSION_TEXT);
}

}  // namespace
