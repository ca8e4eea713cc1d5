#!/usr/bin/python3
"""Times one app's full-backup file against GNU tar archiving the same tree.

The tree (20,000 files, 512 MiB, plus an 8 MiB package file) is built once,
deterministically, in the benchmark build folder. One untimed warm-up each,
then three alternating runs; the medians give the throughput in MiB/s of tree
bytes and the ratio ours/tar. Exit 1 below the goal, 2 when the disk has too
little room.
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

GOAL = 0.90
PACKAGE = "com.bench.app"
TREE_VERSION = "1"
SMALL_FILES = 19000
LARGE_FILES = 1000
TOTAL_BYTES = 512 << 20
APK_BYTES = 8 << 20
NEED_FREE = 2 << 30

SRC = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(SRC, "build-bench")
TREE = os.path.join(BUILD, "bench-data", "app_backup")
DATA = "data/data/" + PACKAGE
APK = "data/app/%s-1.apk" % PACKAGE
PACKAGES_XML = """<?xml version='1.0' encoding='utf-8' standalone='yes' ?>
<packages>
<last-platform-version internal="17" />
<package name="%s" codePath="/%s" installer="com.android.vending" version="12">
<sigs count="1"><cert index="0" key="%s" /></sigs>
</package>
</packages>
""" % (PACKAGE, APK, "3082" + "ab" * 300)


def build_driver():
    subprocess.run(["cmake", "-S", SRC, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                    "-DQUILLET_SANITIZE=", "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "app_backup_driver"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(BUILD, "bench", "app_backup_driver")


def relative_paths(rng):
    """File paths below the data folder: files/, databases/, shared_prefs/ and
    app_* folders up to 4 levels deep; about 2% UTF-8 or 100+ characters."""
    tops = ["files", "databases", "shared_prefs", "app_webview", "app_textures", "app_cache2"]
    folders = []
    for top in tops:
        for i in range(12):
            depth = rng.randint(0, 3)
            parts = [top] + ["d%d_%d" % (i, level) for level in range(depth)]
            folders.append("/".join(parts))
    paths = set()
    count = SMALL_FILES + LARGE_FILES
    while len(paths) < count:
        folder = rng.choice(folders)
        n = len(paths)
        roll = rng.random()
        if roll < 0.01:
            name = "\u6587\u4ef6%d.dat" % n
        elif roll < 0.02:
            name = "long_%d_" % n + "x" * 110
        else:
            name = "f%d.bin" % n
        paths.add(folder + "/" + name)
    return sorted(paths)


def build_tree():
    marker = os.path.join(TREE, ".complete")
    if os.path.exists(marker) and open(marker).read() == TREE_VERSION:
        return
    shutil.rmtree(TREE, ignore_errors=True)
    rng = random.Random(20240601)
    paths = relative_paths(rng)
    large = set(rng.sample(range(len(paths)), LARGE_FILES))
    small_sizes = [rng.randint(1 << 10, 16 << 10) for _ in range(SMALL_FILES)]
    large_size = (TOTAL_BYTES - sum(small_sizes)) // LARGE_FILES
    small = iter(small_sizes)
    for index, rel in enumerate(paths):
        size = large_size if index in large else next(small)
        path = os.path.join(TREE, DATA, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(rng.randbytes(size))
    os.makedirs(os.path.join(TREE, "data/app"), exist_ok=True)
    with open(os.path.join(TREE, APK), "wb") as f:
        f.write(rng.randbytes(APK_BYTES))
    os.makedirs(os.path.join(TREE, "data/system"), exist_ok=True)
    with open(os.path.join(TREE, "data/system/packages.xml"), "w") as f:
        f.write(PACKAGES_XML)
    with open(marker, "w") as f:
        f.write(TREE_VERSION)


def tree_files():
    names = []
    total = 0
    for root, _, files in os.walk(os.path.join(TREE, DATA)):
        for name in files:
            path = os.path.join(root, name)
            names.append(os.path.relpath(path, os.path.join(TREE, DATA)))
            total += os.path.getsize(path)
    return names, total + os.path.getsize(os.path.join(TREE, APK))


def run_ours(driver):
    start = time.perf_counter()
    subprocess.run([driver, TREE, PACKAGE, "ours.ab"], check=True)
    return time.perf_counter() - start


def run_tar():
    start = time.perf_counter()
    subprocess.run(["tar", "cf", "out.tar", DATA, APK], cwd=TREE, check=True)
    return time.perf_counter() - start


def remove_outputs():
    for name in ("ours.ab", "out.tar", "_manifest"):
        try:
            os.unlink(os.path.join(TREE, name))
        except FileNotFoundError:
            pass


def check_listing(names):
    ours = os.path.join(TREE, "ours.ab")
    listing = subprocess.run("tail -c +25 '%s' | tar tf -" % ours, shell=True, check=True, capture_output=True)
    entries = set(os.fsdecode(line) for line in listing.stdout.splitlines())
    prefix = "apps/%s/" % PACKAGE
    expected = {prefix + "_manifest", prefix + "a/" + os.path.basename(APK)}
    domains = {"files": "f", "databases": "db", "shared_prefs": "sp"}
    for rel in names:
        top, rest = rel.split("/", 1)
        expected.add(prefix + domains[top] + "/" + rest if top in domains else prefix + "r/" + rel)
    if entries != expected:
        missing = sorted(expected - entries)[:5]
        extra = sorted(entries - expected)[:5]
        sys.exit("app_backup: the listing differs: missing %s, unexpected %s" % (missing, extra))


def main():
    os.makedirs(BUILD, exist_ok=True)
    stats = os.statvfs(BUILD)
    free = stats.f_bavail * stats.f_frsize
    if free < NEED_FREE:
        print("app_backup: skipped, needs 2 GiB free in %s, only %d MiB are free" % (BUILD, free >> 20))
        return 2
    driver = build_driver()
    build_tree()
    names, total = tree_files()
    try:
        run_ours(driver)
        check_listing(names)
        run_tar()
        ours, tar = [], []
        for _ in range(3):
            remove_outputs()
            ours.append(run_ours(driver))
            remove_outputs()
            tar.append(run_tar())
    finally:
        remove_outputs()
    mib = total / float(1 << 20)
    ours_rate = mib / statistics.median(ours)
    tar_rate = mib / statistics.median(tar)
    ratio = ours_rate / tar_rate
    print("app backup of %d files, %.0f MiB: ours %.0f MiB/s, GNU tar %.0f MiB/s, ratio %.2f (goal >= %.2f)"
          % (len(names) + 1, mib, ours_rate, tar_rate, ratio, GOAL))
    return 0 if ratio >= GOAL else 1


if __name__ == "__main__":
    sys.exit(main())
