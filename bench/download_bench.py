#!/usr/bin/python3
"""Times the segmented downloader (dlfetch) against aria2c and one curl.

    bench/download_bench.py [--build DIR] [--rate 10m] [--seed N]

Serves a 1 GiB file from nginx on 127.0.0.1 with a per-connection rate
limit, downloads it with dlfetch, with aria2c (8 connections, 10 MiB pieces,
the same preallocation) and with a single curl, one after another, and prints
each speed and the ratios ours/aria2c (goal >= 0.95) and ours/curl (goal >= 6).
Then it kills dlfetch at a random moment, runs it again to the end and
compares the bytes fetched twice with the ranges that were open at the kill.
Exits 0 when every goal is met, 1 when one is missed, 2 when something it
needs is missing.
"""

import argparse
import hashlib
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from array import array

MiB = 1 << 20
FILE_SIZE = 1 << 30
NGINX = "/usr/sbin/nginx"
ARIA2C = "/usr/bin/aria2c"
CURL = "/usr/bin/curl"
NEEDED_FREE = 3 << 30


def write_offset_file(path, size):
    """Each 8-byte word holds its own offset, so misplaced bytes change the MD5."""
    block = 1 << 20
    with open(path, "wb") as f:
        for offset in range(0, size, block):
            data = array("Q", range(offset, offset + block, 8)).tobytes()
            f.write(data[: size - offset])


def md5_of(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        while True:
            data = f.read(8 * MiB)
            if not data:
                return digest.hexdigest()
            digest.update(data)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


class Mirror:
    """nginx as the invoking user, everything under `prefix`."""

    def __init__(self, prefix, files, rate):
        self.prefix = prefix
        os.makedirs(os.path.join(prefix, "t"), exist_ok=True)
        for _ in range(5):
            self.port = free_port()
            self._write_config(files, rate)
            self.process = subprocess.Popen(
                [NGINX, "-p", prefix, "-c", prefix + "/nginx.conf", "-e", prefix + "/error.log"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.time() + 10
            while time.time() < deadline and self.process.poll() is None:
                if accepts(self.port):
                    return
                time.sleep(0.02)
            self.stop()
            with open(prefix + "/error.log", errors="replace") as f:
                log = f.read()
            if "Address already in use" not in log:
                raise RuntimeError("nginx did not start:\n" + log)
        raise RuntimeError("nginx found no free port")

    def _write_config(self, files, rate):
        p = self.prefix
        text = (
            "daemon off; master_process off; pid %(p)s/nginx.pid; error_log %(p)s/error.log;\n"
            "events {}\n"
            "http {\n"
            "  log_format r '$msec $request_time $request_method $uri \"$http_range\" $status "
            "$body_bytes_sent';\n"
            "  access_log %(p)s/access.log r;\n"
            "  client_body_temp_path %(p)s/t/body; proxy_temp_path %(p)s/t/proxy; "
            "fastcgi_temp_path %(p)s/t/fcgi;\n"
            "  uwsgi_temp_path %(p)s/t/uwsgi; scgi_temp_path %(p)s/t/scgi;\n"
            "  default_type application/octet-stream; sendfile on;\n"
            "  server { listen 127.0.0.1:%(port)d; root %(files)s; limit_rate %(rate)s; }\n"
            "}\n" % {"p": p, "port": self.port, "files": files, "rate": rate})
        with open(p + "/nginx.conf", "w") as f:
            f.write(text)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def requests(self):
        """(start, end, method, range, status, bytes) of every logged request."""
        out = []
        try:
            with open(self.prefix + "/access.log") as f:
                lines = f.read().splitlines()
        except OSError:
            return out
        for line in lines:
            head, _, rest = line.partition('"')
            rng, _, tail = rest.partition('"')
            end, took, method, _uri = head.split()
            status, sent = tail.split()
            out.append((float(end) - float(took), float(end), method, rng, int(status), int(sent)))
        return out

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def range_length(header):
    if not header.startswith("bytes="):
        return 0
    first, _, last = header[6:].partition("-")
    return int(last) - int(first) + 1


def timed(argv, cwd):
    begin = time.monotonic()
    code = subprocess.call(argv, cwd=cwd, stdout=subprocess.DEVNULL)
    return code, time.monotonic() - begin


def main():
    sys.stdout.reconfigure(line_buffering=True)
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(here), "build"))
    parser.add_argument("--rate", default="10m", help="nginx limit_rate per connection")
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()

    dlfetch = os.path.join(args.build, "tests", "dlfetch")
    missing = [p for p in (NGINX, ARIA2C, CURL) if not os.access(p, os.X_OK)]
    if not os.access(dlfetch, os.X_OK):
        missing.append(dlfetch + " (build the tests first)")
    os.makedirs(args.build, exist_ok=True)
    st = os.statvfs(args.build)
    if st.f_bavail * st.f_frsize < NEEDED_FREE:
        missing.append("3 GiB free below " + args.build)
    if missing:
        print("download bench needs: " + ", ".join(missing))
        return 2

    work = tempfile.mkdtemp(prefix="download-bench.", dir=args.build)
    mirror = None
    try:
        files = os.path.join(work, "files")
        out = os.path.join(work, "out")
        tools = os.path.join(work, "tools")
        for d in (files, out, tools):
            os.makedirs(d)
        shutil.copy2(CURL, os.path.join(tools, "orvane_curl"))
        source = os.path.join(files, "rom.bin")
        write_offset_file(source, FILE_SIZE)
        expected = md5_of(source)  # also warms the page cache
        mirror = Mirror(os.path.join(work, "nginx"), files, args.rate)
        url = mirror.url("/rom.bin")
        target = os.path.join(out, "rom.bin")
        fetch = [dlfetch, "--tools", tools, url, "rom.bin"]
        runs = [
            ("dlfetch", fetch),
            ("aria2c", [ARIA2C, "-x8", "-s8", "-k10M", "--file-allocation=falloc",
                        "--allow-overwrite=true", "-q", "-d", out, "-o", "rom.bin", url]),
            ("curl", [CURL, "-s", "-o", target, url]),
        ]
        speeds = {}
        seconds = {}
        ok = True
        for name, argv in runs:
            code, took = timed(argv, out)
            right = code == 0 and os.path.exists(target) and md5_of(target) == expected
            speeds[name] = FILE_SIZE / MiB / took
            seconds[name] = took
            print("%-8s %7.1f MiB/s  %6.2f s  %s" % (name, speeds[name], took,
                                                   "MD5 right" if right else "WRONG (exit %d)" % code))
            ok = ok and right
            shutil.rmtree(out)
            os.makedirs(out)

        vs_aria = speeds["dlfetch"] / speeds["aria2c"]
        vs_curl = speeds["dlfetch"] / speeds["curl"]
        print("ours/aria2c %.3f (goal >= 0.95)" % vs_aria)
        print("ours/curl   %.2f (goal >= 6)" % vs_curl)
        ok = ok and vs_aria >= 0.95 and vs_curl >= 6

        seed = args.seed if args.seed is not None else random.randrange(1 << 30)
        rng = random.Random(seed)
        kill_after = rng.uniform(0.1, 0.9) * seconds["dlfetch"]
        print("resume: seed %d, kill after %.2f s" % (seed, kill_after))
        logged = len(mirror.requests())
        child = subprocess.Popen(fetch, cwd=out, stdout=subprocess.DEVNULL)
        time.sleep(kill_after)
        killed_at = time.time()
        child.send_signal(signal.SIGKILL)
        child.wait()
        code, _ = timed(fetch, out)
        right = code == 0 and md5_of(target) == expected
        requests = [r for r in mirror.requests()[logged:] if r[2] == "GET"]
        sent = sum(r[5] for r in requests)
        refetched = sent - FILE_SIZE
        bound = sum(range_length(r[3]) for r in requests if r[0] < killed_at < r[1])
        print("re-fetched %d bytes, bound %d bytes (goal: re-fetched <= bound), %s"
              % (refetched, bound, "MD5 right" if right else "WRONG (exit %d)" % code))
        ok = ok and right and refetched <= bound
        return 0 if ok else 1
    finally:
        if mirror is not None:
            mirror.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
