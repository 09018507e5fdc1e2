#!/usr/bin/env python3
"""Key press to shell latency in the real Pellwyn window, under its own Xvfb.

Opens Pellwyn, opens a second tab in which a probe program records when each key arrives, and sends
key presses with xdotool: first while the other tab is idle, then while the other tab floods output
(`yes` of a long line). Prints median and 95th percentile in milliseconds. The figure covers X,
Pellwyn's key handling, the pty and the probe; it says whether a flood in a background tab holds up
typing in the active one.

Usage: key_latency.py PATH_TO_PELLWYN [--keys N] [--display :NN]
"""
import argparse
import os
import statistics
import tempfile
import time

from pellwyn_window import PellwynWindow, wait

PROBE = r'''
import os, sys, time, tty
out = sys.argv[1]
tty.setraw(0)
with open(out + ".tmp", "w") as f:
    f.write("ready\n")
os.rename(out + ".tmp", out)
with open(out, "a", buffering=1) as f:
    while True:
        data = os.read(0, 64)
        if not data or b"q" in data:
            break
        now = time.time()
        for _ in data:
            f.write("%.6f\n" % now)
'''


def stamps(path):
    try:
        with open(path) as f:
            return [float(x) for x in f.read().split()[1:]]
    except (OSError, ValueError):
        return []


def measure(window, probe_out, keys):
    lat = []
    for _ in range(keys):
        before = len(stamps(probe_out))
        t0 = time.time()
        window.xdo("key", "a")
        wait(lambda: len(stamps(probe_out)) > before, 10, "the key to reach the probe")
        lat.append((stamps(probe_out)[before] - t0) * 1000.0)
        time.sleep(0.05)
    return lat


def report(label, lat):
    lat = sorted(lat)
    p95 = lat[min(len(lat) - 1, int(round(0.95 * (len(lat) - 1))))]
    print("  %-34s median %6.1f ms   p95 %6.1f ms   (n=%d)" % (label, statistics.median(lat), p95,
                                                               len(lat)))


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("pellwyn")
    ap.add_argument("--keys", type=int, default=30)
    ap.add_argument("--display", default=os.environ.get("KL_DISPLAY", ":94"))
    a = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="pellwyn-keylat-probe-") as probe_dir:
        probe = os.path.join(probe_dir, "probe.py")
        with open(probe, "w") as f:
            f.write(PROBE)
        probe_out = os.path.join(probe_dir, "keys.txt")
        with PellwynWindow(a.pellwyn, a.display, "pellwyn-keylat-") as w:
            time.sleep(1.0)

            def type_line(text):
                w.xdo("type", "--delay", "2", text)
                w.xdo("key", "Return")

            w.xdo("key", "super+t")  # second tab: the probe
            time.sleep(1.0)
            type_line("python3 -I %s %s" % (probe, probe_out))
            wait(lambda: os.path.exists(probe_out), 20, "the probe")
            idle = measure(w, probe_out, a.keys)

            w.xdo("key", "super+bracketleft")  # first tab: start the flood
            time.sleep(0.3)
            type_line("yes 'flood flood flood flood flood flood flood flood flood flood flood flood'")
            time.sleep(0.5)
            w.xdo("key", "super+bracketright")  # back to the probe
            time.sleep(0.5)
            flood = measure(w, probe_out, a.keys)

    print("Pellwyn %s, display %s" % (os.path.abspath(a.pellwyn), a.display))
    report("other tab idle", idle)
    report("other tab flooding (yes)", flood)


if __name__ == "__main__":
    main()
