// One ROM preparation for the first phone family, as the upgrade task runs
// it: query, download, MD5 check, unpack, store update.
//
//   rom_prepare_driver WORK_DIR SERVICE_BASE_URL TOOLS_DIR [LOG_FILE]
//
// WORK_DIR becomes the current folder ("temp/" and "rom/" lie in it).
// Exits 0 when the preparation succeeded.
#include <unistd.h>

#include <cstdio>

#include "Foundation/FileDownloadEngine.h"
#include "Foundation/Log.h"
#include "Foundation/Settings.h"
#include "workflow/PrepareForFlash.h"
#include "runstate/RunRecord.h"
#include "runstate/RunState.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s WORK_DIR SERVICE_BASE_URL TOOLS_DIR [LOG_FILE]\n", argv[0]);
        return 2;
    }
    if (argc == 5) LogInit(argv[4], LOG_DEBUG);
    if (chdir(argv[1]) != 0) {
        perror(argv[1]);
        return 2;
    }
    const std::string service = argv[2];
    UpdateSettings([&](Settings& s) { s.updateServiceUrl = service; });
    SetToolsFolder(argv[3]);
    SetPhoneType(PHONE_TYPE_PEMBA);
    FileDownloadManager::GetInstance();
    bool ok = false;
    {
        PrepareForFlash prepare;
        ok = prepare.Prepare();
    }
    FileDownloadManager::Release();
    if (!ok) fprintf(stderr, "prepare failed, code %d\n", static_cast<int>(RunErrorInfo().code));
    return ok ? 0 : 1;
}
