#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Reference-counted 8-bit text of the per-app backup writer. Copies share one
// heap block; a holder makes the block its own before changing it. Every
// empty text holds the one shared empty block.
//
// Operations that can fail return 0, or -12 when memory runs out; after a
// failure the text is the empty text. Path operations use "/" only: names
// from the phone keep any "\" as an ordinary character.

// A 16-byte header followed by `size` bytes of NUL-terminated data.
struct SharedStringBuffer {
    std::atomic<int32_t> count;  // holders
    uint32_t size;               // data bytes, the terminating NUL included
    uint32_t reserved[2];

    char* data() { return reinterpret_cast<char*>(this) + sizeof(SharedStringBuffer); }
    static SharedStringBuffer* FromData(char* data) {
        return reinterpret_cast<SharedStringBuffer*>(data - sizeof(SharedStringBuffer));
    }

    // The shared empty block (count never drops to 0, never freed).
    static SharedStringBuffer* empty();

    // A new block of `size` data bytes held only by the caller; null when
    // memory runs out.
    static SharedStringBuffer* create(uint32_t size);
    static void retain(SharedStringBuffer* block);
    // Drops one reference; frees the block with the last one.
    static void drop(SharedStringBuffer* block);
    // A block of `size` bytes that only the caller holds, keeping the first
    // min(old, new) bytes; the caller's reference to `block` is consumed.
    // Null when memory runs out (the old reference is then still held).
    static SharedStringBuffer* resizeUnique(SharedStringBuffer* block, uint32_t size);
    // The block itself when its count is 1, else a full copy (the old
    // reference dropped); null when memory runs out.
    static SharedStringBuffer* makeUnique(SharedStringBuffer* block);
    // The block when its count is 1, else null.
    static SharedStringBuffer* uniqueOrNull(SharedStringBuffer* block);
    // A new block of `size` bytes, nothing copied, the old reference dropped.
    static SharedStringBuffer* replaceFresh(SharedStringBuffer* block, uint32_t size);
};
static_assert(sizeof(SharedStringBuffer) == 16);

class SharedString {
public:
    SharedString();
    SharedString(const SharedString& other);
    SharedString(SharedString&& other) noexcept;
    SharedString& operator=(const SharedString& other);
    SharedString& operator=(SharedString&& other) noexcept;
    ~SharedString();

    const char* c_str() const { return data_; }
    size_t length() const { return block()->size - 1; }
    bool empty() const { return length() == 0; }
    // Holders of this text's block (the shared empty block counts its own).
    int32_t HolderCount() const { return block()->count.load(); }
    bool SharesBlockWith(const SharedString& other) const { return data_ == other.data_; }

    int fromText(const char* text);
    int fromBytes(const char* bytes, size_t length);
    void assignShared(const SharedString& other);
    int setBytes(const char* bytes, size_t length);
    int appendBytes(const char* bytes, size_t length);
    // On the empty text this shares the other's block.
    int appendString(const SharedString& other);
    int setAppsPrefix();

    // Joins `part` with one "/"; a part that begins with "/", or an empty
    // text, replaces the text (one trailing "/" of the part dropped).
    int addPathPart(const char* part);
    // What follows the last "/"; the whole text (shared) when there is none.
    SharedString lastPathPart() const;
    // What precedes the last "/"; the empty text when there is none.
    SharedString parentPath() const;
    // Cuts or grows the text to `length` bytes and ends it with a NUL.
    int closeEdit(size_t length);
    // setBytes, then one trailing "/" dropped.
    int setPathText(const char* bytes, size_t length);

    int appendPrintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Room for `n` bytes held only by this text; null when memory runs out.
    // The caller writes them and ends with closeEdit.
    char* openForEdit(size_t n);
    // Position of the first occurrence at or after `start`; -1 when absent
    // or when `start` is not inside the text.
    long find(const char* text, size_t start = 0) const;
    int lowerCase(size_t n = SIZE_MAX);
    int upperCase(size_t n = SIZE_MAX);
    // The first path part (a leading "/" skipped); the rest after its "/"
    // goes to `rest` when given.
    SharedString splitFirstPathPart(SharedString* rest = nullptr) const;
    // From the last "." of the last path part to the end, or the empty text.
    SharedString pathExtension() const;
    // The text before that ".", or the whole text.
    SharedString pathWithoutExtension() const;
    int toForwardSlashes();

private:
    SharedStringBuffer* block() const { return SharedStringBuffer::FromData(data_); }
    void reset();                       // back to the empty text
    void Adopt(SharedStringBuffer* b);  // takes over one reference to `b`
    int fail();                         // reset and -12
    int ChangeCase(size_t n, bool upper);
    int formatted(bool append, const char* format, va_list args);

    char* data_;
};
