#!/usr/bin/python3
"""Stand-in for tools/NyUpload: appends one JSON line to NyUpload.calls beside
itself with its arguments, working folder and open descriptors, then ends."""
import json
import os
import sys

fds = {}
for name in os.listdir("/proc/self/fd"):
    try:
        fds[name] = os.readlink("/proc/self/fd/" + name)
    except OSError:
        pass  # the listing's own descriptor, closed by now
record = {"argv": sys.argv[1:], "cwd": os.getcwd(), "fds": fds}
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "NyUpload.calls"), "a") as out:
    out.write(json.dumps(record) + "\n")
