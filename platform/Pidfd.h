#pragma once

// glibc 2.36's <sys/pidfd.h> lacks C linkage markers for C++.
extern "C" {
#include <sys/pidfd.h>
}
