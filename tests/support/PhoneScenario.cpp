/*
 * Collects the scenario as one JSON object that starts empty, and Text turns it into the string
 * the script reads. The setters return the object itself, so calls chain, and missing levels such
 * as props or shell appear on first use. Setting a key again replaces its value, while the hold
 * setters append to their lists.
 */
#include "tests/support/PhoneScenario.h"

#include <json/json.h>

#include "workflow/FastbootFlash.h"

namespace testsupport {

namespace {

constexpr char kBatteryCommand[] = "cat /sys/class/power_supply/battery/capacity";

}  // namespace

PhoneScenario::PhoneScenario() : value_(Json::objectValue) {}

PhoneScenario& PhoneScenario::Set(const char* key, const Json::Value& value) {
    value_[key] = value;
    return *this;
}

PhoneScenario& PhoneScenario::Prop(const char* name, const std::string& value) {
    value_["props"][name] = value;
    return *this;
}

PhoneScenario& PhoneScenario::VexaAfterFlash(const std::string& version) {
    value_["props_after_flash"]["ro.build.version.incremental"] = version;
    return *this;
}

PhoneScenario& PhoneScenario::Battery(int percent) {
    return Shell(kBatteryCommand, std::to_string(percent) + "\n");
}

PhoneScenario& PhoneScenario::Shell(const std::string& command, const std::string& out) {
    value_["shell"][command]["out"] = out;
    return *this;
}

PhoneScenario& PhoneScenario::FreeKb(int kb) {
    value_["df"]["available"] = kb;
    return *this;
}

PhoneScenario& PhoneScenario::Machtype(const std::string& machtype) {
    value_["vars"]["machtype"] = machtype;
    return *this;
}

// Refers to a place inside value_ that the caller has just created. Starting from a new array
// drops earlier entries and keeps an empty list as [] rather than null.
PhoneScenario& PhoneScenario::SetList(Json::Value& at, const std::vector<std::string>& texts) {
    at = Json::Value(Json::arrayValue);
    for (const std::string& text : texts) at.append(text);
    return *this;
}

PhoneScenario& PhoneScenario::Flash(const std::string& partition,
                                    const std::vector<std::string>& outcomes) {
    return SetList(value_["flash"][partition], outcomes);
}

PhoneScenario& PhoneScenario::RebootBootloader(const std::vector<std::string>& outcomes) {
    return SetList(value_["reboot_bootloader"], outcomes);
}

PhoneScenario& PhoneScenario::Silent(const std::vector<std::string>& commands) {
    return SetList(value_["silent"], commands);
}

PhoneScenario& PhoneScenario::HoldShell(const std::string& command) {
    value_["hold_shell"].append(command);
    return *this;
}

// Order matters for the first partition: a Flash call for it made afterwards replaces the hold,
// while one made before with "ok" gives ok, then hold, so the second flash is the one held.
PhoneScenario& PhoneScenario::HoldRunSteps() {
    HoldShell("busybox df -k /data");
    HoldShell("am startservice -a vexa.intent.action.FLASH_RESTORE");
    value_["flash"][kPartitionTable[0]].append("hold");
    return *this;
}

// Reads with a default instead of indexing, so asking does not add a start key to the scenario.
std::string PhoneScenario::StartState() const {
    return value_.get("start", "android").asString();
}

std::string PhoneScenario::Text() const {
    Json::StreamWriterBuilder builder;
    // An empty indentation makes the writer put the whole object on one line.
    builder["indentation"] = "";
    return Json::writeString(builder, value_);
}

PhoneScenario PembaPhone() {
    return PhoneScenario().Device("pemba").Model("PH-T00").Android("2.3.7").Vexa("2.3.5k").Battery(85);
}

}  // namespace testsupport
