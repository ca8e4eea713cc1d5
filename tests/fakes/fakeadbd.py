#!/usr/bin/python3
"""A scripted phone: the device side of the adb transport protocol.

The adb server joins it with `adb connect 127.0.0.1:PORT` (or finds it by
itself when it listens on 5555). Everything it does is driven by a JSON
scenario file, re-read whenever it changes, and every event it sees goes to a
JSON-lines log.

Scenario keys (all optional):
  state            banner word: "device" (default), "recovery", "bootloader"
  product          {"name", "model", "device"} for the banner
  auth             "never": every signature is refused (server: unauthorized)
  props            {"ro.x": "value"} for `getprop KEY`
  shell            {"exact command": {"out": text, "out_bytes": n,
                    "out_seq": [text, ...] (one per call, the last repeating),
                    "delay_ms": n, "exit_after_ms": n,
                    "drop_after": n (after the n-th answer every link drops
                    for good: reconnects are held unanswered, so the server
                    lists the phone offline)}}; entries win over the
                   built-in commands below
  df               {"total": KB, "available": KB} for "busybox df -k /data"
  ls_missing_always  true: "ls PATH" always answers "No such file"
  vexabox          "refuse": running /data/local/tmp/vexabox is denied
  drop_after_pushes  n: after the n-th push every link drops for good (as drop_after)
  tar_file         archive sent on tcp:8123 in place of the store's tar
  tar_close_after_request  true: tcp:8123 closes after the request
  tar_cut_after    n: tcp:8123 closes after n bytes of the archive
  tar_silent       true: tcp:8123 sends nothing and waits for the host
  crlf             false: keep LF line ends in shell output (default CR LF)
  refuse           ["service prefix", ...] answered with CLSE on OPEN
  push_fail        ["/remote/path", ...] answered with FAIL "Permission denied"
  drop_sync_once   true: drop the first sync transfer stream
  drop_sync_every  n: drop every n-th sync transfer stream
  drop_pull_once   true: drop the first pull after its first DATA
  oversize_data    true: pulls answer with a DATA header over 65536
  root             "restart" (default), "already", "production", "refuse",
                   "restart_once" (a restart at each boot's first request,
                   "already" after it; with --fastboot-port the phone is away
                   "root_restart_ms" (500), then in android again)
  reboot_away_s    seconds the phone is away after a reboot (connections are
                   held unanswered); the default for "bootloader" is the rest
                   of the run with connections refused, else 2
  backup_file      file streamed by "backup:"
  hold_root        true: the first root request is held (as "hold_shell")

Built-in shell commands: "getprop KEY"; "busybox df -k /data" (long-name
form); "busybox du -s /data/data /data/app /data/system" (KB of the store's
trees); "chmod MODE PATH" (recorded); "ls PATH"; "/data/local/tmp/vexabox"
(arms the tar stream on tcp:8123 for one connection when that file was pushed
and has an execute bit); "am startservice -a vexa.intent.action.FLASH_RESTORE"
(logs what lies in /data/local/tmp/{flash,app,launcher}).

With --fastboot-port Q the process plays the whole phone: it also runs the
fake bootloader of fake_bootloader.py (same scenario and log) on Q, and the
phone is in one state at a time: "android" (the adb port listens, Q is
closed), "bootloader" (the adb port is closed, Q listens) or "away" (both
closed). More scenario keys then:
  start              "android" (default), "bootloader" or "away"
  reboot_bootloader  one outcome per adb reboot:bootloader, the last repeating
                     (default ["go"]): "go" answers, drops the links and is
                     away "to_bootloader_ms" (1000), then in the bootloader;
                     "ignore" answers and stays; "refuse" answers CLSE;
                     "drop" answers CLSE, then every link drops and
                     reconnects are held unanswered (the server lists the
                     phone offline) until the next "goto" line
  reboot_ms          away after adb reboot with another target and after
                     fastboot reboot, then android (1000)
  rebootbl_ms, boot_ms   away after fastboot reboot-bootloader (then
                     bootloader) and boot (then "after_boot": "bootloader" or
                     "android"); both default to "away_ms"
  props_after_flash  merged over props from the first entry into android
                     after a successful flash
The boot id ("cat /proc/sys/kernel/random/boot_id") is new at each entry into
android from the bootloader or a reboot. Standard input takes the lines
"goto android|bootloader|away", "goto away MS STATE" and "release": the
oldest held answer goes out: the first call of each shell command listed in
the scenario's "hold_shell" logs {"event": "held", "cmd"} and waits for one
before it is answered as usual, as a flash outcome "hold" of the bootloader
does. Every log entry
carries "side" (adb, bootloader or phone); the phone logs
{"event": "state", "state", "boot", "boot_id"} at start and at each change.
"""

import argparse
import hashlib
import json
import os
import socket
import stat as statmod
import struct
import subprocess
import sys
import threading
import time
import uuid
from collections import deque

A_SYNC = 0x434E5953
A_CNXN = 0x4E584E43
A_AUTH = 0x48545541
A_OPEN = 0x4E45504F
A_OKAY = 0x59414B4F
A_CLSE = 0x45534C43
A_WRTE = 0x45545257

AUTH_TOKEN = 1
AUTH_SIGNATURE = 2

VERSION = 0x01000001
MAX_DATA = 256 * 1024
SYNC_DATA_MAX = 65536
HEADER = struct.Struct("<6I")
SYNC_HEADER = struct.Struct("<4sI")


class Log:
    def __init__(self, path):
        self._file = open(path, "a", encoding="utf-8") if path else None
        self._lock = threading.Lock()

    def event(self, name, side="adb", **fields):
        if self._file is None:
            return
        fields = {"event": name, "side": side, "t": round(time.time(), 3), **fields}
        line = json.dumps(fields, ensure_ascii=False)
        with self._lock:
            self._file.write(line + "\n")
            self._file.flush()


class Scenario:
    """The scenario file, re-read when its modification time or size changes."""

    def __init__(self, path):
        self._path = path
        self._stamp = None
        self._data = {}
        self._lock = threading.Lock()

    def get(self, key, default=None):
        with self._lock:
            self._reload()
            return self._data.get(key, default)

    def _reload(self):
        if not self._path:
            return
        try:
            st = os.stat(self._path)
        except OSError:
            return
        stamp = (st.st_mtime_ns, st.st_size)
        if stamp == self._stamp:
            return
        try:
            with open(self._path, encoding="utf-8") as f:
                data = json.load(f)
        except (OSError, ValueError):
            return  # half-written: keep the old values and try again later
        if isinstance(data, dict):
            self._data = data
            self._stamp = stamp


class Phone:
    """State shared by every connection: counters of one-shot faults, the
    listening socket and the time until which connections are refused."""

    def __init__(self, args):
        self.args = args
        self.scenario = Scenario(args.scenario)
        self.log = Log(args.log)
        self.store = os.path.abspath(args.store) if args.store else None
        self.lock = threading.Lock()
        self.releases = threading.Semaphore(0)   # one per held answer to give
        self.asked = set()                       # shell commands asked for, for hold_shell
        self.sync_transfers = 0
        self.drop_sync_once_done = False
        self.drop_pull_once_done = False
        self.away_until = 0.0
        self.away_event = threading.Event()
        self.listener = None
        self.port = 0
        self.shell_calls = {}   # command -> answers given by its table entry
        self.pushes = 0
        self.modes = {}         # phone path -> permission bits (push or chmod)
        self.tar_armed = False
        self.links = []         # live links, for drops that must not wait for the accept loop
        self.states = None   # PhoneStates with --fastboot-port

    def props(self):
        props = dict(self.scenario.get("props") or {})
        if self.states is not None and self.states.props_after_flash:
            props.update(self.scenario.get("props_after_flash") or {})
        return props

    def local_path(self, remote):
        """The store file for a phone path, or None when it leaves the store."""
        if self.store is None:
            return None
        full = os.path.normpath(os.path.join(self.store, remote.lstrip("/")))
        if full != self.store and not full.startswith(self.store + os.sep):
            return None
        return full

    def go_away(self, seconds, now=False):
        """Drops every link; new ones are held unanswered for a while, or
        refused for good (None). now: the links drop before this returns."""
        with self.lock:
            self.away_until = float("inf") if seconds is None else time.monotonic() + seconds
            links = list(self.links) if now else []
        for link in links:
            link.drop()
        self.away_event.set()

    def first_call(self, command):
        """True the first time `command` is asked for here."""
        with self.lock:
            if command in self.asked:
                return False
            self.asked.add(command)
            return True

    def count_shell_call(self, command):
        with self.lock:
            n = self.shell_calls.get(command, 0) + 1
            self.shell_calls[command] = n
            return n

    def take_tar_armed(self):
        with self.lock:
            armed = self.tar_armed
            self.tar_armed = False
            return armed

    def next_sync_transfer_dropped(self):
        with self.lock:
            self.sync_transfers += 1
            every = self.scenario.get("drop_sync_every")
            if isinstance(every, int) and every > 0 and self.sync_transfers % every == 0:
                return True
            if self.scenario.get("drop_sync_once") and not self.drop_sync_once_done:
                self.drop_sync_once_done = True
                return True
            return False

    def take_drop_pull_once(self):
        with self.lock:
            if self.scenario.get("drop_pull_once") and not self.drop_pull_once_done:
                self.drop_pull_once_done = True
                return True
            return False


class PhoneStates:
    """The state of a phone playing both sides; see the module text."""

    STATES = ("android", "bootloader", "away")

    def __init__(self, phone):
        self.phone = phone
        self.lock = threading.Lock()
        start = phone.scenario.get("start", "android")
        self.state = start if start in self.STATES else "android"
        self.boot = 1
        self.boot_id = self.new_boot_id()
        self.last_up = self.state      # the last state that was not away
        self.rebooting = False         # the phone went away through a reboot
        self.generation = 0
        self.reboot_bl_calls = 0
        self.flashed = False           # a flash succeeded since android was left
        self.props_after_flash = False
        self.appliers = []             # put each side in line with the state

    def begin(self):
        """Applies and logs the first state, once both sides are registered."""
        self.apply()
        self.log_state()

    def apply(self):
        for apply in self.appliers:
            apply()

    @staticmethod
    def new_boot_id():
        return str(uuid.uuid4())

    def log_state(self):
        self.phone.log.event("state", side="phone", state=self.state, boot=self.boot,
                             boot_id=self.boot_id)

    def goto(self, state, rebooting=False):
        with self.lock:
            self.generation += 1
            if rebooting:
                self.rebooting = True
            if state == "android" and (self.rebooting or self.last_up == "bootloader"):
                self.boot += 1
                self.boot_id = self.new_boot_id()
            if state == "android":
                self.rebooting = False
                if self.flashed:
                    self.props_after_flash = True
                    self.flashed = False
            if state != "away":
                self.last_up = state
            self.state = state
        # Logged once the ports are in line: a test that sees the entry finds
        # them so.
        self.apply()
        self.log_state()

    def away_then(self, ms, then, rebooting=False):
        """Away for ms, then in state `then` unless something moved it meanwhile."""
        self.goto("away", rebooting=rebooting)
        with self.lock:
            generation = self.generation

        def later():
            with self.lock:
                if self.generation != generation:
                    return
            self.goto(then)
        timer = threading.Timer(max(0, ms) / 1000.0, later)
        timer.daemon = True
        timer.start()

    def is_(self, state):
        with self.lock:
            return self.state == state

    def next_reboot_bootloader(self):
        outcomes = self.phone.scenario.get("reboot_bootloader") or ["go"]
        with self.lock:
            n = self.reboot_bl_calls
            self.reboot_bl_calls += 1
        return outcomes[min(n, len(outcomes) - 1)]

    def flash_ok(self):
        with self.lock:
            self.flashed = True

    def ms(self, key, default):
        return int(self.phone.scenario.get(key, default))

    # -- the bootloader's transitions
    def on_boot(self):
        after = self.phone.scenario.get("after_boot", "bootloader")
        self.away_then(self.ms("boot_ms", self.ms("away_ms", 1000)), after, rebooting=after == "android")

    def on_reboot_bootloader(self):
        self.away_then(self.ms("rebootbl_ms", self.ms("away_ms", 1000)), "bootloader")

    def on_reboot(self):
        self.away_then(self.ms("reboot_ms", 1000), "android", rebooting=True)

    def on_drop(self):
        self.away_then(self.ms("drop_ms", 500), "bootloader")

    def control(self, line):
        words = line.split()
        if words == ["release"]:
            self.phone.releases.release()
        elif len(words) == 2 and words[0] == "goto" and words[1] in self.STATES:
            # The test's goto ends a drop's held reconnects.
            with self.phone.lock:
                self.phone.away_until = 0.0
            self.goto(words[1])
        elif len(words) == 4 and words[:2] == ["goto", "away"] and words[3] in self.STATES:
            try:
                ms = int(words[2])
            except ValueError:
                return
            self.away_then(ms, words[3])


class StreamClosed(Exception):
    pass


class Stream:
    """One adb stream: incoming bytes queued by the reader, outgoing WRTE
    messages paced by the host's OKAY."""

    def __init__(self, link, local_id, remote_id):
        self.link = link
        self.local_id = local_id
        self.remote_id = remote_id
        self._chunks = deque()
        self._offset = 0
        self._cond = threading.Condition()
        self._closed = False
        self._okay = threading.Event()
        self._okay.set()

    # -- called by the link's reader
    def deliver(self, payload):
        with self._cond:
            self._chunks.append(payload)
            self._cond.notify()

    def host_okay(self):
        self._okay.set()

    def host_closed(self):
        with self._cond:
            self._closed = True
            self._cond.notify_all()
        self._okay.set()

    # -- called by the service
    @property
    def closed(self):
        return self._closed

    def _wait_chunk(self):
        with self._cond:
            while not self._chunks:
                if self._closed:
                    raise StreamClosed()
                self._cond.wait()
            return self._chunks[0]

    def _consume(self, n):
        with self._cond:
            self._offset += n
            if self._offset >= len(self._chunks[0]):
                self._chunks.popleft()
                self._offset = 0

    def read_some(self, limit=None):
        chunk = self._wait_chunk()
        view = memoryview(chunk)[self._offset:]
        if limit is not None and len(view) > limit:
            view = view[:limit]
        self._consume(len(view))
        return view

    def read_exact(self, n):
        if n == 0:
            return b""
        parts = []
        while n > 0:
            part = self.read_some(n)
            parts.append(part)
            n -= len(part)
        return parts[0].tobytes() if len(parts) == 1 else b"".join(parts)

    def copy_to(self, f, n):
        """Writes the next n bytes of the stream to a file object."""
        while n > 0:
            part = self.read_some(n)
            f.write(part)
            n -= len(part)

    def skip(self, n):
        while n > 0:
            n -= len(self.read_some(n))

    def write(self, data):
        view = memoryview(data)
        step = self.link.max_payload
        for start in range(0, len(view), step):
            self._okay.wait()
            if self._closed or self.link.dead:
                raise StreamClosed()
            self._okay.clear()
            self.link.send(A_WRTE, self.local_id, self.remote_id, view[start:start + step])

    def close(self):
        if not self._closed:
            self._closed = True
            self.link.send(A_CLSE, self.local_id, self.remote_id)
        self.link.forget(self.local_id)


class Link:
    """One transport connection from the adb server."""

    def __init__(self, phone, sock):
        self.phone = phone
        self.sock = sock
        self.max_payload = MAX_DATA
        self.dead = False
        self._send_lock = threading.Lock()
        self._streams = {}
        self._streams_lock = threading.Lock()
        self._next_id = 1

    def send(self, command, arg0, arg1, payload=b""):
        header = HEADER.pack(command, arg0, arg1, len(payload), 0, command ^ 0xFFFFFFFF)
        with self._send_lock:
            if self.dead:
                return
            try:
                if payload:
                    sent = self.sock.sendmsg([header, payload])
                    if sent < len(header):
                        self.sock.sendall(header[sent:])
                        sent = len(header)
                    if sent - len(header) < len(payload):
                        self.sock.sendall(memoryview(payload)[sent - len(header):])
                else:
                    self.sock.sendall(header)
            except OSError:
                self.drop()

    def drop(self):
        if self.dead:
            return
        self.dead = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        with self._streams_lock:
            streams = list(self._streams.values())
        for stream in streams:
            stream.host_closed()

    def forget(self, local_id):
        with self._streams_lock:
            self._streams.pop(local_id, None)

    def _recv_exact(self, n):
        buf = bytearray(n)
        view = memoryview(buf)
        got = 0
        while got < n:
            r = self.sock.recv_into(view[got:], n - got)
            if r == 0:
                raise ConnectionError()
            got += r
        return buf

    def banner(self):
        scenario = self.phone.scenario
        product = scenario.get("product") or {}
        state = scenario.get("state", "device")
        return ("%s::ro.product.name=%s;ro.product.model=%s;ro.product.device=%s;features=cmd" % (
            state, product.get("name", "fakephone"), product.get("model", "Fake Phone"),
            product.get("device", "fake"))).encode()

    def run(self):
        try:
            while not self.dead:
                header = self._recv_exact(HEADER.size)
                command, arg0, arg1, length, _check, _magic = HEADER.unpack(header)
                payload = self._recv_exact(length) if length else bytearray()
                self.dispatch(command, arg0, arg1, payload)
        except (ConnectionError, OSError):
            pass
        finally:
            self.drop()
            try:
                self.sock.close()
            except OSError:
                pass

    def dispatch(self, command, arg0, arg1, payload):
        phone = self.phone
        if command == A_CNXN:
            # A restarting daemon: the server reconnects at once and waits
            # for the answer, which comes once the restart is over.
            while not self.dead and time.monotonic() < phone.away_until:
                time.sleep(0.02)
            self.max_payload = max(4096, min(MAX_DATA, arg1))
            phone.log.event("connect", host=bytes(payload).rstrip(b"\0").decode(errors="replace"))
            if phone.scenario.get("auth") == "never":
                self.send(A_AUTH, AUTH_TOKEN, 0, os.urandom(20))
            else:
                self.send(A_CNXN, VERSION, MAX_DATA, self.banner())
        elif command == A_AUTH:
            if arg0 == AUTH_SIGNATURE:
                self.send(A_AUTH, AUTH_TOKEN, 0, os.urandom(20))
            # a public key offered for the user's approval is never approved
        elif command == A_OPEN:
            service = bytes(payload).rstrip(b"\0").decode(errors="replace")
            self.open_stream(arg0, service)
        elif command == A_WRTE:
            with self._streams_lock:
                stream = self._streams.get(arg1)
            if stream is not None:
                stream.deliver(payload)
                self.send(A_OKAY, arg1, arg0)
        elif command == A_OKAY:
            with self._streams_lock:
                stream = self._streams.get(arg1)
            if stream is not None:
                stream.host_okay()
        elif command == A_CLSE:
            with self._streams_lock:
                stream = self._streams.pop(arg1, None)
            if stream is not None:
                stream.host_closed()

    def open_stream(self, remote_id, service):
        phone = self.phone
        handler = None
        refused = phone.scenario.get("refuse") or []
        with phone.lock:
            away = time.monotonic() < phone.away_until
        if not away and not any(service.startswith(prefix) for prefix in refused):
            handler = find_service(service)
        if handler is not None and service == "tcp:%d" % TAR_PORT and not phone.take_tar_armed():
            handler = None
        drops = False
        if handler is not None and phone.states is not None and service == "reboot:bootloader":
            phone.reboot_outcome = phone.states.next_reboot_bootloader()
            drops = phone.reboot_outcome == "drop"
            if phone.reboot_outcome in ("refuse", "drop"):
                handler = None
        phone.log.event("open", service=service, accepted=handler is not None)
        if handler is None:
            self.send(A_CLSE, 0, remote_id)
            if drops:
                phone.log.event("drop", after=service)
                phone.go_away(HELD_FOR_GOOD, now=True)
            return
        with self._streams_lock:
            local_id = self._next_id
            self._next_id += 1
            stream = Stream(self, local_id, remote_id)
            self._streams[local_id] = stream
        self.send(A_OKAY, local_id, remote_id)
        name, body = handler
        arg = service[len(name):]
        threading.Thread(target=run_service, args=(body, self, stream, arg), daemon=True).start()


def run_service(body, link, stream, arg):
    try:
        body(link, stream, arg)
    except StreamClosed:
        pass
    except OSError:
        pass
    finally:
        try:
            stream.close()
        except OSError:
            pass


# ---------------------------------------------------------------- services

def shell_service(link, stream, command):
    phone = link.phone
    phone.log.event("shell", cmd=command)
    if command in (phone.scenario.get("hold_shell") or []) and phone.first_call(command):
        phone.log.event("held", cmd=command)
        phone.releases.acquire()
    table = phone.scenario.get("shell") or {}
    entry = table.get(command)
    if isinstance(entry, dict):
        calls = phone.count_shell_call(command)
        if entry.get("delay_ms"):
            time.sleep(entry["delay_ms"] / 1000.0)
        if "out_bytes" in entry:
            n = int(entry["out_bytes"])
            pattern = b"0123456789abcdef"
            out = (pattern * (n // len(pattern) + 1))[:n]
        elif isinstance(entry.get("out_seq"), list) and entry["out_seq"]:
            seq = entry["out_seq"]
            out = shell_text(phone, seq[min(calls, len(seq)) - 1])
        else:
            out = shell_text(phone, entry.get("out", ""))
        if out:
            stream.write(out)
        if entry.get("exit_after_ms"):
            time.sleep(entry["exit_after_ms"] / 1000.0)
        drop = entry.get("drop_after")
        if isinstance(drop, int) and calls >= drop:
            # Away before the answer ends: the host's next request, which may
            # come before the links drop, is refused.
            phone.go_away(HELD_FOR_GOOD)
            stream.close()
            phone.log.event("drop", after=command)
            phone.go_away(HELD_FOR_GOOD, now=True)
        return
    words = command.split()
    if phone.states is not None and command == "cat /proc/sys/kernel/random/boot_id":
        stream.write(shell_text(phone, phone.states.boot_id + "\n"))
        return
    if len(words) == 2 and words[0] == "getprop":
        props = phone.props()
        stream.write(shell_text(phone, "%s\n" % props.get(words[1], "")))
        return
    if not words:
        return
    builtin = BUILTIN_SHELL.get(words[0])
    if builtin is not None:
        text = builtin(phone, words)
        if text is not None:
            if text:
                stream.write(shell_text(phone, text))
            return
    stream.write(shell_text(phone, "/system/bin/sh: %s: not found\n" % words[0]))


def tree_kb(path):
    """Disk use of a store tree in KB, as du counts it (4 KB blocks)."""
    total = 0
    for top, dirs, files in os.walk(path):
        total += 4
        for name in files:
            try:
                size = os.lstat(os.path.join(top, name)).st_size
            except OSError:
                continue
            total += (size + 4095) // 4096 * 4
    return total


def shell_df(phone, words):
    if words[1:] != ["df", "-k", "/data"]:
        return None
    df = phone.scenario.get("df") or {}
    total = int(df.get("total", 8 * 1024 * 1024))
    available = int(df.get("available", 6 * 1024 * 1024))
    return ("Filesystem           1K-blocks      Used Available Use%% Mounted on\n"
            "/dev/block/platform/msm_sdcc.1/by-name/userdata\n"
            "                     %9d %9d %9d %3d%% /data\n" % (
                total, total - available, available, (total - available) * 100 // max(total, 1)))


def shell_busybox(phone, words):
    if len(words) > 1 and words[1] == "df":
        return shell_df(phone, words)
    if len(words) > 3 and words[1:3] == ["du", "-s"]:
        lines = []
        for remote in words[3:]:
            local = phone.local_path(remote)
            if local and os.path.isdir(local):
                lines.append("%d\t%s\n" % (tree_kb(local), remote))
        return "".join(lines)
    return None


def parse_mode(text):
    """A mode text read as C's strtol with base 0 does: "0644" is 0o644."""
    text = text.strip()
    if text.lower().startswith("0x"):
        return int(text[2:], 16)
    if len(text) > 1 and text.startswith("0"):
        return int(text[1:], 8)
    return int(text)


def shell_chmod(phone, words):
    if len(words) != 3:
        return None
    try:
        mode = int(words[1], 8)
    except ValueError:
        return "chmod: invalid mode\n"
    with phone.lock:
        phone.modes[words[2]] = mode & 0o7777
    phone.log.event("chmod", mode=words[1], path=words[2])
    return ""


def shell_ls(phone, words):
    if len(words) != 2:
        return None
    local = phone.local_path(words[1])
    if phone.scenario.get("ls_missing_always") or not local or not os.path.lexists(local):
        return "%s: No such file or directory\n" % words[1]
    return "%s\n" % words[1]


def shell_vexabox(phone, words):
    local = phone.local_path(VEXABOX)
    with phone.lock:
        mode = phone.modes.get(VEXABOX)
    runnable = (phone.scenario.get("vexabox") != "refuse" and local is not None and os.path.isfile(local)
                and mode is not None and mode & 0o111 != 0)
    phone.log.event("vexabox", armed=runnable)
    if not runnable:
        return "/system/bin/sh: %s: Permission denied\n" % VEXABOX
    with phone.lock:
        phone.tar_armed = True
    return ""


def shell_am(phone, words):
    if words != ["am", "startservice", "-a", "vexa.intent.action.FLASH_RESTORE"]:
        return None
    files = []
    for sub in ("flash", "app", "launcher"):
        top = phone.local_path("/data/local/tmp/" + sub)
        if not top or not os.path.isdir(top):
            continue
        for name in sorted(os.listdir(top)):
            path = os.path.join(top, name)
            if name.endswith(".fakeadbd-part") or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                data = f.read()
            files.append({"name": sub + "/" + name, "size": len(data),
                          "sha256": hashlib.sha256(data).hexdigest()})
    phone.log.event("am_snapshot", files=files)
    return "Starting service: Intent { act=vexa.intent.action.FLASH_RESTORE }\n"


VEXABOX = "/data/local/tmp/vexabox"
# A phone that dropped its links for the rest of the run: reconnects are
# accepted but never answered, so the server keeps listing it offline.
HELD_FOR_GOOD = 1e9
TAR_PORT = 8123

# Built-in shell commands by their first word; None from a handler means
# "not this form" (the shell's "not found").
BUILTIN_SHELL = {
    "busybox": shell_busybox,
    "chmod": shell_chmod,
    "ls": shell_ls,
    VEXABOX: shell_vexabox,
    "am": shell_am,
}


def shell_text(phone, text):
    data = text.encode()
    if phone.scenario.get("crlf", True):
        data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    return data


def sync_fail(link, stream, path, reason):
    link.phone.log.event("sync_fail", path=path, reason=reason)
    data = reason.encode()
    stream.write(SYNC_HEADER.pack(b"FAIL", len(data)) + data)


def sync_service(link, stream, _arg):
    phone = link.phone
    while True:
        ident, length = SYNC_HEADER.unpack(stream.read_exact(8))
        if ident == b"QUIT":
            return
        if length > 1024:
            sync_fail(link, stream, "", "path too long")
            return
        payload = stream.read_exact(length).decode(errors="replace")
        if ident == b"STAT":
            path = phone.local_path(payload)
            try:
                st = os.stat(path) if path else None
            except OSError:
                st = None
            if st is None:
                stream.write(b"STAT" + struct.pack("<3I", 0, 0, 0))
            else:
                stream.write(b"STAT" + struct.pack("<3I", 0o100644 if not os.path.isdir(path) else 0o40755,
                                                  st.st_size & 0xFFFFFFFF, int(st.st_mtime)))
        elif ident == b"LIST":
            stream.write(list_records(phone, payload))
        elif ident == b"SEND":
            if phone.next_sync_transfer_dropped():
                phone.log.event("sync_drop", request="SEND")
                return
            if not receive_file(link, stream, payload):
                return
        elif ident == b"RECV":
            if phone.next_sync_transfer_dropped():
                phone.log.event("sync_drop", request="RECV")
                return
            if not send_file(link, stream, payload):
                return
        else:
            sync_fail(link, stream, "", "unknown request")
            return


def list_records(phone, remote):
    """LIST: a DENT record for ".", ".." and each entry in name order, then DONE."""
    local = phone.local_path(remote)
    out = bytearray()
    if local and os.path.isdir(local):
        for name in [".", ".."] + sorted(os.listdir(local)):
            try:
                st = os.lstat(os.path.join(local, name))
            except OSError:
                continue
            if statmod.S_ISDIR(st.st_mode):
                mode = 0o40755
            elif statmod.S_ISLNK(st.st_mode):
                mode = 0o120777
            else:
                mode = 0o100644
            data = name.encode()
            out += b"DENT" + struct.pack("<4I", mode, st.st_size & 0xFFFFFFFF, int(st.st_mtime), len(data)) + data
    out += SYNC_HEADER.pack(b"DONE", 0) + bytes(12)
    return bytes(out)


def receive_file(link, stream, payload):
    """SEND: DATA frames until DONE. False when the service must end."""
    phone = link.phone
    path, _, mode = payload.rpartition(",")
    if not path:
        path, mode = payload, ""
    refused = path in (phone.scenario.get("push_fail") or [])
    target = None if refused else phone.local_path(path)
    f = None
    if target is not None:
        try:
            os.makedirs(os.path.dirname(target), exist_ok=True)
            f = open(target + ".fakeadbd-part", "wb")
        except OSError:
            f = None
    size = frames = largest = last = 0
    mtime = 0
    try:
        while True:
            ident, n = SYNC_HEADER.unpack(stream.read_exact(8))
            if ident == b"DATA":
                if n > SYNC_DATA_MAX:
                    sync_fail(link, stream, path, "data frame too large")
                    return False
                if f is not None:
                    stream.copy_to(f, n)
                else:
                    stream.skip(n)
                size += n
                frames += 1
                largest = max(largest, n)
                last = n
            elif ident == b"DONE":
                mtime = n
                break
            else:
                sync_fail(link, stream, path, "bad request in transfer")
                return False
    except StreamClosed:
        if f is not None:
            f.close()
            os.unlink(target + ".fakeadbd-part")
        raise
    if f is None:
        sync_fail(link, stream, path, "Permission denied")
        return False
    f.close()
    os.replace(target + ".fakeadbd-part", target)
    if mtime:
        os.utime(target, (mtime, mtime))
    try:
        bits = parse_mode(mode) & 0o7777 if mode else None
    except ValueError:
        bits = None
    with phone.lock:
        phone.modes[path] = bits
        phone.pushes += 1
        pushes = phone.pushes
    phone.log.event("push", path=path, mode=mode, size=size, mtime=mtime, frames=frames,
                    largest=largest, last=last)
    stream.write(SYNC_HEADER.pack(b"OKAY", 0))
    drop = phone.scenario.get("drop_after_pushes")
    if isinstance(drop, int) and pushes >= drop:
        phone.log.event("drop", after="push %d" % pushes)
        phone.go_away(HELD_FOR_GOOD, now=True)
        return False
    return True


def send_file(link, stream, path):
    """RECV: DATA frames of up to 64 KiB, then DONE. False when the service must end."""
    phone = link.phone
    local = phone.local_path(path)
    try:
        f = open(local, "rb") if local else None
    except OSError:
        f = None
    if f is None or os.path.isdir(local):
        sync_fail(link, stream, path, "No such file or directory")
        return False
    if phone.scenario.get("oversize_data"):
        n = SYNC_DATA_MAX + 4096
        stream.write(SYNC_HEADER.pack(b"DATA", n) + bytes(n))
        f.close()
        phone.log.event("pull", path=path, oversize=True)
        return False
    drop = phone.take_drop_pull_once()
    size = frames = 0
    batch = bytearray()
    with f:
        while True:
            chunk = f.read(SYNC_DATA_MAX)
            if not chunk:
                break
            batch += SYNC_HEADER.pack(b"DATA", len(chunk))
            batch += chunk
            size += len(chunk)
            frames += 1
            if drop:
                stream.write(batch)
                phone.log.event("pull_drop", path=path)
                return False
            if len(batch) >= link.max_payload - SYNC_DATA_MAX - 8:
                stream.write(batch)
                batch = bytearray()
    batch += SYNC_HEADER.pack(b"DONE", 0)
    stream.write(batch)
    phone.log.event("pull", path=path, size=size, frames=frames)
    return True


def root_service(link, stream, _arg):
    phone = link.phone
    mode = phone.scenario.get("root", "restart")
    phone.log.event("root", mode=mode)
    if phone.scenario.get("hold_root") and phone.first_call("root:"):
        phone.log.event("held", cmd="root:")
        phone.releases.acquire()
    if mode == "restart_once":
        # As real adbd: a restart at a boot's first request, then "already".
        boot = phone.states.boot if phone.states is not None else 1
        if getattr(phone, "root_boot", None) == boot:
            mode = "already"
        else:
            phone.root_boot = boot
            stream.write(b"restarting adbd as root\n")
            time.sleep(0.1)
            stream.close()
            if phone.states is not None:
                phone.states.away_then(phone.states.ms("root_restart_ms", 500), "android")
            else:
                phone.go_away(1.0, now=True)
            return
    if mode == "already":
        stream.write(b"adbd is already running as root\n")
    elif mode == "production":
        stream.write(b"adbd cannot run as root in production builds\n")
    else:
        stream.write(b"restarting adbd as root\n")
        time.sleep(0.1)
        stream.close()
        phone.go_away(1.0)


def remount_service(link, stream, _arg):
    link.phone.log.event("remount")
    stream.write(b"remount succeeded\n")


def reboot_service(link, stream, target):
    phone = link.phone
    if phone.states is not None:
        outcome = getattr(phone, "reboot_outcome", "go") if target == "bootloader" else "go"
        phone.log.event("reboot", target=target, outcome=outcome)
        time.sleep(0.05)
        stream.close()
        if outcome == "ignore":
            return
        if target == "bootloader":
            phone.states.away_then(phone.states.ms("to_bootloader_ms", 1000), "bootloader")
        else:
            phone.states.on_reboot()
        return
    phone.log.event("reboot", target=target)
    away = phone.scenario.get("reboot_away_s")
    if away is None:
        away = None if target == "bootloader" else 2.0
    time.sleep(0.05)
    stream.close()
    phone.go_away(away)


def tcp_service(link, stream, port):
    if port == str(TAR_PORT):
        tar_service(link, stream)
        return
    total = 0
    link.phone.log.event("tcp", port=port)
    while True:
        try:
            data = stream.read_some()
        except StreamClosed:
            break
        total += len(data)
        stream.write(data.tobytes())
    link.phone.log.event("tcp_closed", port=port, size=total)


def tar_service(link, stream):
    """vexabox's stream: a 256-byte request, then one tar archive, then close."""
    phone = link.phone
    scenario = phone.scenario
    request = stream.read_exact(256)
    phone.log.event("tar_request", head=request[:8].decode(errors="replace"),
                    rest_nul=request[8:] == bytes(248))
    if scenario.get("tar_close_after_request"):
        phone.log.event("tar_end", size=0, reason="close_after_request")
        return
    if scenario.get("tar_silent"):
        try:
            while True:
                stream.read_some()
        except StreamClosed:
            phone.log.event("tar_host_closed", size=0)
        return
    cut = scenario.get("tar_cut_after")
    cut = int(cut) if cut is not None else None
    name = scenario.get("tar_file")
    child = None
    if name:
        source = open(name, "rb")
    else:
        trees = [t for t in ("data/data", "data/app", "data/system")
                 if os.path.isdir(os.path.join(phone.store or "", t))]
        child = subprocess.Popen(["tar", "-C", phone.store, "-cf", "-"] + trees,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        source = child.stdout
    size = 0
    try:
        while cut is None or size < cut:
            want = link.max_payload if cut is None else min(link.max_payload, cut - size)
            chunk = source.read(want)
            if not chunk:
                break
            stream.write(chunk)
            size += len(chunk)
        phone.log.event("tar_end", size=size, reason="cut" if cut is not None and size >= cut else "end")
    except StreamClosed:
        phone.log.event("tar_host_closed", size=size)
        raise
    finally:
        source.close()
        if child is not None:
            if child.poll() is None:
                child.kill()
            child.wait()


def backup_service(link, stream, args):
    phone = link.phone
    phone.log.event("backup", args=args)
    name = phone.scenario.get("backup_file")
    if name:
        with open(name, "rb") as f:
            while True:
                chunk = f.read(MAX_DATA)
                if not chunk:
                    break
                stream.write(chunk)


def restore_service(link, stream, _arg):
    digest = hashlib.sha256()
    size = 0
    while True:
        try:
            data = stream.read_some()
        except StreamClosed:
            break
        digest.update(data)
        size += len(data)
    link.phone.log.event("restore", size=size, sha256=digest.hexdigest())


# Services by prefix; the rest of the service name is the argument.
SERVICES = [
    ("shell:", shell_service),
    ("sync:", sync_service),
    ("root:", root_service),
    ("remount:", remount_service),
    ("reboot:", reboot_service),
    ("tcp:", tcp_service),
    ("backup:", backup_service),
    ("restore:", restore_service),
]


def find_service(service):
    for name, body in SERVICES:
        if service.startswith(name):
            return name, body
    return None


# ------------------------------------------------------------------ server

def listen(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", port))
    sock.listen(8)
    sock.settimeout(0.1)
    return sock


def accept_link(phone, sock):
    """Waits a moment for the server's connection and runs a link on it;
    None when none came (or the socket was closed meanwhile)."""
    try:
        conn, _ = sock.accept()
    except (socket.timeout, OSError):
        return None
    conn.settimeout(None)
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    link = Link(phone, conn)
    with phone.lock:
        phone.links = [l for l in phone.links if not l.dead] + [link]
    threading.Thread(target=link.run, daemon=True).start()
    return link


def serve(phone, port):
    sock = listen(port)
    phone.port = sock.getsockname()[1]
    print("PORT %d" % phone.port, flush=True)
    links = []
    while True:
        if phone.away_event.is_set():
            phone.away_event.clear()
            for link in links:
                link.drop()
            links = []
            with phone.lock:
                gone_for_good = phone.away_until == float("inf")
            if not gone_for_good:
                continue
            # Gone to the bootloader: refuse connections, or the server
            # would reconnect and list the phone again.
            sock.close()
            sock = None
            while True:
                with phone.lock:
                    until = phone.away_until
                if time.monotonic() >= until:
                    break
                time.sleep(0.05)
            while sock is None:
                try:
                    sock = listen(phone.port)
                except OSError:
                    time.sleep(0.05)
            phone.log.event("back")
            continue
        link = accept_link(phone, sock)
        if link is not None:
            links = [l for l in links if not l.dead] + [link]
            with phone.lock:
                phone.links = list(links)


def listen_again(port):
    """Binds the phone's fixed port again, retrying for 2 s."""
    deadline = time.monotonic() + 2
    while True:
        try:
            return listen(port)
        except OSError:
            if time.monotonic() >= deadline:
                raise
            time.sleep(0.02)


class AdbSide:
    """The adb port of a phone playing both sides: listening only in android,
    its links dropped when it leaves android."""

    def __init__(self, phone, port):
        self.phone = phone
        self.lock = threading.Lock()
        self.sock = listen(port)
        self.sock.settimeout(0.02)
        self.port = self.sock.getsockname()[1]
        self.links = []

    def apply(self):
        android = self.phone.states.is_("android")
        with self.lock:
            if android and self.sock is None:
                self.sock = listen_again(self.port)
                self.sock.settimeout(0.02)
            elif not android and self.sock is not None:
                # shutdown() stops the listener at once; a close alone waits
                # for the serving thread's accept() to return.
                try:
                    self.sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                self.sock.close()
                self.sock = None
                links, self.links = self.links, []
                for link in links:
                    link.drop()

    def serve(self):
        while True:
            with self.lock:
                sock = self.sock
            if sock is None:
                time.sleep(0.01)
                continue
            link = accept_link(self.phone, sock)
            if link is None:
                continue
            with self.lock:
                if self.sock is sock:
                    self.links = [l for l in self.links if not l.dead] + [link]
                    continue
            link.drop()  # came in as the port closed


def serve_phone(phone, port):
    """Both sides of the phone: the adb side here, the bootloader of
    fake_bootloader.py on --fastboot-port."""
    adb = AdbSide(phone, port)
    phone.port = adb.port
    phone.states = PhoneStates(phone)
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import fake_bootloader
    bootloader = fake_bootloader.Bootloader(phone.args.fastboot_port, phone.args.log,
                                            phone.args.scenario, phone=phone.states)

    def apply_bootloader():
        if bootloader.should_listen():
            bootloader.open_listener()
        else:
            bootloader.close_listener()
    phone.states.appliers = [adb.apply, apply_bootloader]
    bootloader.releases = phone.releases
    phone.states.begin()
    threading.Thread(target=bootloader.supervise, daemon=True).start()
    print("PORT %d" % phone.port, flush=True)
    adb.serve()


def control_stdin(phone):
    """Lines of standard input steer the phone; its end ends the process."""
    try:
        for line in sys.stdin:
            if phone.states is not None:
                phone.states.control(line)
    except OSError:
        pass
    os._exit(0)


def watch_stdin():
    try:
        while sys.stdin.buffer.read(4096):
            pass
    except OSError:
        pass
    os._exit(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--scenario")
    parser.add_argument("--log")
    parser.add_argument("--store")
    parser.add_argument("--max-seconds", type=float, default=300)
    parser.add_argument("--fastboot-port", type=int, default=None)
    args = parser.parse_args()
    phone = Phone(args)
    if args.fastboot_port is not None:
        threading.Thread(target=control_stdin, args=(phone,), daemon=True).start()
    else:
        threading.Thread(target=watch_stdin, daemon=True).start()
    timer = threading.Timer(args.max_seconds, lambda: os._exit(0))
    timer.daemon = True
    timer.start()
    if args.fastboot_port is not None:
        serve_phone(phone, args.port)
    else:
        serve(phone, args.port)


if __name__ == "__main__":
    main()
