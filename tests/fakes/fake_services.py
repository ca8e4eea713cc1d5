#!/usr/bin/python3
"""Scripted stand-in for the maker's web services, for tests only.

    fake_services.py --scenario FILE --log FILE [--port 0] [--max-seconds 300]
                     [--app-key KEY]

Prints "PORT <n>" on stdout once it listens on 127.0.0.1. Ends at end-of-file
on stdin, on GET /_control/quit, or after --max-seconds.

The scenario is JSON: a list of routes (or {"routes": [...]}). A route is
  {"method": "GET", "path": "/x", "query": ["d=korvo", ...], "replies": [...]}
where "query" lists raw key=value pairs that must all occur in the request's
query string (no decoding; a dict {"d": "korvo"} means the same). "method"
may be omitted (any method). The replies are served in order; the last one
repeats. A reply:
  status      HTTP status (default 200)
  headers     {"Name": "value"} or [["Name", "value"], ...]
  body        text, or body_base64, or body_file (a path)
  delay_ms    nothing is sent before this many milliseconds
  trickle     {"bytes": n, "every_ms": m}: the body in pieces of n bytes
  never_answer  read and log the request, then stay silent
  redirect    302 with this Location
  no_length   HTTP/1.0 reply without Content-Length, ended by close
  file        a local file with single-range support: HEAD gives its length,
              GET "Range: bytes=a-b" a 206 with Content-Range, else a 200 of
              the whole file. Fault options beside it:
                range: "ignore"   200 and the whole file for every request
                range_status N    status N (and a short error page) for every
                                  range request
                cut_after N       full headers, N body bytes, then close
                empty             206 with Content-Length 0
                max_reply N       a correct 206 of at most N bytes of the range
                head_no_length    HEAD without Content-Length
              (no_length applies to GET replies of a file too)
A route may also carry "check": the request's signature is verified with the
--app-key before the reply is chosen:
  "track"     GET /tracks?s=SIG&t=vexa_quillet&value=B64: SIG must be the
              upper-case hex MD5 of Base64(payload + "&" + key), payload being
              everything after the first "&"; B64 must decode to JSON
  "feedback"  POST body "error=JSON&s=SIG", split at the last "&s=": SIG must
              be the lower-case hex MD5 of Base64("error=JSON" + "&" + key)
A failed check answers 403 "bad signature" in place of the route's reply.
The scenario file is read again whenever its modification time changes; the
reply counters start over then.

Each request is logged as one JSON line, flushed before the reply:
  {"seq", "time", "method", "target" (raw, undecoded), "headers" [[k, v]...],
   "body_base64"}
plus, for a route with "check", "check" ("ok" or the reason it failed) and
"record" (the decoded JSON record, null when there is none).
"""

import argparse
import base64
import binascii
import hashlib
import json
import os
import select
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Scenario:
    """The routes of the scenario file, re-read when the file changes."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.mtime = None
        self.routes = []
        self.served = {}

    def _reload_locked(self):
        try:
            mtime = os.stat(self.path).st_mtime_ns
        except OSError:
            return
        if mtime == self.mtime:
            return
        try:
            with open(self.path, "rb") as f:
                data = json.loads(f.read().decode("utf-8"))
        except (OSError, ValueError) as e:
            sys.stderr.write("fake_services: bad scenario %s: %s\n" % (self.path, e))
            return
        if isinstance(data, dict):
            data = data.get("routes", [])
        self.mtime = mtime
        self.routes = data if isinstance(data, list) else []
        self.served = {}

    def next_reply(self, method, target):
        """(route, reply) for a request, or (None, None) when no route matches."""
        path, _, query = target.partition("?")
        pairs = query.split("&") if query else []
        with self.lock:
            self._reload_locked()
            for index, route in enumerate(self.routes):
                if not route_matches(route, method, path, pairs):
                    continue
                replies = route.get("replies") or [{}]
                n = self.served.get(index, 0)
                self.served[index] = n + 1
                return route, replies[min(n, len(replies) - 1)]
        return None, None


def signature_of(text, key, upper):
    digest = hashlib.md5(base64.b64encode((text + "&" + key).encode("utf-8"))).hexdigest()
    return digest.upper() if upper else digest


def decode_json(text):
    try:
        return json.loads(text)
    except ValueError:
        return None


def check_track(target, key):
    """(verdict, record) of a tracking request; the raw target is split by
    hand, since a query parser would read "+" as a blank."""
    _, _, query = target.partition("?")
    first, sep, payload = query.partition("&")
    if not first.startswith("s=") or not sep:
        return "no signature", None
    record = None
    prefix = "t=vexa_quillet&value="
    if payload.startswith(prefix):
        try:
            text = base64.b64decode(payload[len(prefix):], validate=True).decode("utf-8")
            record = decode_json(text)
        except (binascii.Error, UnicodeDecodeError):
            record = None
    if first[2:] != signature_of(payload, key, True):
        return "bad signature", record
    if record is None:
        return "bad record", None
    return "ok", record


def check_feedback(body, key):
    """(verdict, record) of a feedback request's body."""
    text = body.decode("utf-8", "replace")
    cut = text.rfind("&s=")
    if cut < 0:
        return "no signature", None
    form, sig = text[:cut], text[cut + 3:]
    record = decode_json(form[len("error="):]) if form.startswith("error=") else None
    if sig != signature_of(form, key, False):
        return "bad signature", record
    if record is None:
        return "bad record", None
    return "ok", record


CHECKS = {"track": lambda target, body, key: check_track(target, key),
          "feedback": lambda target, body, key: check_feedback(body, key)}


def route_matches(route, method, path, pairs):
    wanted_method = route.get("method")
    if wanted_method and wanted_method.upper() != method:
        return False
    if route.get("path") != path:
        return False
    query = route.get("query") or []
    if isinstance(query, dict):
        query = ["%s=%s" % (k, v) for k, v in query.items()]
    return all(q in pairs for q in query)


def reply_body(reply):
    if "body_base64" in reply:
        return base64.b64decode(reply["body_base64"])
    if "body_file" in reply:
        with open(reply["body_file"], "rb") as f:
            return f.read()
    body = reply.get("body", "")
    return body.encode("utf-8") if isinstance(body, str) else b""


def reply_headers(reply):
    headers = reply.get("headers") or []
    if isinstance(headers, dict):
        headers = list(headers.items())
    return [(str(k), str(v)) for k, v in headers]


class RequestLog:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8") if path else None
        self.lock = threading.Lock()
        self.seq = 0

    def write(self, method, target, headers, body, extra=None):
        with self.lock:
            self.seq += 1
            if self.file is None:
                return
            entry = {
                "seq": self.seq,
                "time": time.time(),
                "method": method,
                "target": target,
                "headers": [[k, v] for k, v in headers],
                "body_base64": base64.b64encode(body).decode("ascii"),
            }
            if extra:
                entry.update(extra)
            self.file.write(json.dumps(entry) + "\n")
            self.file.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeServices/1"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self.handle_request()

    def do_HEAD(self):
        self.handle_request()

    def do_POST(self):
        self.handle_request()

    def handle_request(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        if self.command == "GET" and self.path == "/_control/quit":
            self.send_simple(200, b"bye\n")
            os._exit(0)
        route, reply = self.server.scenario.next_reply(self.command, self.path)
        extra = None
        if route is not None and route.get("check") in CHECKS:
            verdict, record = CHECKS[route["check"]](self.path, body, self.server.app_key)
            extra = {"check": verdict, "record": record}
        self.server.request_log.write(self.command, self.path, self.headers.items(), body, extra)
        if reply is None:
            self.send_simple(404, b"not found\n")
            return
        if extra is not None and extra["check"] != "ok":
            self.send_simple(403, b"bad signature")
            return
        delay = reply.get("delay_ms", 0)
        if delay:
            time.sleep(delay / 1000.0)
        for key, serve in REPLY_KINDS:
            if reply.get(key):
                serve(self, reply)
                return
        serve_body(self, reply)

    def send_simple(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def wait_for_client_close(self):
        """Blocks until the peer closes its end (the request is read already)."""
        sock = self.connection
        while True:
            readable, _, _ = select.select([sock], [], [], 1.0)
            if readable:
                try:
                    if not sock.recv(4096):
                        return
                except OSError:
                    return


def serve_never_answer(handler, reply):
    handler.wait_for_client_close()
    handler.close_connection = True


def serve_redirect(handler, reply):
    handler.send_response(reply.get("status", 302))
    handler.send_header("Location", reply["redirect"])
    for name, value in reply_headers(reply):
        handler.send_header(name, value)
    handler.send_header("Content-Length", "0")
    handler.end_headers()


def serve_body(handler, reply):
    body = reply_body(reply)
    headers = reply_headers(reply)
    no_length = bool(reply.get("no_length"))
    if no_length:
        # An HTTP/1.0 reply whose body ends when the connection closes.
        handler.protocol_version = "HTTP/1.0"
        handler.close_connection = True
    handler.send_response(reply.get("status", 200))
    for name, value in headers:
        handler.send_header(name, value)
    if not no_length and not any(n.lower() == "content-length" for n, _ in headers):
        handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    if handler.command == "HEAD":
        return
    trickle = reply.get("trickle")
    if not trickle:
        handler.wfile.write(body)
        return
    step = max(1, int(trickle.get("bytes", 1)))
    every = trickle.get("every_ms", 100) / 1000.0
    for start in range(0, len(body), step):
        handler.wfile.write(body[start:start + step])
        handler.wfile.flush()
        time.sleep(every)


def parse_range(header, size):
    """(first, last) of a single "bytes=a-b" range inside a file of `size`
    bytes, or None."""
    if not header or not header.startswith("bytes=") or "," in header:
        return None
    first, _, last = header[6:].partition("-")
    try:
        if first == "":
            n = int(last)
            return (max(0, size - n), size - 1) if n > 0 else None
        first = int(first)
        last = int(last) if last else size - 1
    except ValueError:
        return None
    if first >= size or last < first:
        return None
    return first, min(last, size - 1)


def send_file_bytes(handler, path, start, count):
    with open(path, "rb") as f:
        f.seek(start)
        while count > 0:
            data = f.read(min(count, 1 << 20))
            if not data:
                return
            handler.wfile.write(data)
            count -= len(data)


def serve_file(handler, reply):
    """A local file with single-range support, and the faults of a bad mirror."""
    path = reply["file"]
    size = os.path.getsize(path)
    no_length = bool(reply.get("no_length"))
    if handler.command == "HEAD":
        if reply.get("head_no_length"):
            no_length = True
        start_reply(handler, 200, [("Accept-Ranges", "bytes")], None if no_length else size)
        return
    header = handler.headers.get("Range")
    if header and reply.get("range_status"):
        body = b"error page\n"
        start_reply(handler, int(reply["range_status"]), [("Content-Type", "text/plain")], len(body))
        handler.wfile.write(body)
        return
    span = parse_range(header, size) if reply.get("range") != "ignore" else None
    if header and span is None and reply.get("range") != "ignore":
        start_reply(handler, 416, [("Content-Range", "bytes */%d" % size)], 0)
        return
    if reply.get("empty") and header:
        start_reply(handler, 206, [], 0)
        return
    if span is None:
        status, first, count, extra = 200, 0, size, []
    else:
        first, last = span
        if reply.get("max_reply"):
            last = min(last, first + int(reply["max_reply"]) - 1)
        status, count = 206, last - first + 1
        extra = [("Content-Range", "bytes %d-%d/%d" % (first, last, size))]
    start_reply(handler, status, extra + [("Accept-Ranges", "bytes")], None if no_length else count)
    if reply.get("cut_after") is not None:
        send_file_bytes(handler, path, first, min(count, int(reply["cut_after"])))
        handler.wfile.flush()
        handler.close_connection = True
        try:
            handler.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        return
    send_file_bytes(handler, path, first, count)


def start_reply(handler, status, headers, length):
    """Status line and headers; `length` None: an HTTP/1.0 reply ended by close."""
    if length is None:
        handler.protocol_version = "HTTP/1.0"
        handler.close_connection = True
    handler.send_response(status)
    for name, value in headers:
        handler.send_header(name, value)
    if length is not None:
        handler.send_header("Content-Length", str(length))
    handler.end_headers()


# Reply kinds chosen by a key of the reply, in this order; a reply without any
# of them is a plain body reply.
REPLY_KINDS = [
    ("never_answer", serve_never_answer),
    ("redirect", serve_redirect),
    ("file", serve_file),
]


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A client that hangs up mid-reply (cancel, time limits) is expected.
        exc = sys.exc_info()[1]
        if isinstance(exc, (ConnectionError, socket.timeout, BrokenPipeError)):
            return
        super().handle_error(request, client_address)


def exit_at_stdin_eof():
    try:
        while os.read(sys.stdin.fileno(), 4096):
            pass
    except OSError:
        pass
    os._exit(0)


def exit_after(seconds):
    time.sleep(seconds)
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--log", default="")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--max-seconds", type=float, default=300)
    parser.add_argument("--app-key", default="")
    args = parser.parse_args()

    server = Server(("127.0.0.1", args.port), Handler)
    server.scenario = Scenario(args.scenario)
    server.request_log = RequestLog(args.log)
    server.app_key = args.app_key
    threading.Thread(target=exit_at_stdin_eof, daemon=True).start()
    threading.Thread(target=exit_after, args=(args.max_seconds,), daemon=True).start()
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
