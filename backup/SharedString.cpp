/*
 * Implements a text whose copies share one counted heap block. data_ points at the bytes just
 * behind the block's header and is never null, so the block is found by stepping back, and the
 * length comes from the header rather than from a NUL search. Before bytes change, resizeUnique or
 * makeUnique yields a block with a single holder; that call may free or move the old block, so
 * data_ must be set from the result at once. Failures leave the empty text.
 */
#include "backup/SharedString.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int kNoMemory = -12;
// One below the 32-bit maximum, so that length + 1, with the NUL, still fits the block's size
// field.
constexpr size_t kMaxLength = UINT32_MAX - 1;

struct EmptyBlock {
    SharedStringBuffer header;
    char data[16];
};
// The static holds one reference of its own, so no holder ever sees count 1
// and the block is never written or freed.
constinit EmptyBlock g_empty{{{1}, 1, {0, 0}}, {0}};

}  // namespace

SharedStringBuffer* SharedStringBuffer::empty() {
    return &g_empty.header;
}

// The data bytes are left uninitialised; the caller must fill them, the terminating NUL included.
SharedStringBuffer* SharedStringBuffer::create(uint32_t size) {
    void* memory = std::malloc(sizeof(SharedStringBuffer) + size);
    if (!memory) return nullptr;
    auto* block = new (memory) SharedStringBuffer{{1}, size, {0, 0}};
    return block;
}

void SharedStringBuffer::retain(SharedStringBuffer* block) {
    // Relaxed order is enough, since whoever adds a reference already reaches the block through an
    // existing one.
    block->count.fetch_add(1, std::memory_order_relaxed);
}

void SharedStringBuffer::drop(SharedStringBuffer* block) {
    if (block == empty()) {
        block->count.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    // A sole holder can skip the atomic subtraction, because no one else is left to change the
    // count. Otherwise the acquire-release subtraction makes the other holders' earlier accesses
    // complete before the block is freed.
    if (block->count.load(std::memory_order_acquire) == 1 ||
        block->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block->count.store(0, std::memory_order_relaxed);
        block->~SharedStringBuffer();
        std::free(static_cast<void*>(block));
    }
}

SharedStringBuffer* SharedStringBuffer::resizeUnique(SharedStringBuffer* block, uint32_t size) {
    if (block->count.load(std::memory_order_acquire) == 1 && block != empty()) {
        if (block->size == size) return block;
        // realloc may move the block, so the old pointer is dead after success. On failure the old
        // block is intact, and the code below tries a fresh one.
        if (void* grown = std::realloc(static_cast<void*>(block), sizeof(SharedStringBuffer) + size)) {
            auto* b = static_cast<SharedStringBuffer*>(grown);
            b->size = size;
            return b;
        }
    }
    // Reached for a shared block, for the empty block and after a failed realloc. The old
    // reference is dropped only once the copy exists, so a null result leaves the caller's text
    // valid.
    SharedStringBuffer* fresh = create(size);
    if (!fresh) return nullptr;
    std::memcpy(fresh->data(), block->data(), std::min(block->size, size));
    drop(block);
    return fresh;
}

SharedStringBuffer* SharedStringBuffer::makeUnique(SharedStringBuffer* block) {
    if (uniqueOrNull(block)) return block;
    SharedStringBuffer* copy = create(block->size);
    if (!copy) return nullptr;
    std::memcpy(copy->data(), block->data(), block->size);
    drop(block);
    return copy;
}

SharedStringBuffer* SharedStringBuffer::uniqueOrNull(SharedStringBuffer* block) {
    return block != empty() && block->count.load(std::memory_order_acquire) == 1 ? block : nullptr;
}

SharedStringBuffer* SharedStringBuffer::replaceFresh(SharedStringBuffer* block, uint32_t size) {
    SharedStringBuffer* fresh = create(size);
    // On failure the old reference is kept, and the caller still has to drop it.
    if (fresh) drop(block);
    return fresh;
}

// ---- SharedString ----

SharedString::SharedString() : data_(SharedStringBuffer::empty()->data()) {
    SharedStringBuffer::retain(block());
}

SharedString::SharedString(const SharedString& other) : data_(other.data_) {
    SharedStringBuffer::retain(block());
}

SharedString::SharedString(SharedString&& other) noexcept : data_(other.data_) {
    // The source gets the empty block with a reference of its own, so it stays usable and its
    // destructor has something to drop.
    other.data_ = SharedStringBuffer::empty()->data();
    SharedStringBuffer::retain(other.block());
}

SharedString& SharedString::operator=(const SharedString& other) {
    assignShared(other);
    return *this;
}

SharedString& SharedString::operator=(SharedString&& other) noexcept {
    // The swap leaves the old text in `other`, whose destructor or next assignment releases it;
    // moving a text onto itself changes nothing.
    std::swap(data_, other.data_);
    return *this;
}

SharedString::~SharedString() {
    SharedStringBuffer::drop(block());
}

void SharedString::reset() {
    Adopt(SharedStringBuffer::empty());
    SharedStringBuffer::retain(block());
}

void SharedString::Adopt(SharedStringBuffer* b) {
    SharedStringBuffer* old = block();
    data_ = b->data();
    if (old != b) SharedStringBuffer::drop(old);
}

int SharedString::fail() {
    reset();
    return kNoMemory;
}

void SharedString::assignShared(const SharedString& other) {
    // Retaining first matters when both texts share a block: dropping first could free it while it
    // is still needed.
    SharedStringBuffer::retain(other.block());
    SharedStringBuffer* old = block();
    data_ = other.data_;
    SharedStringBuffer::drop(old);
}

int SharedString::fromText(const char* text) {
    return setBytes(text, text ? std::strlen(text) : 0);
}

int SharedString::fromBytes(const char* bytes, size_t length) {
    return setBytes(bytes, length);
}

int SharedString::setBytes(const char* bytes, size_t length) {
    if (length == 0 || !bytes) {
        reset();
        return 0;
    }
    if (length > kMaxLength) return fail();
    SharedStringBuffer* fresh = SharedStringBuffer::create(static_cast<uint32_t>(length + 1));
    if (!fresh) return fail();
    // The bytes are copied before the old block is dropped, so they may come from this very text.
    std::memcpy(fresh->data(), bytes, length);
    fresh->data()[length] = '\0';
    SharedStringBuffer::drop(block());
    data_ = fresh->data();
    return 0;
}

int SharedString::appendBytes(const char* bytes, size_t length) {
    if (empty()) return setBytes(bytes, length);
    if (length == 0) return 0;
    size_t old = this->length();
    // Written as a subtraction because old + length could wrap around where size_t has 32 bits.
    if (length > kMaxLength - old) return fail();
    SharedStringBuffer* b = block();
    // `bytes` may lie inside this text's own block, which a resize can move.
    bool inside = bytes >= data_ && bytes < data_ + old;
    size_t offset = inside ? static_cast<size_t>(bytes - data_) : 0;
    SharedStringBuffer* grown =
        SharedStringBuffer::resizeUnique(b, static_cast<uint32_t>(old + length + 1));
    if (!grown) return fail();
    char* d = grown->data();
    // With bytes from inside the text, the source is found again by its offset in the new block.
    // Appending "b" from within "ab" has offset 1 and old length 2, and gives "abb" in a block of
    // 4 bytes.
    std::memmove(d + old, inside ? d + offset : bytes, length);
    d[old + length] = '\0';
    data_ = d;
    return 0;
}

int SharedString::appendString(const SharedString& other) {
    if (other.empty()) return 0;
    if (empty()) {
        assignShared(other);
        return 0;
    }
    // The extra holder also makes resizeUnique copy to a fresh block when a text is appended to
    // itself, so the source bytes stay in place.
    SharedString keep(other);  // other may be this text
    return appendBytes(keep.c_str(), keep.length());
}

int SharedString::setAppsPrefix() {
    return setBytes("apps/", 5);
}

int SharedString::addPathPart(const char* part) {
    if (!part || !*part) return 0;
    size_t partLength = std::strlen(part);
    if (part[0] == '/' || empty()) return setPathText(part, partLength);
    if (data_[length() - 1] == '/') return appendBytes(part, partLength);
    size_t old = length();
    if (partLength + 1 > kMaxLength - old) return fail();
    // The two extra bytes are the slash and the NUL: "data/app" plus "x.apk" needs 8 + 1 + 5 + 1 =
    // 15.
    SharedStringBuffer* grown =
        SharedStringBuffer::resizeUnique(block(), static_cast<uint32_t>(old + 1 + partLength + 1));
    if (!grown) return fail();
    char* d = grown->data();
    d[old] = '/';
    std::memcpy(d + old + 1, part, partLength);
    d[old + 1 + partLength] = '\0';
    data_ = d;
    return 0;
}

SharedString SharedString::lastPathPart() const {
    const char* slash = std::strrchr(data_, '/');
    if (!slash) return *this;
    SharedString part;
    part.setBytes(slash + 1, length() - static_cast<size_t>(slash + 1 - data_));
    return part;
}

// "data/app/x.apk" gives "data/app"; "/x" gives the empty text, as nothing precedes its slash.
SharedString SharedString::parentPath() const {
    SharedString parent;
    if (const char* slash = std::strrchr(data_, '/'))
        parent.setBytes(data_, static_cast<size_t>(slash - data_));
    return parent;
}

int SharedString::closeEdit(size_t length) {
    if (length == 0) {
        reset();
        return 0;
    }
    if (length > kMaxLength) return fail();
    // The block's size is the only record of the length, so an edit must end here: after
    // openForEdit(100) and 7 bytes written, closeEdit(7) leaves a size of 8. Bytes gained by
    // growing are not initialised.
    SharedStringBuffer* b = SharedStringBuffer::resizeUnique(block(), static_cast<uint32_t>(length + 1));
    if (!b) return fail();
    b->data()[length] = '\0';
    data_ = b->data();
    return 0;
}

int SharedString::setPathText(const char* bytes, size_t length) {
    // Just one slash goes: "a//" becomes "a/", and "/" becomes the empty text.
    if (length > 0 && bytes && bytes[length - 1] == '/') --length;
    return setBytes(bytes, length);
}

// Formats into a separate buffer first: the arguments may point into this
// text's own block.
int SharedString::formatted(bool append, const char* format, va_list args) {
    va_list copy;
    // The measuring pass uses up its va_list, so it works on a copy and leaves args for the real
    // one.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    char* text = n < 0 ? nullptr : static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (!text) return fail();
    std::vsnprintf(text, static_cast<size_t>(n) + 1, format, args);
    int rc = append ? appendBytes(text, static_cast<size_t>(n)) : setBytes(text, static_cast<size_t>(n));
    std::free(text);
    return rc;
}

int SharedString::appendPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int rc = formatted(true, format, args);
    va_end(args);
    return rc;
}

int SharedString::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int rc = formatted(false, format, args);
    va_end(args);
    return rc;
}

char* SharedString::openForEdit(size_t n) {
    if (n > kMaxLength) {
        reset();
        return nullptr;
    }
    // The old text is kept up to n bytes, and length() reports n until closeEdit sets the real
    // length.
    SharedStringBuffer* b = SharedStringBuffer::resizeUnique(block(), static_cast<uint32_t>(n + 1));
    if (!b) {
        reset();
        return nullptr;
    }
    b->data()[n] = '\0';
    data_ = b->data();
    return data_;
}

long SharedString::find(const char* text, size_t start) const {
    if (!text || start >= length()) return -1;
    const char* hit = std::strstr(data_ + start, text);
    return hit ? hit - data_ : -1;
}

int SharedString::ChangeCase(size_t n, bool upper) {
    if (empty()) return 0;
    // Copies that share the block must not change with this text, so it gets its own block before
    // the first write.
    SharedStringBuffer* b = SharedStringBuffer::makeUnique(block());
    if (!b) return fail();
    data_ = b->data();
    size_t end = std::min(n, length());
    for (size_t i = 0; i < end; ++i) {
        // toupper and tolower are undefined for negative values other than EOF, which a plain char
        // above 127 can be.
        unsigned char c = static_cast<unsigned char>(data_[i]);
        data_[i] = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
    }
    return 0;
}

int SharedString::lowerCase(size_t n) {
    return ChangeCase(n, false);
}

int SharedString::upperCase(size_t n) {
    return ChangeCase(n, true);
}

SharedString SharedString::splitFirstPathPart(SharedString* rest) const {
    const char* start = data_[0] == '/' ? data_ + 1 : data_;
    const char* slash = std::strchr(start, '/');
    SharedString first;
    if (!slash) {
        first.setBytes(start, std::strlen(start));
        if (rest) rest->reset();
        return first;
    }
    // "/data/app/x" gives "data" and leaves "app/x" in rest. The first part is copied before rest
    // is written, so rest may be this same text.
    first.setBytes(start, static_cast<size_t>(slash - start));
    if (rest) rest->setBytes(slash + 1, std::strlen(slash + 1));
    return first;
}

SharedString SharedString::pathExtension() const {
    const char* slash = std::strrchr(data_, '/');
    // Searching from the last slash ignores dots in folder names: "a.b/c" has no extension,
    // "a/b.tar.gz" has ".gz", and ".nomedia" is an extension as a whole.
    const char* dot = std::strrchr(slash ? slash : data_, '.');
    SharedString ext;
    if (dot) ext.setBytes(dot, std::strlen(dot));
    return ext;
}

SharedString SharedString::pathWithoutExtension() const {
    const char* slash = std::strrchr(data_, '/');
    const char* dot = std::strrchr(slash ? slash : data_, '.');
    if (!dot) return *this;
    SharedString stem;
    // The dot goes too: "a/b.tar.gz" leaves "a/b.tar". A text without a dot was returned above as
    // a shared copy.
    stem.setBytes(data_, static_cast<size_t>(dot - data_));
    return stem;
}

int SharedString::toForwardSlashes() {
    // Without a backslash the text keeps sharing its block, and no copy is made.
    if (!std::strchr(data_, '\\')) return 0;
    SharedStringBuffer* b = SharedStringBuffer::makeUnique(block());
    if (!b) return fail();
    data_ = b->data();
    std::replace(data_, data_ + length(), '\\', '/');
    return 0;
}
