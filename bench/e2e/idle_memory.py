#!/usr/bin/env python3
"""Resident memory of a fresh Pellwyn window with one idle bash tab, and the time a quit takes.

    bench/e2e/idle_memory.py [path/to/pellwyn] [--runs 5] [--display :77] [--top 12]

Each run starts the window through pellwyn_window.py (its own Xvfb, a private HOME, 120x40),
waits for the tab's shell and then for the resident size to stay the same for a second, and
reads /proc/PID/smaps_rollup and /proc/PID/smaps: total, anonymous, file-backed, the X server's
shared image that backs the window, and the mappings with the most resident pages. It then
presses Ctrl+Shift+Q, times the press to the end of the process, and checks that no shell of the
window is left. Prints each run and the medians; nothing here passes or fails. Linux only.
"""
import argparse
import collections
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pellwyn_window import PellwynWindow, wait  # noqa: E402


def rollup(pid):
    fields = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                fields[parts[0][:-1]] = int(parts[1])
    return fields


def figures_of(pid):
    """Totals in MiB: the X server's shared image (the window's backing store) apart from the
    files, since smaps_rollup counts it as neither anonymous nor shared memory."""
    fields = rollup(pid)
    rss_by_name, _ = mappings(pid)
    shm = sum(kib for name, kib in rss_by_name.items() if is_shared_image(name))
    rss = fields.get("Rss", 0)
    anon = fields.get("Anonymous", 0)
    return {"rss": rss / 1024, "anon": anon / 1024, "shm": shm / 1024,
            "file": (rss - anon - shm) / 1024,
            "private_dirty": fields.get("Private_Dirty", 0) / 1024}


def is_shared_image(name):
    return name.startswith("/memfd:") or name.startswith("memfd:") or name.startswith("/SYSV") \
        or name.startswith("SYSV")


def mappings(pid):
    """Rss and Private_Dirty in KiB per mapped file (or [heap], [anon], ...)."""
    rss = collections.Counter()
    dirty = collections.Counter()
    name = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            if not parts[0].endswith(":") and "-" in parts[0]:
                name = " ".join(parts[5:]) if len(parts) > 5 else "[anon]"
                if name.startswith("/") and not name.startswith("/memfd:"):
                    name = os.path.basename(name)
            elif parts[0] == "Rss:":
                rss[name] += int(parts[1])
            elif parts[0] == "Private_Dirty:":
                dirty[name] += int(parts[1])
    return rss, dirty


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[-1].split()[0] != "Z"
    except OSError:
        return False


def vm_rss(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def one_run(pellwyn, display, top):
    with PellwynWindow(pellwyn, display, "pellwyn-idlemem-") as w:
        pid = w.app.pid
        wait(lambda: children(pid), 20, "the tab's shell")
        shells = children(pid)
        # Settled: the same resident size over a second (the first frame and the prompt are in).
        last = [vm_rss(pid), time.time()]

        def settled():
            now = vm_rss(pid)
            if now != last[0]:
                last[:] = [now, time.time()]
            return time.time() - last[1] >= 1.0
        wait(settled, 30, "the resident size to settle", interval=0.1)
        figures = figures_of(pid)
        rss, dirty = mappings(pid)
        t0 = time.monotonic()
        w.xdo("key", "ctrl+shift+q")
        try:
            w.app.wait(10)
            figures["quit_ms"] = (time.monotonic() - t0) * 1000
        except subprocess.TimeoutExpired:
            figures["quit_ms"] = float("nan")
        figures["left"] = sum(1 for s in shells if alive(s))
        return figures, rss, dirty


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "..", os.environ.get("PELLWYN_BUILD_DIR", "build"),
                           "src", "app", "pellwyn")
    ap = argparse.ArgumentParser()
    ap.add_argument("pellwyn", nargs="?", default=default)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--display", default=os.environ.get("IDLE_DISPLAY", ":77"))
    ap.add_argument("--top", type=int, default=12, help="mappings to list (0: none)")
    args = ap.parse_args()
    runs = []
    print("idle window, one bash tab, %s" % os.environ.get("PELLWYN_GRID", "120x40"))
    print("  run   RSS MiB  anon MiB  file MiB  X shm MiB  dirty MiB  quit ms  shells left")
    for i in range(args.runs):
        figures, rss, dirty = one_run(args.pellwyn, args.display, args.top)
        runs.append(figures)
        print("  %3d  %8.1f  %8.1f  %8.1f  %9.1f  %9.1f  %7.0f  %d" % (
            i + 1, figures["rss"], figures["anon"], figures["file"], figures["shm"],
            figures["private_dirty"], figures["quit_ms"], figures["left"]))
    med = {k: statistics.median(r[k] for r in runs) for k in
           ("rss", "anon", "file", "shm", "private_dirty", "quit_ms")}
    print("  med  %8.1f  %8.1f  %8.1f  %9.1f  %9.1f  %7.0f" % (
        med["rss"], med["anon"], med["file"], med["shm"], med["private_dirty"], med["quit_ms"]))
    if args.top > 0:
        print("  largest mappings of the last run (Rss KiB, Private_Dirty KiB):")
        for name, kib in rss.most_common(args.top):
            print("    %7d %7d  %s" % (kib, dirty[name], name))


if __name__ == "__main__":
    main()
