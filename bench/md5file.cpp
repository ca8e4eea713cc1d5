// Prints the MD5 of one file as MD5Digest computes it.
#include <cstdio>

#include "Foundation/MD5.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    MD5Digest digest;
    if (!MD5Digest::DigestFile(argv[1], digest)) {
        perror(argv[1]);
        return 1;
    }
    printf("%s\n", digest.ToString().c_str());
    return 0;
}
