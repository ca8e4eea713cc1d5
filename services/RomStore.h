#pragma once

#include <string>

#include "services/RomInfo.h"

// File name of a store's ROM-information file.
inline constexpr const char kRomInfoFileName[] = "2A3B5D96-282E-4367-9602-BDBE5FA8E9AD.rominfo";
// The recovery image, shared by every store under one base folder.
inline constexpr const char kRecoveryImageName[] = "recovery120.img";

// The attached phone's family.
enum PhoneType : int {
    PHONE_TYPE_UNKNOWN = 0,
    PHONE_TYPE_PEMBA = 1,
    PHONE_TYPE_PEMBA_AL = 11,
    PHONE_TYPE_KORVO = 2,
};

// The ROM device code of a phone type: "pemba_plus" for 1 and 11, "korvo"
// for 2, "unkown" for every other value.
const char* GetDeviceCode(int phoneType);

// The folder that holds the extracted ROM of one phone family: the images in
// "images" (possibly one level deeper) and the ROM-information file beside them.
struct RomStore {
    std::string dir;  // absolute, without a trailing separator
    RomInfo info;     // kept with the store; not filled by the operations below

    // dir = absolute baseDir joined with deviceCode; creates the folder
    // (replacing a plain file in the way). False when it cannot be made.
    bool Init(const std::string& baseDir, const std::string& deviceCode);
    std::string GetImagesDir() const;
    std::string GetRomInfoPath() const;
    // Parses the store's ROM-information file into `out`.
    bool LoadRomInfo(RomInfo& out) const;
    // True unless the ROM-information file exists and parses.
    bool IsEmpty() const;
    // Beside the store folder; not checked for existence.
    std::string GetRecoveryImagePath() const;
    // The path of a partition image in images/ or else images/images/, the
    // recovery path for kRecoveryImageName, or "" when it is in neither.
    std::string FindImage(const std::string& name) const;
};

// Opens the local store of a device code: RomStore::Init with "rom/" and the
// code; its result. The one place that names the local store's folder.
bool InitLocalRomStore(RomStore& out, const std::string& deviceCode);
