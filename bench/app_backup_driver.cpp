// Writes the full-backup file of one app of an unpacked data tree, as the
// backup does: app_backup_driver TREE PACKAGE OUTPUT (OUTPUT relative to TREE).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "backup/PackageBackup.h"
#include "backup/PackageManager.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s TREE PACKAGE OUTPUT\n", argv[0]);
        return 2;
    }
    if (chdir(argv[1]) != 0) {
        perror(argv[1]);
        return 1;
    }
    PackageManager manager;
    for (Package* package : manager.GetPackages()) {
        if (package->name != argv[2]) continue;
        int fd = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            perror(argv[3]);
            return 1;
        }
        int result = PackageBackup(package, fd).Backup();
        if (close(fd) != 0 && result == 0) result = 1;
        return result == 0 ? 0 : 1;
    }
    fprintf(stderr, "%s: no package %s in data/system/packages.xml\n", argv[0], argv[2]);
    return 1;
}
