/*
 * Maps phone types to device codes and lays out the folder where one phone family's ROM is kept.
 * Init sets `dir`, from which the other methods derive their paths, so it has to run first.
 * Whether a store counts as filled depends on its information file, not on its images.
 */
#include "services/RomStore.h"

#include <unistd.h>

#include "Foundation/FileUtils.h"
#include "Foundation/Log.h"

const char* GetDeviceCode(int phoneType) {
    switch (phoneType) {
    case PHONE_TYPE_PEMBA:
    case PHONE_TYPE_PEMBA_AL:
        return "pemba_plus";
    case PHONE_TYPE_KORVO:
        return "korvo";
    default:
        return "unkown";
    }
}

bool RomStore::Init(const std::string& baseDir, const std::string& deviceCode) {
    dir = JoinPath(GetAbsolutePath(baseDir), deviceCode);
    // Creation is tried first, so an existing path is unlinked only when it stands in the way.
    // `dir` stays set even when this fails.
    if (CreateDirectories(dir)) return true;
    if (FileExists(dir)) {
        unlink(dir.c_str());
        if (CreateDirectories(dir)) return true;
    }
    LogPrint(LOG_ERROR, "Cannot create rom dir:%s", dir.c_str());
    return false;
}

std::string RomStore::GetImagesDir() const {
    return JoinPath(dir, "images");
}

std::string RomStore::GetRomInfoPath() const {
    return JoinPath(dir, kRomInfoFileName);
}

bool RomStore::LoadRomInfo(RomInfo& out) const {
    std::string text;
    ReadFileToString(GetRomInfoPath(), text);
    return ParseRomInfo(text, out);
}

bool RomStore::IsEmpty() const {
    RomInfo scratch;
    return !LoadRomInfo(scratch);
}

std::string RomStore::GetRecoveryImagePath() const {
    // With `dir` ending in "rom/pemba_plus" this is "rom/recovery120.img".
    return JoinPath(GetParentPath(dir), kRecoveryImageName);
}

std::string RomStore::FindImage(const std::string& name) const {
    // This name returns before the existence checks, so a non-empty result does not prove that the
    // recovery image is there.
    if (name == kRecoveryImageName) return GetRecoveryImagePath();
    std::string images = GetImagesDir();
    std::string path = JoinPath(images, name);
    if (FileExists(path)) return path;
    path = JoinPath(JoinPath(images, "images"), name);
    if (FileExists(path)) return path;
    LogPrint(LOG_WARN, "Cannot find %s in %s", name.c_str(), images.c_str());
    return "";
}

bool InitLocalRomStore(RomStore& out, const std::string& deviceCode) {
    return out.Init("rom/", deviceCode);
}
