/*
 * Gathers streamed output into one growing heap buffer that always ends in NUL, so getOutput can
 * hand out the buffer itself as a C string.
 */
#include "phonelink/ShellOutputReceiver.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

CollectOutputReceiver::~CollectOutputReceiver() {
    free(data_);
}

void CollectOutputReceiver::addOutput(const char* data, int length) {
    if (data == nullptr || length <= 0) return;
    // Equality also grows, which keeps a byte for the NUL. A first chunk of 10 allocates 20; 9
    // more fit, while 10 more would reach 20 and grow to 30.
    if (static_cast<int64_t>(length_) + length >= capacity_) {
        int64_t grown = static_cast<int64_t>(length_) + 2 * static_cast<int64_t>(length);
        if (grown > INT32_MAX) {
            fprintf(stderr, "CollectOutputReceiver: output larger than %d bytes\n", INT32_MAX);
            abort();
        }
        char* bigger = static_cast<char*>(realloc(data_, static_cast<size_t>(grown)));
        if (bigger == nullptr) {
            fprintf(stderr, "CollectOutputReceiver: out of memory for %lld bytes\n",
                    static_cast<long long>(grown));
            abort();
        }
        data_ = bigger;
        capacity_ = static_cast<int32_t>(grown);
    }
    memcpy(data_ + length_, data, static_cast<size_t>(length));
    length_ += length;
    data_[length_] = '\0';
}

void CollectOutputReceiver::clear() {
    length_ = 0;
    if (data_ != nullptr) data_[0] = '\0';
}
