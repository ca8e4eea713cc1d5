#pragma once

// The scenario of the scripted phone (tests/fakes/fakeadbd.py), built by
// named setters: each sets the script's key it names, nothing else, so a
// scenario holds only what its test set.
//   PhoneScenario().Device("pemba").Android("2.3.7").Vexa("2.3.5k").Battery(85)
//       .Root("restart_once").AfterBoot("bootloader")

#include <json/value.h>

#include <string>
#include <vector>

namespace testsupport {

class PhoneScenario {
public:
    PhoneScenario();

    // The properties the program reads: ro.product.device, ro.product.model.real,
    // ro.build.version.release, ro.build.version.incremental.
    PhoneScenario& Device(const std::string& name) { return Prop("ro.product.device", name); }
    PhoneScenario& Model(const std::string& name) { return Prop("ro.product.model.real", name); }
    PhoneScenario& Android(const std::string& release) {
        return Prop("ro.build.version.release", release);
    }
    PhoneScenario& Vexa(const std::string& version) {
        return Prop("ro.build.version.incremental", version);
    }
    // ro.build.version.incremental from the first boot after a successful flash.
    PhoneScenario& VexaAfterFlash(const std::string& version);
    // The battery's capacity file answers `percent`.
    PhoneScenario& Battery(int percent);
    // The shell answers `command` with `out`.
    PhoneScenario& Shell(const std::string& command, const std::string& out);
    // KB free on /data in the backup's disk query.
    PhoneScenario& FreeKb(int kb);

    // "root": "restart_once", "production", ... (see the script).
    PhoneScenario& Root(const std::string& mode) { return Set("root", mode); }
    // The state it starts in ("android", "bootloader", "away").
    PhoneScenario& Start(const std::string& state) { return Set("start", state); }
    // The state after fastboot boot ("bootloader" or "android").
    PhoneScenario& AfterBoot(const std::string& state) { return Set("after_boot", state); }
    // The bootloader's machtype variable.
    PhoneScenario& Machtype(const std::string& machtype);
    // The outcomes of the flashes of `partition` ("ok", "fail", "hold",
    // "drop", "leave"), one a flash, the last repeating.
    PhoneScenario& Flash(const std::string& partition, const std::vector<std::string>& outcomes);
    // The outcomes of adb's reboots into the bootloader ("go", "ignore",
    // "refuse", "drop"), one a reboot, the last repeating.
    PhoneScenario& RebootBootloader(const std::vector<std::string>& outcomes);
    // The bootloader's commands (exact texts) it logs and never answers.
    PhoneScenario& Silent(const std::vector<std::string>& commands);
    // The times it is away: into the bootloader, after fastboot's reboot-bootloader
    // and boot, after a reboot, after a "drop" outcome.
    PhoneScenario& ToBootloaderMs(int ms) { return Set("to_bootloader_ms", ms); }
    PhoneScenario& AwayMs(int ms) { return Set("away_ms", ms); }
    PhoneScenario& RebootMs(int ms) { return Set("reboot_ms", ms); }
    PhoneScenario& DropMs(int ms) { return Set("drop_ms", ms); }

    // The first call of `command` waits for ScriptedPhone::Release.
    PhoneScenario& HoldShell(const std::string& command);
    // One answer of each step of an upgrade held until the test releases it
    // (ScriptedPhone::Release), so that the step stays on the screen: the
    // backup's disk query, the first image of the flash table and the
    // restore's start (the program asks again after its 5 s shell wait).
    PhoneScenario& HoldRunSteps();

    // The state the phone starts in.
    std::string StartState() const;
    const Json::Value& Value() const { return value_; }
    // The scenario as the script reads it.
    std::string Text() const;

private:
    PhoneScenario& SetList(Json::Value& at, const std::vector<std::string>& texts);
    PhoneScenario& Set(const char* key, const Json::Value& value);
    PhoneScenario& Prop(const char* name, const std::string& value);

    Json::Value value_;
};

// A first-family PH-T00 phone on Android 2.3.7 with VEXA 2.3.5k, its battery at 85 %.
PhoneScenario PembaPhone();

}  // namespace testsupport
