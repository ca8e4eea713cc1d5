"""Describes a tar stream block by block, then as Python's tarfile reads it.

usage: tar_check.py FILE [SKIP]   (SKIP: bytes before the tar stream)

Output lines (text bytes outside printable ASCII, blanks included, as \\xNN):
  header OFFSET type=T name=N name_nul=0|1 prefix=P size=S mode=M uid=U gid=G
         mtime=T magic=M version=V checksum=ok|bad
  record TEXT               one per pax record of an 'x' header
  member NAME SIZE SHA1     one per member tarfile lists
  tarfile-error TEXT        when tarfile stops with an error
  zero-blocks N             zero blocks after the last entry
"""
import hashlib
import io
import sys
import tarfile


def esc(data):
    out = []
    for b in data:
        if 0x20 < b < 0x7F and b != 0x5C:
            out.append(chr(b))
        else:
            out.append("\\x%02x" % b)
    return "".join(out)


def field(block, offset, width):
    raw = block[offset:offset + width]
    return raw.split(b"\0", 1)[0]


def octal(raw):
    text = raw.split(b"\0", 1)[0].strip()
    return int(text, 8) if text else 0


def describe(stream):
    pos = 0
    while pos + 512 <= len(stream):
        block = stream[pos:pos + 512]
        if block == b"\0" * 512:
            break
        stored = octal(block[148:156])
        computed = sum(block[:148]) + 8 * 32 + sum(block[156:])
        size = octal(block[124:136])
        name_raw = block[0:100]
        print("header %d type=%s name=%s name_nul=%d prefix=%s size=%d mode=%s uid=%s gid=%s mtime=%s "
              "magic=%s version=%s checksum=%s" % (
                  pos, esc(block[156:157]), esc(field(block, 0, 100)), int(b"\0" in name_raw),
                  esc(field(block, 345, 155)), size, esc(block[100:108]), esc(block[108:116]),
                  esc(block[116:124]), esc(block[136:148]), esc(block[257:263]), esc(block[263:265]),
                  "ok" if stored == computed else "bad"))
        data = stream[pos + 512:pos + 512 + size]
        if block[156:157] == b"x":
            rest = data
            while rest:
                length = int(rest.split(b" ", 1)[0])
                print("record %s" % esc(rest[:length]))
                rest = rest[length:]
        pos += 512 + (size + 511) // 512 * 512
    zeros = 0
    while pos + 512 <= len(stream) and stream[pos:pos + 512] == b"\0" * 512:
        zeros += 1
        pos += 512
    try:
        with tarfile.open(fileobj=io.BytesIO(stream), mode="r:") as tar:
            for member in tar:
                content = tar.extractfile(member).read() if member.isfile() else b""
                name = member.name.encode("utf-8", "surrogateescape")
                print("member %s %d %s" % (esc(name), member.size, hashlib.sha1(content).hexdigest()))
    except tarfile.TarError as error:
        print("tarfile-error %s" % error)
    print("zero-blocks %d" % zeros)


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    skip = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    describe(data[skip:])


if __name__ == "__main__":
    main()
