#!/usr/bin/python3
"""A scripted phone bootloader speaking fastboot over TCP on 127.0.0.1.

Usage: fake_bootloader.py --port 0 [--log FILE] [--scenario FILE]
                          [--max-seconds 300]

Prints "PORT <n>" first. Exits when its standard input closes or after
--max-seconds. Each connection: "FB01" both ways, then messages of an 8-byte
big-endian length and the payload.

The scenario (JSON, re-read whenever the file changes) holds:
  "mode"      "up" (default), "down" (listener closed, connects refused) or
              "silent" (accepts, never answers)
  "vars"      getvar answers, merged over the defaults below; a value "FAIL"
              answers FAIL, "SILENT" never answers
  "flash"     partition -> list of outcomes, one per flash command ("ok", "fail",
              "hang", "hold", "drop" or "leave"); the last one repeats; "*" covers other partitions.
              "hold" answers as "ok" once `releases` is given one (the
              whole phone's "release" line)
              "drop" ends the connection unanswered with a reset, as an
              unplugged cable ends a transfer, and stops listening "drop_ms"
              (500); "leave" answers as "ok" and then stops listening
              as "drop" does: the cable pulled between two commands
  "reboot_reply"  "OKAY" (default) or "FAIL", the answer to "reboot"
  "silent"    commands (exact texts, e.g. "reboot-bootloader") logged and left
              unanswered, the connection held until the peer closes it
  "away_ms"   how long "boot" and "reboot-bootloader" stop listening (1000)
A "reboot" stops listening until the scenario file changes. A new scenario
also starts the flash attempt counts afresh.

The log (JSON lines) has one entry per command: time, connection, command and
bytes (the payload, or the data received for a download); download entries
also carry the "sha256" of the data, flash entries their "outcome" and the
"sha256" of that connection's last download; and entries with an
"event": "listening" and "closed" for the listener, "scenario" once a new
scenario is in force.
"""

import argparse
import hashlib
import json
import os
import socket
import struct
import sys
import threading
import time

DEFAULT_VARS = {
    "machtype": "8a1d",
    "serialno": "FAKEBOOT01",
    "product": "fakeboot",
    "max-download-size": "0x20000000",
}

HANDSHAKE = b"FB01"


class Bootloader:
    """`phone` (optional) is the PhoneStates of fakeadbd.py playing a whole
    phone: the listener then also needs the bootloader state, and "boot",
    "reboot-bootloader", "reboot" and a dropped flash move the phone."""

    def __init__(self, port, log_path, scenario_path, phone=None):
        self.phone = phone
        self.lock = threading.Lock()
        self.log_file = open(log_path, "a", buffering=1) if log_path else None
        self.scenario_path = scenario_path
        self.scenario_stamp = None
        self.scenario = {}
        self.attempts = {}
        self.connections = 0
        self.last_download = {}    # connection number -> sha256 of its last download
        self.listener = None
        self.listener_lock = threading.Lock()
        self.port = port
        self.away_until = 0.0      # listener closed until then (boot, reboot-bootloader)
        self.rebooted = False      # listener closed until the scenario changes
        self.releases = threading.Semaphore(0)   # one per held flash to answer
        self.load_scenario()
        self.open_listener()

    # --- state ---------------------------------------------------------

    def log(self, entry):
        if self.log_file is None:
            return
        entry = dict(entry, side="bootloader", time=round(time.time(), 3))
        with self.lock:
            self.log_file.write(json.dumps(entry) + "\n")

    def load_scenario(self):
        """Re-reads the scenario when its file changed; True when it did."""
        if not self.scenario_path:
            return False
        try:
            st = os.stat(self.scenario_path)
            stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
        except OSError:
            return False
        if stamp == self.scenario_stamp:
            return False
        try:
            with open(self.scenario_path) as f:
                scenario = json.load(f)
        except (OSError, ValueError):
            return False  # half written: try again at the next look
        with self.lock:
            self.scenario_stamp = stamp
            self.scenario = scenario if isinstance(scenario, dict) else {}
            self.attempts = {}
            self.rebooted = False
        return True

    def mode(self):
        with self.lock:
            return self.scenario.get("mode", "up")

    def var(self, name):
        with self.lock:
            values = dict(DEFAULT_VARS)
            values.update(self.scenario.get("vars", {}))
        # Unknown ones, has-slot:* and is-logical:* among them, answer FAIL.
        return values.get(name, "FAIL")

    def flash_outcome(self, partition):
        with self.lock:
            table = self.scenario.get("flash", {})
            outcomes = table.get(partition, table.get("*", ["ok"]))
            n = self.attempts.get(partition, 0)
            self.attempts[partition] = n + 1
        if not outcomes:
            return "ok"
        return outcomes[min(n, len(outcomes) - 1)]

    def away_ms(self):
        with self.lock:
            return int(self.scenario.get("away_ms", 1000))

    # --- listener ------------------------------------------------------

    def should_listen(self):
        if self.phone is not None and not self.phone.is_("bootloader"):
            return False
        return (self.mode() != "down" and not self.rebooted
                and time.monotonic() >= self.away_until)

    def open_listener(self):
        with self.listener_lock:
            self._open_listener()

    def close_listener(self):
        with self.listener_lock:
            self._close_listener()

    def _open_listener(self):
        if self.listener is not None or not self.should_listen():
            return
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        for _ in range(100):
            try:
                s.bind(("127.0.0.1", self.port))
                break
            except OSError:
                time.sleep(0.02)
        else:
            s.close()
            return
        s.listen(16)
        self.port = s.getsockname()[1]
        self.listener = s
        threading.Thread(target=self.accept_loop, args=(s,), daemon=True).start()
        self.log({"event": "listening"})

    def _close_listener(self):
        s, self.listener = self.listener, None
        if s is not None:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()
            self.log({"event": "closed"})

    def supervise(self):
        """Keeps the listener in line with the scenario and the away times."""
        while True:
            changed = self.load_scenario()
            if self.should_listen():
                self.open_listener()
            else:
                self.close_listener()
            if changed:
                self.log({"event": "scenario"})
            time.sleep(0.02)

    def go_away(self, ms=None, until_told=False):
        with self.lock:
            if until_told:
                self.rebooted = True
            else:
                self.away_until = time.monotonic() + ms / 1000.0
        self.close_listener()

    def accept_loop(self, listener):
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
                number = self.connections
            threading.Thread(target=self.serve, args=(conn, number), daemon=True).start()

    # --- one connection ------------------------------------------------

    def serve(self, conn, number):
        try:
            if self.mode() == "silent":
                hold(conn)
                return
            if recv_exact(conn, 4) != HANDSHAKE:
                return  # a probe that closed before the handshake
            conn.sendall(HANDSHAKE)
            while True:
                payload = recv_message(conn)
                if payload is None:
                    return
                command = payload.decode("latin-1")
                if self.mode() == "silent":
                    self.log({"conn": number, "command": command, "bytes": len(payload)})
                    hold(conn)
                    return
                if not self.handle(conn, number, command, len(payload)):
                    return
        except OSError:
            pass
        finally:
            conn.close()

    def answer_flash(self, conn, outcome):
        """Answers a flash command; False ends the connection."""
        if outcome == "hold":
            self.releases.acquire()
            outcome = "ok"
        if outcome == "hang":
            hold(conn)
            return False
        if outcome == "drop":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            if self.phone is not None:
                self.phone.on_drop()
                return False
            with self.lock:
                drop_ms = int(self.scenario.get("drop_ms", 500))
            self.go_away(ms=drop_ms)
            return False
        if outcome == "fail":
            send_message(conn, b"FAILflash write failed")
        else:
            send_message(conn, b"OKAY")
            if self.phone is not None:
                self.phone.flash_ok()
        if outcome == "leave":
            if self.phone is not None:
                self.phone.on_drop()
            else:
                with self.lock:
                    drop_ms = int(self.scenario.get("drop_ms", 500))
                self.go_away(ms=drop_ms)
            return False
        return True

    def handle(self, conn, number, command, size):
        """Answers one command; False ends the connection."""
        if command.startswith("download:"):
            try:
                want = int(command[len("download:"):], 16)
            except ValueError:
                self.log({"conn": number, "command": command, "bytes": size})
                send_message(conn, b"FAILbad size")
                return True
            send_message(conn, b"DATA%08x" % want)
            got = 0
            digest = hashlib.sha256()
            while got < want:
                chunk = recv_message(conn, want - got)
                if chunk is None:
                    self.log({"conn": number, "command": command, "bytes": got})
                    return False
                got += len(chunk)
                digest.update(chunk)
            with self.lock:
                self.last_download[number] = digest.hexdigest()
            self.log({"conn": number, "command": command, "bytes": got, "sha256": digest.hexdigest()})
            send_message(conn, b"OKAY")
            return True

        if command.startswith("flash:"):
            outcome = self.flash_outcome(command[len("flash:"):])
            with self.lock:
                sha = self.last_download.get(number, "")
            self.log({"conn": number, "command": command, "bytes": size, "outcome": outcome, "sha256": sha})
            return self.answer_flash(conn, outcome)
        self.log({"conn": number, "command": command, "bytes": size})
        with self.lock:
            silent = command in (self.scenario.get("silent") or [])
        if silent:
            hold(conn)
            return False
        if command.startswith("getvar:"):
            value = self.var(command[len("getvar:"):])
            if value == "SILENT":
                hold(conn)
                return False
            if value == "FAIL":
                send_message(conn, b"FAILunknown variable")
            else:
                send_message(conn, b"OKAY" + str(value).encode("latin-1")[:60])
            return True
        if command in ("boot", "reboot-bootloader"):
            send_message(conn, b"OKAY")
            if self.phone is None:
                self.go_away(ms=self.away_ms())
            elif command == "boot":
                self.phone.on_boot()
            else:
                self.phone.on_reboot_bootloader()
            return True
        if command == "reboot":
            with self.lock:
                reply = self.scenario.get("reboot_reply", "OKAY")
            send_message(conn, b"FAILreboot refused" if reply == "FAIL" else b"OKAY")
            if self.phone is None:
                self.go_away(until_told=True)
            else:
                self.phone.on_reboot()
            return True
        if command.startswith("erase:") or command == "continue":
            send_message(conn, b"OKAY")
            return True
        send_message(conn, b"FAILunknown command")
        return True


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def recv_message(conn, limit=None):
    """One message's payload, or None at end of stream. A message longer than
    `limit` is read whole all the same (fastboot never sends one)."""
    header = recv_exact(conn, 8)
    if header is None:
        return None
    (length,) = struct.unpack(">Q", header)
    data = bytearray()
    while len(data) < length:
        chunk = conn.recv(min(length - len(data), 1 << 20))
        if not chunk:
            return None
        data += chunk
    return bytes(data)


def send_message(conn, payload):
    conn.sendall(struct.pack(">Q", len(payload)) + payload)


def hold(conn):
    """Keeps a connection open without answering until the peer closes it."""
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log")
    parser.add_argument("--scenario")
    parser.add_argument("--max-seconds", type=float, default=300)
    args = parser.parse_args()

    # The port stays ours across "down" phases: bind it once to learn it.
    bootloader = Bootloader(args.port, args.log, args.scenario)
    if bootloader.listener is None and bootloader.port == 0:
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        probe.bind(("127.0.0.1", 0))
        bootloader.port = probe.getsockname()[1]
        probe.close()
    print("PORT %d" % bootloader.port, flush=True)

    threading.Thread(target=bootloader.supervise, daemon=True).start()
    timer = threading.Timer(args.max_seconds, lambda: os._exit(0))
    timer.daemon = True
    timer.start()
    while sys.stdin.buffer.read(65536):
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
