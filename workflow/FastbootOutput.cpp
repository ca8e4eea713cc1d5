/*
 * Turns the exit code and captured text of finished fastboot runs into a verdict, without starting
 * a process itself.
 */
#include "workflow/FastbootOutput.h"

#include "runstate/RunRecord.h"

namespace {

constexpr char kMachtypePrefix[] = "machtype: ";

}  // namespace

bool JudgeFastbootDevices(int exitCode, const std::string& output) {
    return exitCode == 0 && output.find("fastboot") != std::string::npos;
}

MachtypeJudgement JudgeFastbootMachtype(int exitCode, const std::string& errorOutput,
                                        const std::string& korvoMachtype,
                                        const std::string& pembaMachtype) {
    if (exitCode != 0) return {true, PHONE_TYPE_UNKNOWN};
    if (errorOutput.empty()) return {false, PHONE_TYPE_UNKNOWN};
    const std::string prefix = kMachtypePrefix;
    if (errorOutput.compare(0, prefix.size(), prefix) != 0) return {true, PHONE_TYPE_UNKNOWN};
    // The value ends before the first CR or LF, or at the end of the text when there is neither.
    // For "machtype: 42\r\n" the prefix takes 10 bytes and end is 12, so value is "42".
    const size_t end = errorOutput.find_first_of("\r\n", prefix.size());
    const std::string value = errorOutput.substr(
        prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
    if (value == korvoMachtype) return {true, PHONE_TYPE_KORVO};
    if (value == pembaMachtype) return {true, PHONE_TYPE_PEMBA};
    return {true, PHONE_TYPE_UNKNOWN};
}
