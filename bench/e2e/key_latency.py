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
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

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


def xdo(display, *args):
    return subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display),
                          capture_output=True, text=True, timeout=20)


def wait(pred, timeout, what):
    end = time.time() + timeout
    while time.time() < end:
        if pred():
            return
        time.sleep(0.02)
    raise RuntimeError("timed out waiting for " + what)


def stamps(path):
    try:
        with open(path) as f:
            return [float(x) for x in f.read().split()[1:]]
    except (OSError, ValueError):
        return []


def measure(display, probe_out, keys):
    lat = []
    for _ in range(keys):
        before = len(stamps(probe_out))
        t0 = time.time()
        xdo(display, "key", "a")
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
    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            sys.exit("missing " + tool)

    work = tempfile.mkdtemp(prefix="pellwyn-keylat-")
    home = os.path.join(work, "home")
    os.makedirs(home)
    with open(os.path.join(home, ".bashrc"), "w") as f:
        f.write("PS1='$ '\n")
    probe = os.path.join(work, "probe.py")
    with open(probe, "w") as f:
        f.write(PROBE)
    probe_out = os.path.join(work, "keys.txt")

    xvfb = subprocess.Popen(["Xvfb", a.display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    app = None
    try:
        time.sleep(1.0)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
               "DISPLAY": a.display, "SHELL": "/bin/bash", "LANG": "C.UTF-8",
               "USER": os.environ.get("USER", "root"), "XDG_RUNTIME_DIR": work}
        app = subprocess.Popen([a.pellwyn], env=env, cwd=work, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
        win = []

        def found():
            ids = xdo(a.display, "search", "--onlyvisible", "--name", "^Pellwyn$").stdout.split()
            win[:] = ids
            return bool(ids)
        wait(found, 20, "the window")
        xdo(a.display, "windowfocus", win[-1])
        time.sleep(1.0)

        def type_line(text):
            xdo(a.display, "type", "--delay", "2", text)
            xdo(a.display, "key", "Return")

        xdo(a.display, "key", "super+t")  # second tab: the probe
        time.sleep(1.0)
        type_line("python3 -I %s %s" % (probe, probe_out))
        wait(lambda: os.path.exists(probe_out), 20, "the probe")
        idle = measure(a.display, probe_out, a.keys)

        xdo(a.display, "key", "super+bracketleft")  # first tab: start the flood
        time.sleep(0.3)
        type_line("yes 'flood flood flood flood flood flood flood flood flood flood flood flood'")
        time.sleep(0.5)
        xdo(a.display, "key", "super+bracketright")  # back to the probe
        time.sleep(0.5)
        flood = measure(a.display, probe_out, a.keys)

        print("Pellwyn %s, display %s" % (a.pellwyn, a.display))
        report("other tab idle", idle)
        report("other tab flooding (yes)", flood)
    finally:
        if app:
            os.killpg(app.pid, signal.SIGTERM)
            try:
                app.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(app.pid, signal.SIGKILL)
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
