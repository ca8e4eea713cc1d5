/*
 * Writes regular files as ustar entries into a backup stream. writeTarEntry derives the entry
 * name, checks and opens the source, builds the headers in a transfer buffer and then lets
 * CopyTarContent reuse that buffer for the data. Source errors come back as return values, while
 * output errors collect in the BackupStreamWriter, whose status stops further writes. Everything
 * goes out in multiples of 512 bytes, because a reader finds the next header by block position.
 */
#include "backup/TarWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "Foundation/Log.h"
#include "platform/FdIo.h"
#include "platform/UniqueFd.h"

namespace {

// Header field offsets and widths.
constexpr size_t kName = 0, kNameWidth = 100;
constexpr size_t kMode = 100, kUid = 108, kGid = 116;
constexpr size_t kSize = 124, kSizeWidth = 12;
constexpr size_t kMtime = 136;
constexpr size_t kChecksum = 148;
constexpr size_t kType = 156;
constexpr size_t kMagic = 257, kVersion = 263;
constexpr size_t kPrefix = 345, kPrefixWidth = 155;

constexpr uint32_t kOwner = 2000;
// Wider than the header's time field; FillMainHeader stores only the low 32 bits, which fit into
// 11 octal digits.
constexpr int64_t kFixedMtime = (int64_t{2} << 32) | 0xBCACB62A;

uint64_t RoundUpToBlock(uint64_t n) {
    // 0 stays 0, 512 stays 512 and 513 becomes 1024, so an empty file gets no content block.
    return (n + kTarBlock - 1) / kTarBlock * kTarBlock;
}

// `value` in octal, zero-padded to `digits`, followed by a NUL.
void PutOctal(unsigned char* field, size_t digits, uint64_t value) {
    // Uses digits + 1 bytes of the field. Bits that do not fit into the digits are dropped, so
    // callers mask or limit the value first.
    field[digits] = '\0';
    for (size_t i = digits; i-- > 0; value >>= 3)
        field[i] = static_cast<unsigned char>('0' + (value & 7));
}

// Copies at most `width` bytes of `text`; the field's rest stays as it is.
void PutText(unsigned char* field, size_t width, const std::string& text) {
    // Adds no NUL: a text as long as the field fills it completely, and a shorter one relies on
    // the field having been zeroed.
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

}  // namespace

const char* ErrnoText(int error) {
    const char* text = strerrordesc_np(error);
    return text ? text : "Unknown error";
}

// ---- BackupStreamWriter ----

int WriteAll(int fd, const void* buffer, size_t length) {
    return platform::WriteFully(fd, buffer, length) ? 0 : errno;
}

void BackupStreamWriter::write(const void* buffer, size_t length) {
    if (status_ != 0) return;
    status_ = WriteAll(fd_, buffer, length);
    // Only complete writes count; bytes that went out before a failure are not included.
    if (status_ == 0) count_ += length;
}

// ---- statPath ----

int statPath(const char* path, TarFileStat* out) {
    if (!path || !out) {
        LogPrint(LOG_ERROR, "failed to stat64 filename == NULL || stat == NULL");
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    if (lstat(path, &st) != 0) {
        // Saved before logging, since the log call may change errno and callers read it after the
        // return.
        int error = errno;
        LogPrint(LOG_ERROR, "GetFileAttributes failed:%d", error);
        errno = error;
        return -1;
    }
    TarFileStat result;
    if (S_ISDIR(st.st_mode)) {
        result.mode = 0x4000;
    } else if (S_ISREG(st.st_mode)) {
        result.mode = 0x8000;
        result.size = static_cast<uint64_t>(st.st_size);
    } else {
        LogPrint(LOG_ERROR, "not a folder or a regular file: %s", path);
        errno = EINVAL;
        return -1;
    }
    result.mode |= 0660;
    result.uid = kOwner;
    result.gid = kOwner;
    // With constant owner, permissions and time, an entry's header depends only on its name and
    // size.
    result.mtime = kFixedMtime;
    *out = result;
    return 0;
}

// ---- header pieces ----

void computeTarChecksum(unsigned char* header) {
    // The sum is defined with the checksum field itself read as eight spaces. The digits and a NUL
    // then cover seven of them and the last space stays. Every other field must be final by now.
    // The largest possible sum, 512 * 255 = 130560, fits into six octal digits.
    std::memset(header + kChecksum, ' ', 8);
    // A plain sum: names of high bytes can take it past 16 bits.
    uint32_t sum = 0;
    for (size_t i = 0; i < kTarBlock; ++i) sum += header[i];
    PutOctal(header + kChecksum, 6, sum);
}

int formatPaxRecord(const char* key, const char* value, char* out) {
    // The length counts its own digits.
    size_t body = std::strlen(key) + std::strlen(value) + 3;  // " ", "=", "\n"
    size_t length = body + 1;
    // Adds one for each further digit, including a digit that the count itself causes. A body of
    // 98 starts at 99, becomes 100 at limit 10 and 101 at limit 100: three digits plus 98.
    for (size_t limit = 10; length >= limit; limit *= 10) ++length;
    int n = std::sprintf(out, "%zu %s=%s\n", length, key, value);
    return n;
}

namespace {

void AppendPaxRecord(std::string& records, const char* key, const std::string& value) {
    // The 32 spare bytes hold the length digits, the three separators and the NUL that sprintf
    // appends.
    std::string record(std::strlen(key) + value.size() + 32, '\0');
    int n = formatPaxRecord(key, value.c_str(), record.data());
    records.append(record.data(), static_cast<size_t>(n));
}

void FillMainHeader(unsigned char* header, const TarFileStat& st) {
    std::memset(header, 0, kTarBlock);
    PutOctal(header + kMode, 6, st.mode & 07777);
    // Replaces the NUL just written, so mode 0660 reads "000660", a space and the zero left by
    // memset.
    header[kMode + 6] = ' ';
    header[kUid] = '0';
    // Four digits after the fixed '0' hold at most 07777; owner 2000 becomes "03720".
    PutOctal(header + kUid + 1, 4, st.uid & 07777);
    header[kGid] = '0';
    PutOctal(header + kGid + 1, 4, st.gid & 07777);
    PutOctal(header + kSize, 11, st.size);
    PutOctal(header + kMtime, 11, static_cast<uint64_t>(st.mtime) & 0xFFFFFFFFu);
    header[kType] = '0';
    std::memcpy(header + kMagic, "ustar", 6);
    std::memcpy(header + kVersion, "00", 2);
}

bool HasHighByte(const SharedString& text) {
    const char* p = text.c_str();
    return std::any_of(p, p + text.length(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

// The caller has already written `size` into the header, so exactly that many bytes plus padding
// must follow, whatever the file does meanwhile. Bytes beyond `size` are not read, and size 0
// writes nothing.
int CopyTarContent(int fd, const char* path, uint64_t size, BackupStreamWriter* writer, char* buffer) {
    const uint64_t total = RoundUpToBlock(size);
    uint64_t remaining = size;
    uint64_t written = 0;
    int result = 0;
    while (remaining > 0 && result == 0 && writer->status() == 0) {
        // The buffer holds 64 whole blocks, so only the last piece can need padding.
        size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, kTarTransferBuffer));
        ssize_t n = platform::ReadFully(fd, buffer, want);
        size_t got = n > 0 ? static_cast<size_t>(n) : 0;
        if (n < 0) {
            result = errno;
            LogPrint(LOG_ERROR, "Unable to read file [%s], err=%d (%s)", path, result,
                     ErrnoText(result));
        } else if (got < want) {
            LogPrint(LOG_ERROR, "EOF but expect %lld more bytes in [%s]",
                     static_cast<long long>(remaining - got), path);
            result = 5;
        }
        remaining -= got;
        size_t chunk = got;
        if (remaining == 0 || result != 0) {
            // Last piece: zeros up to the block end, or up to the buffer's
            // end when the file fell short of the announced size.
            size_t end = static_cast<size_t>(std::min<uint64_t>(total - written, kTarTransferBuffer));
            std::memset(buffer + got, 0, end - got);
            chunk = end;
        }
        writer->write(buffer, chunk);
        written += chunk;
    }
    // Reached with blocks left after a short or failed read. With size 100000 and a file ending at
    // 1000, the loop wrote 32768 bytes and 67584 zeros follow here.
    if (written < total && writer->status() == 0) {
        std::memset(buffer, 0, kTarTransferBuffer);
        while (written < total && writer->status() == 0) {
            size_t chunk = static_cast<size_t>(std::min<uint64_t>(total - written, kTarTransferBuffer));
            writer->write(buffer, chunk);
            written += chunk;
        }
    }
    return result;
}

namespace {

// Checks that `path` is a regular file the tar format can hold, and opens it.
// Returns 0, or the errno-style code already logged.
int OpenTarSource(const char* path, TarFileStat* st, platform::UniqueFd* file) {
    if (statPath(path, st) != 0) {
        int error = errno;
        LogPrint(LOG_ERROR, "Error %d (%s) from lstat64(%s)", error, ErrnoText(error), path);
        return error;
    }
    if ((st->mode & 0x8000) == 0) {
        LogPrint(LOG_ERROR, "Error %d (%s) from open(%s)", EISDIR, ErrnoText(EISDIR), path);
        return EISDIR;
    }
    // A larger size would lose its top bits in the octal field.
    if (st->size > kTarMaxSize) {
        LogPrint(LOG_ERROR, "file too large for tar entry: %s", path);
        return EFBIG;
    }
    // O_NOFOLLOW makes the open fail if the path has become a symbolic link since lstat looked at
    // it.
    file->reset(::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!*file) {
        int error = errno;
        LogPrint(LOG_ERROR, "Error %d (%s) from open(%s)", error, ErrnoText(error), path);
        return error;
    }
    return 0;
}

// "apps/<package>/<domain>", either part left out when empty.
std::string TarPrefix(const SharedString& packageName, const SharedString& domain) {
    std::string prefix;
    if (!packageName.empty()) {
        prefix = "apps/";
        prefix += packageName.c_str();
    }
    if (!domain.empty()) {
        prefix += '/';
        prefix += domain.c_str();
    }
    return prefix;
}

// Writes the pax extended header that carries the full size and path, built
// from the main header (before its checksum) into the block at `paxHeader`.
void WritePaxHeader(const unsigned char* header, unsigned char* paxHeader, const std::string& fullName,
                    const std::string& prefix, uint64_t size, BackupStreamWriter* writer) {
    std::string records;
    AppendPaxRecord(records, "size", std::to_string(size));
    AppendPaxRecord(records, "path", fullName);
    std::memcpy(paxHeader, header, kTarBlock);
    // Name, prefix, type and size are replaced; mode, owner, time and magic carry over from the
    // main header.
    std::memset(paxHeader + kName, 0, kNameWidth);
    PutText(paxHeader + kName, kNameWidth, "PaxHeader/" + fullName);
    std::memset(paxHeader + kPrefix, 0, kPrefixWidth);
    PutText(paxHeader + kPrefix, kPrefixWidth, prefix);
    paxHeader[kType] = 'x';
    std::memset(paxHeader + kSize, 0, kSizeWidth);
    // Counts the records without padding, so this has to precede the resize below.
    PutOctal(paxHeader + kSize, 11, records.size());
    computeTarChecksum(paxHeader);
    writer->write(paxHeader, kTarBlock);
    records.resize(RoundUpToBlock(records.size()), '\0');
    writer->write(records.data(), records.size());
}

}  // namespace

int writeTarEntry(const SharedString& packageName, BackupStreamWriter* writer,
                  const SharedString& domain, const SharedString& rootPath,
                  const SharedString& filePath) {
    const char* path = filePath.c_str();
    size_t rootLength = rootPath.length();
    if (std::strncmp(path, rootPath.c_str(), rootLength) != 0) {
        LogPrint(LOG_ERROR, "%s does not lie below %s", path, rootPath.c_str());
        return EINVAL;
    }
    const char* rel = path + rootLength;
    // Root "/data/x" and file "/data/x/f" give "f"; a root that already ends in a slash has none
    // left to skip.
    if (rootLength > 0 && *rel == '/') ++rel;
    // The root itself has no name inside the archive, so it succeeds without an entry.
    if (*rel == '\0') return 0;
    const std::string relative(rel);

    // The 6 stands for "apps/" and the slash before the domain, so the first test is on the prefix
    // length. Names at or above a field's width, or with non-ASCII bytes, go into a pax record.
    bool needPax = packageName.length() + domain.length() + 6 >= kPrefixWidth ||
                   relative.size() >= kNameWidth || HasHighByte(filePath);

    TarFileStat st;
    platform::UniqueFd file;
    // Runs before any output, so an unusable source leaves the stream without a partial entry.
    if (int error = OpenTarSource(path, &st, &file); error != 0) return error;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kTarTransferBuffer]);
    if (!buffer) {
        LogPrint(LOG_ERROR, "Out of mem allocating transfer buffer");
        return 12;
    }
    // Both headers live in the first two blocks of the transfer buffer and must be written before
    // CopyTarContent overwrites them.
    auto* header = reinterpret_cast<unsigned char*>(buffer.get());
    FillMainHeader(header, st);

    std::string prefix = TarPrefix(packageName, domain);
    std::string fullName = prefix.empty() ? relative : prefix + "/" + relative;
    // A name of up to 100 bytes stays whole and the prefix field empty. Otherwise it is split, and
    // parts cut off by the field widths survive in the pax path.
    if (fullName.size() <= kNameWidth) {
        PutText(header + kName, kNameWidth, fullName);
    } else {
        PutText(header + kName, kNameWidth, relative);
        PutText(header + kPrefix, kPrefixWidth, prefix);
    }
    // Must come directly before the main header, since a pax header of type 'x' applies to the
    // entry after it.
    if (needPax) WritePaxHeader(header, header + kTarBlock, fullName, prefix, st.size, writer);

    computeTarChecksum(header);
    writer->write(header, kTarBlock);
    return CopyTarContent(file.get(), path, st.size, writer, buffer.get());
}
