#!/usr/bin/python3
"""Times the store export against the sqlite3 command line running the same queries.

store_export.py [--build DIR]

Configures and builds the driver in DIR (default: build-bench beside the
sources, optimised, no sanitizers), builds a large phone fixture once (100,000 messages, 20,000 calls, 5,000
contacts with photos) into DIR/bench/store_export/, then runs, warm and three
times each, our export driver (calllog, address book and SMS stores with the
photos) and `sqlite3 -readonly` on the same SELECT texts with the same ids,
writing to /dev/null. Prints both medians, the ratio ours/peer (goal <= 3.0),
the driver's peak memory and the store sizes.
"""
import argparse
import os
import random
import shutil
import sqlite3
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "fixtures"))
import make_phone_dbs as phone  # noqa: E402

SMS_COUNT = 100_000
CALL_COUNT = 20_000
CONTACT_COUNT = 5_000
RUNS = 3
GOAL = 3.0

KINDS = ["email", "im", "nickname", "organization", "phone", "sip", "name", "postal",
         "photo", "membership", "note", "event", "website"]
LOADER_KINDS = ["name", "nickname", "phone", "email", "photo", "organization", "postal",
                "event", "im", "note", "website", "membership"]
TEXT = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ0123456789,.!?" + "你好今天晚上见面吃饭谢谢我们明天"


def utf8_text(rng, lo, hi):
    target = rng.randint(lo, hi)
    out, size = [], 0
    while True:
        ch = rng.choice(TEXT)
        n = len(ch.encode())
        if size + n > target:
            break
        out.append(ch)
        size += n
    while size < lo:
        out.append("x")
        size += 1
    return "".join(out)


def build_fixture(folder):
    rng = random.Random(20240611)
    os.makedirs(folder, exist_ok=True)
    sms_path = os.path.join(folder, "mmssms.db")
    contacts_path = os.path.join(folder, "contacts2.db")

    conn = phone.new_db(sms_path)
    conn.execute("CREATE TABLE sms (%s, server_date INTEGER)" % phone.SMS_COLUMNS)
    conn.execute("CREATE INDEX typeThreadIdIndex ON sms (type, thread_id)")
    rows = []
    for i in range(1, SMS_COUNT + 1):
        rows.append((i, rng.randint(1, 800), "+86138%08d" % rng.randint(0, 99999999),
                     1600000000000 + i * 7919, 0, rng.randint(0, 1), -1,
                     rng.choice([1, 1, 1, 2, 2, 3, 4, 5, 6]), 0, None,
                     utf8_text(rng, 20, 300), "+8613800100500", 0, 1, 1600000000000 + i * 7919))
    conn.executemany(
        "INSERT INTO sms (_id, thread_id, address, date, protocol, read, status, type, "
        "reply_path_present, subject, body, service_center, locked, seen, server_date) "
        "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", rows)
    conn.commit()
    conn.close()

    conn = phone.new_db(contacts_path)
    conn.create_collation("LOCALIZED", lambda a, b: (a > b) - (a < b))
    conn.executescript(phone.CONTACTS_SCHEMA)
    ids = {kind: 1 + i for i, kind in enumerate(KINDS)}
    conn.executemany("INSERT INTO mimetypes (_id, mimetype) VALUES (?, ?)",
                     [(ids[k], phone.MIMETYPE_NAMES[k]) for k in KINDS])
    groups = [(g, "Group %d" % g, 1, 0, 1) for g in range(1, 21)]
    conn.executemany("INSERT INTO groups (_id, title, version, deleted, group_visible) "
                     "VALUES (?,?,?,?,?)", groups)
    raw, data = [], []

    def add(kind, contact, **fields):
        data.append((ids[kind], contact, fields.get("data1"), fields.get("data2"),
                     fields.get("data3"), fields.get("data4"), fields.get("data5"),
                     fields.get("data7"), fields.get("data9"), fields.get("data10"),
                     fields.get("data15")))

    for c in range(1, CONTACT_COUNT + 1):
        name = "Contact %05d" % c
        raw.append((c, 1, 0, 1 if c % 17 == 0 else 0, name, name, c))
        add("name", c, data1=name, data2="Contact", data3="%05d" % c)
        add("phone", c, data1="+86139%08d" % rng.randint(0, 99999999), data2="2")
        add("phone", c, data1="010-%08d" % rng.randint(0, 99999999), data2="3")
        add("email", c, data1="contact%d@example.org" % c, data2="1")
        add("membership", c, data1=str(rng.randint(1, 20)))
        add("photo", c, data15=rng.randbytes(rng.randint(2048, 8192)))
        if c % 3 == 0:
            add("organization", c, data1="Company %d" % (c % 97), data2="1", data4="Engineer")
        if c % 4 == 0:
            add("postal", c, data1="%d Long Street, Beijing" % c, data2="1",
                data4="%d Long Street" % c, data7="Beijing", data9="100000", data10="China")
    conn.executemany("INSERT INTO raw_contacts (_id, version, deleted, starred, display_name, "
                     "sort_key, contact_id) VALUES (?,?,?,?,?,?,?)", raw)
    conn.executemany("INSERT INTO data (mimetype_id, raw_contact_id, data1, data2, data3, data4, "
                     "data5, data7, data9, data10, data15) VALUES (?,?,?,?,?,?,?,?,?,?,?)", data)
    calls = [(i, "+86138%08d" % rng.randint(0, 99999999), 1600000000000 + i * 104729,
              rng.randint(0, 3600), rng.choice([1, 2, 3]), rng.randint(0, 1))
             for i in range(1, CALL_COUNT + 1)]
    conn.executemany("INSERT INTO calls (_id, number, date, duration, type, new) "
                     "VALUES (?,?,?,?,?,?)", calls)
    conn.commit()
    conn.close()


DATA_QUERIES = {
    "name": (" data1,data2,data3,data5 ", "FROM data WHERE "),
    "nickname": (" data1, data2, data3 ", "FROM data WHERE "),
    "phone": (" data1,data2,data3 ", "FROM data WHERE "),
    "email": (" data1, data2, data3 ", "FROM data WHERE"),
    "photo": (" data15 ", "FROM data WHERE "),
    "organization": (" data1,data2,data3,data4,data5,data6,data7,data9 ", "FROM data WHERE"),
    "postal": (" data1,data2,data3,data4,data5,data6,data7,data8,data9,data10 ",
               "FROM data WHERE"),
    "event": (" data1,data2,data3 ", "FROM data WHERE"),
    "im": (" data1,data2,data3,data5,data6 ", "FROM data WHERE"),
    "note": (" data1 ", "FROM data WHERE"),
    "website": (" data1,data2,data3 ", "FROM data WHERE"),
    "membership": (" data1 ", "FROM data WHERE "),
}


def write_peer_sql(folder):
    """The export's SELECT texts with the fixture's ids, for the sqlite3 command line."""
    conn = sqlite3.connect("file:%s?mode=ro" % os.path.join(folder, "contacts2.db"), uri=True)
    ids = {name: i for i, name in conn.execute("SELECT _id, mimetype FROM mimetypes")}
    kind_id = {k: ids.get(phone.MIMETYPE_NAMES[k], -1) for k in LOADER_KINDS}
    lines = ["SELECT _id, number, date, duration, type, new FROM calls;",
             "SELECT _id, mimetype FROM mimetypes;",
             "SELECT _id,version,deleted,title,notes,system_id,group_visible FROM groups;",
             "SELECT _id, version, deleted, starred, custom_call_incoming_photo  FROM raw_contacts;"]
    memberships = dict(conn.execute(
        "SELECT raw_contact_id, data1 FROM data WHERE mimetype_id = ?", (kind_id["membership"],)))
    for (contact,) in conn.execute("SELECT _id FROM raw_contacts"):
        for kind in LOADER_KINDS:
            columns, source = DATA_QUERIES[kind]
            lines.append("SELECT%s%s mimetype_id = %d AND raw_contact_id = %d;"
                         % (columns, source, kind_id[kind], contact))
            if kind == "membership" and contact in memberships:
                lines.append("SELECT _id,title FROM groups WHERE  _id = %d;"
                             % int(memberships[contact]))
    conn.close()
    with open(os.path.join(folder, "contacts.sql"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(folder, "sms.sql"), "w") as f:
        f.write("SELECT  _id,type,address,subject,body,date,read,seen,status,server_date,"
                "service_center,protocol,reply_path_present,locked  FROM sms;\n")


def run_ours(driver, folder):
    out = os.path.join(folder, "out")
    shutil.rmtree(out, ignore_errors=True)
    start = time.perf_counter()
    proc = subprocess.Popen([driver, os.path.join(folder, "contacts2.db"),
                             os.path.join(folder, "mmssms.db"), out])
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit("store_export: the driver failed with exit code %d" % proc.returncode)
    return elapsed, usage.ru_maxrss


def run_peer(folder):
    start = time.perf_counter()
    with open(os.devnull, "w") as null:
        for db, sql in (("contacts2.db", "contacts.sql"), ("mmssms.db", "sms.sql")):
            with open(os.path.join(folder, sql)) as script:
                subprocess.run(["sqlite3", "-readonly", os.path.join(folder, db)],
                               stdin=script, stdout=null, check=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    source = os.path.dirname(HERE)
    parser.add_argument("--build", default=os.path.join(source, "build-bench"))
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    driver = os.path.join(build, "bench", "store_export_driver")
    subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DQUILLET_SANITIZE=",
                    "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "store_export_driver"], check=True,
                   stdout=subprocess.DEVNULL)
    folder = os.path.join(build, "bench", "store_export")
    if not os.path.exists(os.path.join(folder, "contacts.sql")):
        print("store_export: building the fixture in %s" % folder)
        build_fixture(folder)
        write_peer_sql(folder)

    run_ours(driver, folder)  # warm the page cache for both sides
    run_peer(folder)
    ours, peaks = zip(*(run_ours(driver, folder) for _ in range(RUNS)))
    peer = [run_peer(folder) for _ in range(RUNS)]
    ours_median, peer_median = statistics.median(ours), statistics.median(peer)
    ratio = ours_median / peer_median

    csp = os.path.join(folder, "out", "csp")
    print("store_export: ours %.3f s, sqlite3 %.3f s (median of %d)" % (ours_median, peer_median, RUNS))
    print("store_export: ratio ours/peer %.2f (goal <= %.1f)%s"
          % (ratio, GOAL, "" if ratio <= GOAL else "  ABOVE GOAL"))
    print("store_export: driver peak memory %.1f MiB" % (max(peaks) / 1024.0))
    for name in ("calllog.store", "addressbook.store", "sms.store"):
        print("store_export: %s %d bytes" % (name, os.path.getsize(os.path.join(csp, name))))
    photos = len(os.listdir(os.path.join(csp, "display_photo")))
    print("store_export: %d photo files" % photos)
    return 0 if ratio <= GOAL else 1


if __name__ == "__main__":
    sys.exit(main())
