// Exports a phone's databases into the three store files, in the order of a
// backup: store_export_driver CONTACTS2_DB MMSSMS_DB BACKUP_FOLDER.
// The stores and photos go to BACKUP_FOLDER/csp/. Exit code 0 on success.
#include <cstdio>
#include <string>

#include "Foundation/FileUtils.h"
#include "Foundation/Log.h"
#include "backup/SyncrootManager.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s CONTACTS2_DB MMSSMS_DB BACKUP_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string contactsDb = argv[1];
    const std::string smsDb = argv[2];
    const std::string csp = std::string(argv[3]) + "/csp/";
    if (!CreateDirectories(csp + "display_photo")) {
        std::fprintf(stderr, "cannot create %sdisplay_photo\n", csp.c_str());
        return 1;
    }
    LogInit((std::string(argv[3]) + "/Log/export.log").c_str(), LOG_DEBUG);
    g_photodir = csp + "display_photo/";

    SyncrootManager manager;
    bool ok = manager.serializeCalllog(contactsDb, csp + "calllog.store") &&
              manager.serializeAddressBook(contactsDb, csp + "addressbook.store") &&
              manager.serializeSms(smsDb, csp + "sms.store");
    LogClose();
    if (!ok) std::fprintf(stderr, "export failed; see %s/Log/export.log\n", argv[3]);
    return ok ? 0 : 1;
}
