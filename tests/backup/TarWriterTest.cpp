/*
 * Checks the tar entries byte by byte and through an independent reader. Tests create small files
 * in a scratch folder, send them through a BackupStreamWriter into an OutputFile or a pipe, then
 * compare the raw bytes and the lines CheckTar prints. Pattern supplies the content, and Escaped
 * and Field bring expected and reported values into the same form. The entry code writes no
 * end-of-archive blocks, so tests that hand the archive to CheckTar append them first.
 */
#include "backup/TarWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/backup/BackupTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using backuptest::CheckTar;
using backuptest::LinesStartingWith;
using testsupport::ReadFile;
using testsupport::RunShell;
using testsupport::WriteFile;

SharedString Text(const std::string& text) {
    SharedString s;
    EXPECT_EQ(s.fromBytes(text.data(), text.size()), 0);
    return s;
}

std::string Pattern(size_t size) {
    std::string s(size, '\0');
    // 7 and 26 share no factor, so the letters repeat only after 26 bytes. 512 is not a multiple
    // of 26, so content shifted by one block does not compare equal.
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i * 7 % 26);
    return s;
}

std::string Escaped(const std::string& bytes) {
    std::string out;
    char hex[8];
    for (unsigned char c : bytes) {
        // Blanks are escaped too, because Field ends a value at the next blank. The unsigned loop
        // variable keeps a byte such as 0xE4 at two hex digits.
        if (c > 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// Value of `key=` in a checker line, up to the next blank.
std::string Field(const std::string& line, const std::string& key) {
    // The leading blank keeps a key from matching the tail of a longer one. The 2 added below
    // skips that blank and the '='.
    size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return "<none>";
    at += key.size() + 2;
    // For the last value on a line find gives npos, and the huge count that results makes substr
    // stop at the end of the line.
    return line.substr(at, line.find(' ', at) - at);
}

// Owns the descriptor of an archive being written. Members are initialised in declaration order,
// so fd has to stay above writer. Tests that read the archive back end this object's scope first.
struct OutputFile {
    explicit OutputFile(const std::string& path)
        : path(path),
          fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)),
          writer(fd) {}
    ~OutputFile() { close(fd); }
    std::string path;
    int fd;
    BackupStreamWriter writer;
};

TEST(TarStat, FoldersAndRegularFilesOnly) {
    testsupport::ScopedCurrentDir cwd;
    testsupport::LogCapture log;
    WriteFile("file", "abc");
    ASSERT_EQ(mkdir("folder", 0755), 0);
    ASSERT_EQ(symlink("file", "link"), 0);
    ASSERT_EQ(mkfifo("fifo", 0644), 0);

    TarFileStat st;
    ASSERT_EQ(statPath("folder", &st), 0);
    // 0x41B0 is the folder type 0x4000 plus 0660, although the folder was made with 0755:
    // permissions are fixed, not taken from the disk. The same holds for the file below, and for
    // its owner and time.
    EXPECT_EQ(st.mode, 0x41B0u);
    EXPECT_EQ(st.size, 0u);
    ASSERT_EQ(statPath("file", &st), 0);
    EXPECT_EQ(st.mode, 0x81B0u);
    EXPECT_EQ(st.size, 3u);
    EXPECT_EQ(st.uid, 2000u);
    EXPECT_EQ(st.gid, 2000u);
    EXPECT_EQ(st.mtime, 0x2BCACB62ALL);

    for (const char* other : {"link", "fifo"}) {
        // Cleared so that EINVAL can only come from this call. The link points to a regular file,
        // so a statPath that followed links would succeed here.
        errno = 0;
        EXPECT_EQ(statPath(other, &st), -1) << other;
        EXPECT_EQ(errno, EINVAL) << other;
        EXPECT_NE(log.Text().find(other), std::string::npos);
    }
    EXPECT_EQ(statPath("missing", &st), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(statPath(nullptr, &st), -1);
    std::string text = log.Text();
    EXPECT_NE(text.find("GetFileAttributes failed:2"), std::string::npos);
    EXPECT_NE(text.find("failed to stat64 filename == NULL || stat == NULL"), std::string::npos);

    // Neither a folder nor a FIFO is opened for an entry.
    OutputFile out("out.tar");
    EXPECT_EQ(writeTarEntry(Text("p"), &out.writer, Text("f"), Text(""), Text("folder")), EISDIR);
    // A plain open of a FIFO for reading waits for a writer, so an entry that skipped the type
    // check could hang this test instead of failing it.
    EXPECT_EQ(writeTarEntry(Text("p"), &out.writer, Text("f"), Text(""), Text("fifo")), EINVAL);
    // Both failures come before the first header byte, so the archive is left as it was.
    EXPECT_EQ(out.writer.count(), 0u);
    text = log.Text();
    EXPECT_NE(text.find("Error 21 (Is a directory) from open(folder)"), std::string::npos);
    EXPECT_NE(text.find("Error 22 (Invalid argument) from lstat64(fifo)"), std::string::npos);
}

TEST(TarStat, SizesBeyond32BitsAndTheOctalLimit) {
    testsupport::ScopedCurrentDir cwd;
    testsupport::LogCapture log;
    WriteFile("big", "");
    // truncate makes a sparse file, so the 5 GiB take almost no disk space.
    ASSERT_EQ(truncate("big", 5LL << 30), 0);
    TarFileStat st;
    ASSERT_EQ(statPath("big", &st), 0);
    EXPECT_EQ(st.size, 5368709120u);

    // Read only the header off a pipe, then close it: the writer stops.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    BackupStreamWriter writer(fds[1]);
    // The entry needs its own thread: 5 GiB do not fit in the pipe, so the writer blocks until
    // this thread reads or closes the other end.
    std::thread entry([&] { writeTarEntry(Text("p"), &writer, Text("f"), Text(""), Text("big")); });
    char header[512];
    size_t got = 0;
    while (got < sizeof header) {
        ssize_t n = read(fds[0], header + got, sizeof header - got);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    // Closing the read end has to come before join, because it turns the blocked write into EPIPE.
    // The write end stays open until the thread has finished with it.
    close(fds[0]);
    entry.join();
    close(fds[1]);
    // The size field is 12 bytes at offset 124: eleven octal digits and a NUL. 5 * 2^30 is 5 *
    // 8^10, a 5 followed by ten zeros.
    EXPECT_EQ(std::string(header + 124, 12), std::string("50000000000\0", 12));
    EXPECT_EQ(writer.status(), EPIPE);

    // Eleven octal digits end just below 8 GiB. 9 GiB is 110000000000 in octal, twelve digits, so
    // the entry is refused before anything is written.
    ASSERT_EQ(truncate("big", 9LL << 30), 0);
    OutputFile out("out.tar");
    EXPECT_EQ(writeTarEntry(Text("p"), &out.writer, Text("f"), Text(""), Text("big")), EFBIG);
    EXPECT_EQ(out.writer.count(), 0u);
    EXPECT_NE(log.Text().find("file too large for tar entry: big"), std::string::npos);
}

// One archive entry and the header expected for it. An empty domain means the file is passed
// without a root folder and the domain part drops out of the archive path.
struct HeaderCase {
    const char* what;
    std::string package;
    std::string domain;
    std::string relative;  // below the root folder "root"
    size_t size;
    bool pax;
    std::string name;    // expected name field
    std::string prefix;  // expected prefix field
};

TEST(TarHeader, FieldsNamesAndPaxRecordsReadByTarfile) {
    testsupport::ScopedCurrentDir cwd;
    // The lengths sit around the 155-byte prefix field. "apps/" + 140 + "/db" is 148 and needs no
    // pax header; with 147 it is exactly 155, which fills the field and does. A relative path of
    // 100 fills the name field in the same way.
    const std::string pkg140 = "com." + std::string(136, 'q');
    const std::string pkg147 = "com." + std::string(143, 'q');
    const std::string pkg100 = "com." + std::string(96, 'p');
    const std::string rel100 = "d/" + std::string(98, 'a');
    const std::string high(150, '\xff');
    const std::vector<HeaderCase> cases = {
        {"manifest", "com.example", "", "_manifest", 40, false, "apps/com.example/_manifest", ""},
        {"plain", "com.example", "f", "img/a.png", 513, false, "apps/com.example/f/img/a.png", ""},
        {"empty file", "com.example", "sp", "p.xml", 0, false, "apps/com.example/sp/p.xml", ""},
        {"100-character path", "com.example", "f", rel100, 1234, true, rel100, "apps/com.example/f"},
        {"120-character name", pkg100, "f", "img/a.png", 7, false, "img/a.png", "apps/" + pkg100 + "/f"},
        {"byte 0xE4", "com.example", "f", "\xe4.txt", 3, true, "apps/com.example/f/\xe4.txt", ""},
        {"package of 140", pkg140, "db", "x.db", 3, false, "x.db", "apps/" + pkg140 + "/db"},
        {"package of 147", pkg147, "db", "x.db", 3, true, "x.db", "apps/" + pkg147 + "/db"},
        {"high bytes everywhere", high, "db", std::string(100, '\xff'), 3, true,
         std::string(100, '\xff'), ("apps/" + high + "/db").substr(0, 155)},
    };
    int index = 0;
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string root = c.domain.empty() ? "" : "root" + std::to_string(index);
        std::string file = root.empty() ? c.relative : root + "/" + c.relative;
        WriteFile(file, Pattern(c.size));
        std::string archive = "case" + std::to_string(index++) + ".tar";
        {
            OutputFile out(archive);
            ASSERT_EQ(
                writeTarEntry(Text(c.package), &out.writer, Text(c.domain), Text(root), Text(file)), 0);
            // Two zero blocks of 512 bytes mark the end of a tar archive.
            char zeros[1024] = {};
            out.writer.write(zeros, sizeof zeros);
            ASSERT_EQ(out.writer.status(), 0);
        }
        std::string prefixText = "apps/" + c.package + (c.domain.empty() ? "" : "/" + c.domain);
        std::string fullName = prefixText + "/" + c.relative;
        std::string data = ReadFile(archive);
        size_t contentBlocks = (c.size + 511) / 512;
        // A pax header costs 1024 bytes, one block for its header and one for its records. For
        // 1234 bytes of content that is 1024 + 512 + 3 * 512 + 1024 = 4096.
        EXPECT_EQ(data.size(), (c.pax ? 1024u : 0u) + 512 + contentBlocks * 512 + 1024);
        // Counted back from the end, so the position is right with or without a pax header.
        EXPECT_EQ(data.substr(data.size() - 1024 - contentBlocks * 512, c.size), Pattern(c.size));

        std::vector<std::string> lines = CheckTar(archive);
        std::vector<std::string> headers = LinesStartingWith(lines, "header ");
        ASSERT_EQ(headers.size(), c.pax ? 2u : 1u);
        for (const std::string& h : headers) EXPECT_EQ(Field(h, "checksum"), "ok") << h;
        // The pax header precedes the entry it describes, so the file's own header is the last
        // one.
        const std::string& main = headers.back();
        EXPECT_EQ(Field(main, "type"), "0");
        EXPECT_EQ(Field(main, "name"), Escaped(c.name));
        // A name of exactly 100 bytes fills the field and leaves no room for a NUL.
        EXPECT_EQ(Field(main, "name_nul"), c.name.size() < 100 ? "1" : "0");
        EXPECT_EQ(Field(main, "prefix"), Escaped(c.prefix));
        EXPECT_EQ(Field(main, "size"), std::to_string(c.size));
        EXPECT_EQ(Field(main, "mode"), "000660\\x20\\x00");
        EXPECT_EQ(Field(main, "uid"), "03720\\x00\\x00\\x00");
        EXPECT_EQ(Field(main, "gid"), "03720\\x00\\x00\\x00");
        // The fixed time 0x2BCACB62A is 127453133052 in octal. The field takes eleven digits, and
        // the expected text is the last eleven.
        EXPECT_EQ(Field(main, "mtime"), "27453133052\\x00");
        EXPECT_EQ(Field(main, "magic"), "ustar\\x00");
        EXPECT_EQ(Field(main, "version"), "00");
        if (c.pax) {
            const std::string& pax = headers.front();
            EXPECT_EQ(Field(pax, "type"), "x");
            EXPECT_EQ(Field(pax, "name"), Escaped(("PaxHeader/" + fullName).substr(0, 100)));
            EXPECT_EQ(Field(pax, "prefix"), Escaped(prefixText.substr(0, 155)));
            std::vector<std::string> records = LinesStartingWith(lines, "record ");
            ASSERT_EQ(records.size(), 2u);
            EXPECT_NE(records[0].find(Escaped(" size=" + std::to_string(c.size) + "\n")),
                      std::string::npos);
            if (c.size == 1234) {
                EXPECT_EQ(records[0], "record " + Escaped("13 size=1234\n"));
            }
            EXPECT_NE(records[1].find(Escaped(" path=" + fullName + "\n")), std::string::npos);
        }
        std::vector<std::string> members = LinesStartingWith(lines, "member ");
        ASSERT_EQ(members.size(), 1u);
        std::string sha1 = RunShell("sha1sum '" + file + "' | cut -c1-40");
        // Drops the line feed that cut prints after the 40 digits.
        sha1.pop_back();
        EXPECT_EQ(members[0], "member " + Escaped(fullName) + " " + std::to_string(c.size) + " " + sha1);
    }
}

TEST(TarHeader, ChecksumAndPaxRecordLengths) {
    struct Record {
        const char* key;
        std::string value;
        const char* text;
    };
    char out[256];
    // The leading number counts its own digits. "k" with five characters has 9 other bytes; one
    // digit would make 10, which needs two, so the record is 11 long. With 94 characters it jumps
    // from 98 to 101 in the same way.
    for (const Record& r : {Record{"size", "1234", "13 size=1234\n"}, Record{"a", "", "5 a=\n"},
                            Record{"k", "vvvv", "9 k=vvvv\n"}, Record{"k", "vvvvv", "11 k=vvvvv\n"},
                            Record{"k", std::string(94, 'v'), nullptr}}) {
        int n = formatPaxRecord(r.key, r.value.c_str(), out);
        EXPECT_EQ(n, static_cast<int>(strlen(out)));
        if (r.text) {
            EXPECT_STREQ(out, r.text);
        }
    }
    // Whatever the digit count, the leading number is the record's length.
    for (size_t length : {5u, 94u, 95u, 96u, 993u, 994u, 995u, 9991u, 9992u, 99990u}) {
        std::string value(length, 'v');
        std::vector<char> record(length + 32);
        int n = formatPaxRecord("path", value.c_str(), record.data());
        EXPECT_EQ(n, atoi(record.data())) << length;
        EXPECT_EQ(n, static_cast<int>(strlen(record.data())));
    }

    unsigned char header[512] = {};
    header[0] = 1;
    header[511] = 2;
    computeTarChecksum(header);
    // The checksum field itself counts as eight blanks: 8 * 32 + 1 + 2 = 259, which is 403 in
    // octal. The marks in the first and last byte show that the whole block is summed.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header) + 148, 8), std::string("000403\0 ", 8));
}

// Writes `data` into a pipe in pieces of `piece` bytes, a moment apart.
std::thread SlowFeeder(int fd, std::string data, size_t piece) {
    // The captures are copies, so the thread does not depend on the caller's string. It also
    // closes the write end, which gives the reader its end of file; the caller has to join it.
    return std::thread([fd, data, piece] {
        for (size_t at = 0; at < data.size(); at += piece) {
            size_t n = std::min(piece, data.size() - at);
            if (write(fd, data.data() + at, n) != static_cast<ssize_t>(n)) break;
            usleep(200);
        }
        close(fd);
    });
}

TEST(TarContent, ShortReadsAddNoZerosInside) {
    testsupport::ScopedCurrentDir cwd;
    const std::string content = Pattern(70000);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread feeder = SlowFeeder(fds[1], content, 100);
    std::vector<char> buffer(kTarTransferBuffer);
    {
        OutputFile out("out");
        EXPECT_EQ(CopyTarContent(fds[0], "pipe", content.size(), &out.writer, buffer.data()), 0);
    }
    feeder.join();
    close(fds[0]);
    std::string written = ReadFile("out");
    // 70000 bytes need 137 blocks, 70144 bytes. Reads of about 100 bytes must not be padded one by
    // one, so the 144 zeros may stand only at the end.
    ASSERT_EQ(written.size(), 70144u);
    EXPECT_EQ(written.substr(0, content.size()), content);
    EXPECT_EQ(written.substr(content.size()), std::string(144, '\0'));
}

TEST(TarContent, AnEarlyEndKeepsTheArchiveAligned) {
    testsupport::ScopedCurrentDir cwd;
    testsupport::LogCapture log;
    WriteFile("root/short", Pattern(600));
    WriteFile("root/next", Pattern(700));
    // A ustar header announcing 2000 bytes for a file that holds 600.
    std::string header =
        RunShell(std::string(QUILLET_PYTHON) +
                 " -c \"import sys,tarfile; t=tarfile.TarInfo('apps/p/f/short'); t.size=2000; "
                 "sys.stdout.buffer.write(t.tobuf(tarfile.USTAR_FORMAT))\"");
    ASSERT_EQ(header.size(), 512u);
    std::vector<char> buffer(kTarTransferBuffer);
    {
        OutputFile out("out.tar");
        out.writer.write(header.data(), header.size());
        int fd = open("root/short", O_RDONLY | O_CLOEXEC);
        // 5 is EIO. The 1400 missing bytes are made up, and 2000 is rounded up to four blocks, so
        // the next header still starts on a block boundary.
        EXPECT_EQ(CopyTarContent(fd, "root/short", 2000, &out.writer, buffer.data()), 5);
        close(fd);
        EXPECT_EQ(out.writer.count(), 512u + 2048u);
        EXPECT_EQ(writeTarEntry(Text("p"), &out.writer, Text("f"), Text("root"), Text("root/next")), 0);
        char zeros[1024] = {};
        out.writer.write(zeros, sizeof zeros);
    }
    EXPECT_NE(log.Text().find("EOF but expect 1400 more bytes in [root/short]"), std::string::npos);
    std::string sha1 = RunShell("sha1sum root/next | cut -c1-40");
    sha1.pop_back();
    std::vector<std::string> members = LinesStartingWith(CheckTar("out.tar"), "member ");
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[1], "member apps/p/f/next 700 " + sha1);
}

// Archives root/data under a file-size limit; exits with the writer's status.
void WriteUnderSizeLimit(rlim_t bytes) {
    // By default SIGXFSZ ends the process at the limit. Ignored, it lets write fail with EFBIG
    // instead.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    OutputFile out("out.tar");
    writeTarEntry(Text("p"), &out.writer, Text("f"), Text("root"), Text("root/data"));
    // Runs in the child process of the death test, so the lowered limit does not reach other
    // tests. _exit hands the status over without running destructors.
    _exit(out.writer.status());
}

TEST(TarWriterDeathTest, AShortWriteAtTheFileSizeLimitIsSeen) {
    testsupport::ScopedCurrentDir cwd;
    WriteFile("root/data", Pattern(40000));
    // Header 512 + one 32768 chunk + the last 7680: the limit cuts the last write.
    EXPECT_EXIT(WriteUnderSizeLimit(40000), testing::ExitedWithCode(EFBIG), "");
}

}  // namespace
