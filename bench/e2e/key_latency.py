#!/usr/bin/env python3
"""Key press to shell latency in the real Pellwyn window, under its own Xvfb.

Opens Pellwyn, opens a second tab in which a probe program records when each key arrives, and sends
key presses with xdotool: first while the other tab is idle, then while the other tab floods output
(`yes` of a long line), then (with --panes N, default 4) while N bottom panes opened with View >
Split Down each run `yes` on screen beside the probe's tab. Prints median and 95th percentile in
milliseconds. The figure covers X, Pellwyn's key handling, the pty and the probe; it says whether a
flood in a background tab, or in panes shown next to the active tab, holds up typing in it.

With --pane-cpu-mb M (default 50) it then prints Pellwyn's CPU time per MB of output for M MB
printed in a tab and the same in a pane (from /proc/<pid>/stat; Linux only).

The split entries are reached by clicking the toolbar's View menu at fixed offsets from the
window's corner (--view-menu X,Y and --split-down X,Y if the chrome changes).

Usage: key_latency.py PATH_TO_PELLWYN [--keys N] [--panes N] [--pane-cpu-mb M] [--display :NN]
"""
import argparse
import os
import signal
import statistics
import subprocess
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


def cpu_seconds(pid):
    """User plus system CPU of the process (not its children), in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def shells_of(pid):
    """The direct children of the process (its tabs' and panes' shells)."""
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        out.append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    return out


def stop_descendants_named(pid, name):
    """SIGINT to the processes called `name` that Pellwyn's shells started (the panes' `yes`)."""
    shells = set(shells_of(pid))
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                text = f.read()
            comm = text[text.index("(") + 1:text.rindex(")")]
            ppid = int(text.rsplit(")", 1)[1].split()[1])
            if comm == name and ppid in shells:
                os.kill(int(entry), signal.SIGINT)
        except (OSError, ValueError):
            pass


def split_down(w, view_menu, split_down_entry):
    """View > Split Down; waits for the new pane's shell."""
    before = len(shells_of(w.app.pid))
    win = w.xdo("search", "--onlyvisible", "--name", "^Pellwyn$").stdout.split()[-1]
    w.xdo("mousemove", "--window", win, str(view_menu[0]), str(view_menu[1]), "click", "1")
    time.sleep(0.4)
    w.xdo("mousemove", "--window", win, str(split_down_entry[0]), str(split_down_entry[1]),
          "click", "1")
    wait(lambda: len(shells_of(w.app.pid)) > before, 10, "the pane's shell")
    time.sleep(0.5)


def report(label, lat):
    lat = sorted(lat)
    p95 = lat[min(len(lat) - 1, int(round(0.95 * (len(lat) - 1))))]
    print("  %-34s median %6.1f ms   p95 %6.1f ms   max %6.1f ms   (n=%d)"
          % (label, statistics.median(lat), p95, lat[-1], len(lat)))


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("pellwyn")
    ap.add_argument("--keys", type=int, default=30)
    ap.add_argument("--panes", type=int, default=4)
    ap.add_argument("--pane-cpu-mb", type=float, default=50)
    ap.add_argument("--view-menu", default="178,18")
    ap.add_argument("--split-down", default="200,153")
    ap.add_argument("--screenshot", help="saves the screen with the panes printing here")
    ap.add_argument("--display", default=os.environ.get("KL_DISPLAY", ":94"))
    a = ap.parse_args()
    view_menu = [int(x) for x in a.view_menu.split(",")]
    split_entry = [int(x) for x in a.split_down.split(",")]
    panes = []
    cpu = []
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

            if a.panes > 0:
                # Stop the background flood, then open the panes beside the probe's tab; each
                # takes the focus when it opens, and Command+Alt+Up hands it back to the tab.
                w.xdo("key", "super+bracketleft")
                time.sleep(0.3)
                w.xdo("key", "ctrl+c")
                time.sleep(0.5)
                w.xdo("key", "super+bracketright")
                time.sleep(0.5)
                for _ in range(a.panes):
                    split_down(w, view_menu, split_entry)
                    type_line("yes 'pane pane pane pane pane pane pane pane pane pane pane'")
                    time.sleep(0.2)
                for _ in range(a.panes):
                    w.xdo("key", "super+alt+Up")
                    time.sleep(0.1)
                time.sleep(1.0)
                if a.screenshot:
                    subprocess.run(["import", "-window", "root", a.screenshot],
                                   env=dict(os.environ, DISPLAY=a.display))
                panes = measure(w, probe_out, a.keys)
                w.xdo("type", "q")  # ends the probe; the tab's shell is back at its prompt
                stop_descendants_named(w.app.pid, "yes")
                time.sleep(1.0)

            if a.pane_cpu_mb > 0:
                # Alternating (tab, pane, pane, tab) evens out a machine whose load drifts.
                size = int(a.pane_cpu_mb * 1e6)
                w.xdo("key", "super+bracketleft")  # the first tab, idle again
                time.sleep(0.5)
                if a.panes <= 0:
                    split_down(w, view_menu, split_entry)
                for run, where in enumerate(("tab", "pane", "pane", "tab")):
                    done = os.path.join(probe_dir, "done-%d" % run)
                    w.xdo("key", "super+bracketleft" if where == "tab" else "super+alt+Down")
                    time.sleep(0.5)
                    before = cpu_seconds(w.app.pid)
                    t0 = time.time()
                    type_line("yes 'cpu cpu cpu cpu cpu cpu cpu cpu cpu cpu cpu cpu cpu cpu' "
                              "| head -c %d; touch %s" % (size, done))
                    wait(lambda: os.path.exists(done), 600, "the output in the " + where)
                    time.sleep(0.3)  # the last slices reach the screen
                    used = cpu_seconds(w.app.pid) - before
                    cpu.append((where, used, time.time() - t0))

    print("Pellwyn %s, display %s" % (os.path.abspath(a.pellwyn), a.display))
    report("other tab idle", idle)
    report("other tab flooding (yes)", flood)
    if panes:
        report("%d bottom panes printing (yes)" % a.panes, panes)
        print("  panes / idle median: %.2fx" % (statistics.median(panes) / statistics.median(idle)))
    for where, used, wall in cpu:
        print("  %.0f MB printed in a %-4s  Pellwyn CPU %6.1f ms/MB   (%.1f s wall)"
              % (a.pane_cpu_mb, where, used * 1000.0 / a.pane_cpu_mb, wall))


if __name__ == "__main__":
    main()
