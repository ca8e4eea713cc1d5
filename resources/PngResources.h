#pragma once

#include <cstddef>

// The PNG pictures built into the program, by resource id.
struct PngResource {
    int id;
    const unsigned char* data;
    std::size_t size;
};

// The embedded picture `id`; null when the program has none.
const PngResource* FindPngResource(int id);
