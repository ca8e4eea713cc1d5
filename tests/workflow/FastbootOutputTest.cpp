/*
 * Tests the two functions that judge a finished fastboot run from its exit code and text alone,
 * with no process started. The device check gives a plain yes or no. The machtype check gives two
 * answers, whether the run could be judged and which phone type it names, so an unknown type is
 * still a valid result.
 */
#include <gtest/gtest.h>

#include <string>

#include "Foundation/Settings.h"
#include "runstate/RunRecord.h"
#include "workflow/FastbootOutput.h"

namespace {

TEST(FastbootOutputTest, DevicesRunFindsADeviceOnlyOnExitZeroWithTheWord) {
    struct Case {
        int exitCode;
        const char* output;
        bool found;
    } cases[] = {
        {0, "FAKEBOOT01\tfastboot\n", true},
        {1, "FAKEBOOT01\tfastboot\n", false},
        {0, "", false},
        {0, "FAKEBOOT01\tdevice\n", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JudgeFastbootDevices(c.exitCode, c.output), c.found) << c.exitCode << " " << c.output;
    }
}

TEST(FastbootOutputTest, MachtypeRunGivesThePhoneType) {
    const Settings s = GetSettings();
    const std::string korvo = s.korvoMachtype;
    const std::string pemba = s.pembaMachtype;
    // With equal values the rows below could not tell one family from the other.
    ASSERT_NE(korvo, pemba);
    const std::string finished = "\nFinished. Total time: 0.000s\n";
    struct Case {
        int exitCode;
        std::string errorOutput;
        bool ok;
        int type;
    } cases[] = {
        {0, "machtype: " + korvo + finished, true, PHONE_TYPE_KORVO},
        {0, "machtype: " + pemba + finished, true, PHONE_TYPE_PEMBA},
        {0, "machtype: " + pemba + "\r\n", true, PHONE_TYPE_PEMBA},
        {0, "machtype: " + pemba, true, PHONE_TYPE_PEMBA},
        {0, "machtype: 0000" + finished, true, PHONE_TYPE_UNKNOWN},
        {0, "machtype: " + pemba + "0" + finished, true, PHONE_TYPE_UNKNOWN},
        {0, "\nmachtype: " + korvo + finished, true, PHONE_TYPE_UNKNOWN},
        {0, "getvar:machtype   FAILED (remote: 'unknown variable')" + finished, true,
         PHONE_TYPE_UNKNOWN},
        {1, "machtype: " + korvo + finished, true, PHONE_TYPE_UNKNOWN},
        {1, "", true, PHONE_TYPE_UNKNOWN},
    };
    // The value must match as a whole and "machtype:" must open the text: one extra digit or a
    // leading newline gives unknown. A line end, CRLF or the end of the text may follow the value.
    // A nonzero exit code discards even a matching value but leaves ok true.
    for (const Case& c : cases) {
        MachtypeJudgement j = JudgeFastbootMachtype(c.exitCode, c.errorOutput, korvo, pemba);
        EXPECT_EQ(j.ok, c.ok) << c.exitCode << " " << c.errorOutput;
        EXPECT_EQ(j.type, c.type) << c.exitCode << " " << c.errorOutput;
    }
    // Empty output counts as not ok only together with exit code 0; the last row above has it with
    // code 1 and is ok.
    EXPECT_FALSE(JudgeFastbootMachtype(0, "", korvo, pemba).ok);
}

}  // namespace
