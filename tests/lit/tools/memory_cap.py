#!/usr/bin/env python3
"""Runs a command under a cap on its resident memory:
memory_cap.py MEGABYTES COMMAND [ARGUMENT...]

The command is killed as soon as its resident size passes the cap, and the
cap also holds for its peak size when it ends. A limit on address space
(ulimit -v) would do the same, but the sanitizer builds reserve terabytes
of address space. Exits 1 (with a line on standard error) when the cap was
passed, else with the command's own status."""
import os
import subprocess
import sys
import time

POLL_SECONDS = 0.005


def resident_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: memory_cap.py MEGABYTES COMMAND [ARGUMENT...]")
    cap_kb = int(sys.argv[1]) * 1024
    child = subprocess.Popen(sys.argv[2:])
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid != 0:
            break
        if resident_kb(child.pid) > cap_kb:
            child.kill()
            os.wait4(child.pid, 0)
            sys.exit(f"memory_cap.py: {sys.argv[2]} passed {sys.argv[1]} MB; killed")
        time.sleep(POLL_SECONDS)
    if usage.ru_maxrss > cap_kb:
        sys.exit(f"memory_cap.py: {sys.argv[2]} peaked at {usage.ru_maxrss // 1024} MB, "
                 f"above {sys.argv[1]} MB")
    sys.exit(os.waitstatus_to_exitcode(status))


main()
