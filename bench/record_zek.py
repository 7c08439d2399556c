"""Runs zek in place of zek and records what one link did.

compare_outputs.py installs a small launcher named `zek` that calls main()
here with its settings; a test harness (lit, or any script that takes a zek
path) then runs it like zek. Each call runs the real binary with the same
arguments, standard input and program name, passes its output streams on as
they come and exits with its status, and leaves a record: the arguments,
the working directory, standard output, standard error, the exit status,
and a copy of every file that changed under the watched folders while it
ran (outputs, maps, whatever a script's statements wrote).

Records go to RECORDS/KEY/ORDINAL: KEY names the test (a lit test's name,
taken from its %t paths), ORDINAL counts the test's zek calls, which a test
makes one after another. Where the caller sends both streams to one place,
the record holds them as one, in their order.
"""

import hashlib
import json
import os
import re
import selectors
import shutil
import signal
import subprocess
import sys

# A lit test's temporary names are <exec root>/<folder>/Output/<file>.tmp...
LIT_TMP = re.compile(r"^(?P<test>(?:.*/)?Output/[^/]+?)\.tmp")

# zek's options that name a file it writes; the watched folders see the
# rest.
OUTPUT_OPTIONS = ("-o", "--output", "-output", "-Map", "--Map", "--out-implib")


def named_outputs(args, cwd):
    """The files the arguments ask zek to write, and a.out when they name
    no output."""
    found, named = [], False
    for k, a in enumerate(args):
        opt, value = a, None
        if a.split("=", 1)[0] in OUTPUT_OPTIONS and "=" in a:
            opt, value = a.split("=", 1)
        elif a in OUTPUT_OPTIONS and k + 1 < len(args):
            value = args[k + 1]
        elif a.startswith("-o") and a[2:3] not in ("", "-") \
                and not a.startswith(("-output", "-oformat")):
            opt, value = "-o", a[2:]
        if value is not None:
            found.append(os.path.join(cwd, value))
            named |= opt in ("-o", "--output", "-output")
    if not named:
        found.append(os.path.join(cwd, "a.out"))
    return found


def test_key(cwd, args, settings):
    """The name of the test this call belongs to, or of the harness."""
    root = settings.get("lit_root")
    if root:
        for p in [cwd, *(os.path.join(cwd, a.split("=", 1)[-1]) for a in args)]:
            rel = os.path.relpath(os.path.normpath(p), root)
            m = LIT_TMP.match(rel)
            if m:
                return m.group("test").replace("/Output/", "/").replace("Output/", "")
        # No temporary name: one folder's calls without files, told apart
        # by their arguments, as their order across tests is not fixed.
        folder = os.path.relpath(cwd, root).replace("/Output", "")
        digest = hashlib.sha1("\0".join(args).encode()).hexdigest()[:16]
        return os.path.join(folder, "no-test-name", digest)
    return settings.get("key", "unknown")


def watched(cwd, key, settings):
    """The folders and name prefixes whose files a call may write."""
    places = [(cwd, "", False)]
    root = settings.get("lit_root")
    if root and key != "unknown":
        folder, name = os.path.split(key)
        places.append((os.path.join(root, folder, "Output"), name + ".tmp", True))
    for d in settings.get("watch", []):
        places.append((d, "", True))
    return places


def snapshot(places, extra):
    """(inode, size, modification time) of every file in the places."""
    seen = {}

    def add(path):
        try:
            st = os.stat(path)
        except OSError:
            return
        if os.path.isfile(path):
            seen[path] = (st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)

    for folder, prefix, deep in places:
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            if not name.startswith(prefix):
                continue
            path = os.path.join(folder, name)
            if deep and os.path.isdir(path) and not os.path.islink(path):
                for dirpath, _, files in os.walk(path):
                    for f in files:
                        add(os.path.join(dirpath, f))
            else:
                add(path)
    for path in extra:
        add(os.path.normpath(path))
    return seen


def new_record(records, key):
    """RECORDS/KEY/N for the lowest N not yet taken."""
    base = os.path.join(records, key)
    os.makedirs(base, exist_ok=True)
    n = 0
    while True:
        path = os.path.join(base, f"{n:03d}")
        try:
            os.mkdir(path)
            return path
        except FileExistsError:
            n += 1


def same_target(a, b):
    """Whether two descriptors write to one file or pipe (2>&1)."""
    try:
        x, y = os.fstat(a), os.fstat(b)
    except OSError:
        return False
    return (x.st_dev, x.st_ino) == (y.st_dev, y.st_ino)


def forward(p):
    """Passes the child's streams on as they come; returns their bytes."""
    got = {f: bytearray() for f in (p.stdout, p.stderr) if f is not None}
    to = {p.stdout: sys.stdout.buffer, p.stderr: sys.stderr.buffer}
    sel = selectors.DefaultSelector()
    for f in got:
        sel.register(f, selectors.EVENT_READ)
    while sel.get_map():
        for k, _ in sel.select():
            data = os.read(k.fd, 65536)
            if not data:
                sel.unregister(k.fileobj)
                continue
            got[k.fileobj] += data
            to[k.fileobj].write(data)
            to[k.fileobj].flush()
    return bytes(got[p.stdout]), bytes(got.get(p.stderr, b""))


def main(settings):
    args = sys.argv[1:]
    cwd = os.getcwd()
    key = test_key(cwd, args, settings)
    places = watched(cwd, key, settings)
    outputs = named_outputs(args, cwd)
    before = snapshot(places, outputs)
    # Where the caller merged the two streams, the child writes both into
    # one pipe too, so that their order stays as it would be.
    merged = same_target(1, 2)
    p = subprocess.Popen([sys.argv[0], *args], executable=settings["exe"],
                         stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT if merged else subprocess.PIPE)
    # A test may stop the link by signalling this launcher: pass the stop
    # signals on, so that the link sees them as it would without us.
    for s in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGPIPE, signal.SIGXFSZ):
        signal.signal(s, lambda sig, _frame: p.send_signal(sig))
    out, err = forward(p)
    status = p.wait()
    after = snapshot(places, outputs)

    rec = new_record(settings["records"], key)
    files = {}
    for k, path in enumerate(sorted(set(after) | set(before))):
        if after.get(path) == before.get(path):
            continue
        rel = os.path.relpath(path, settings.get("path_base", cwd))
        if path not in after:
            files[rel] = {"removed": True}
            continue
        copy = f"file{k}"
        try:
            shutil.copyfile(path, os.path.join(rec, copy))
            files[rel] = {"copy": copy, "mode": os.stat(path).st_mode & 0o7777}
        except OSError as e:
            files[rel] = {"unreadable": str(e)}
    with open(os.path.join(rec, "stdout"), "wb") as f:
        f.write(out)
    with open(os.path.join(rec, "stderr"), "wb") as f:
        f.write(err)
    with open(os.path.join(rec, "call.json"), "w") as f:
        json.dump({"args": args, "cwd": os.path.relpath(cwd, settings.get("path_base", cwd)),
                   "status": status, "merged": merged, "files": files}, f, indent=1)
    if status < 0:
        # Die of the same signal, for a harness that tells a crash apart.
        signal.signal(-status, signal.SIG_DFL)
        os.kill(os.getpid(), -status)
    sys.exit(status)
