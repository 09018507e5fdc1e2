#!/usr/bin/env python3
"""Background cost of Pellwyn's idle tabs, under its own Xvfb.

A tab whose shell does not report its directory (OSC 7) polls it a second after it opens and then
every three seconds: on Linux from /proc, elsewhere with one `lsof`. bash tabs load the shell
integration, which reports the directory, so they do not poll at all. This starts Pellwyn with bash
tabs, opens tabs with xdotool until there are N (10), lets them settle and then prints:

  1. for comparison, the time `lsof -a -p PID -d cwd -Fn` takes on one of Pellwyn's shells, the
     program a poll started before it read /proc (median and max of --polls runs, wall time; the
     poll itself is measured by bench/capture/cwd_poll_bench);
  2. Pellwyn's CPU over --seconds (60) with every tab idle, from /proc/<pid>/stat: the process
     itself (utime+stime) and with the poll programs it started and reaped (cutime+cstime), as a
     share of one core and as ms of CPU per second.

The shells are children of Pellwyn too, but are reaped only at exit, so their own (idle) CPU is not
in the figure. Linux only (/proc); prints figures, never passes or fails.

Usage: idle_tabs.py PATH_TO_PELLWYN [--tabs N] [--seconds S] [--polls N] [--display :NN]
"""
import argparse
import os
import statistics
import subprocess
import time

from pellwyn_window import PellwynWindow, wait

CLK_TCK = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    """(own utime+stime, reaped children's cutime+cstime) in clock ticks."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # fields[0] is the state (field 3); utime is field 14.
    utime, stime, cutime, cstime = (int(x) for x in fields[11:15])
    return utime + stime, cutime + cstime


def children(pid):
    out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout
    return [int(x) for x in out.split()]


def shell_children(pid):
    result = []
    for child in children(pid):
        try:
            with open("/proc/%d/comm" % child) as f:
                if f.read().strip() == "bash":
                    result.append(child)
        except OSError:
            pass
    return result


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("pellwyn")
    ap.add_argument("--tabs", type=int, default=10)
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--polls", type=int, default=20)
    ap.add_argument("--display", default=os.environ.get("IT_DISPLAY", ":95"))
    a = ap.parse_args()
    env = {"XDG_DATA_HOME": "{work}/data", "XDG_CONFIG_HOME": "{work}/config"}
    with PellwynWindow(a.pellwyn, a.display, "pellwyn-idle-",
                       tools=("Xvfb", "xdotool", "lsof", "pgrep"), extra_env=env) as w:
        wait(lambda: len(shell_children(w.app.pid)) >= 1, 20, "the first tab's shell")
        while len(shell_children(w.app.pid)) < a.tabs:
            have = len(shell_children(w.app.pid))
            w.xdo("key", "super+t")
            wait(lambda: len(shell_children(w.app.pid)) > have, 10, "a new tab")
        shells = shell_children(w.app.pid)
        time.sleep(5.0)  # past every tab's first poll and start-up

        # 1. one poll
        shell = shells[0]
        times = []
        for _ in range(a.polls):
            t0 = time.perf_counter()
            r = subprocess.run(["lsof", "-a", "-p", str(shell), "-d", "cwd", "-Fn"],
                               capture_output=True, text=True)
            times.append((time.perf_counter() - t0) * 1000.0)
            if r.returncode != 0 or not any(l.startswith("n/") for l in r.stdout.splitlines()):
                print("  warning: lsof found no directory for pid %d" % shell)
            time.sleep(0.05)

        # 2. idle CPU
        own0, reaped0 = cpu_ticks(w.app.pid)
        w0 = time.time()
        time.sleep(a.seconds)
        own1, reaped1 = cpu_ticks(w.app.pid)
        wall = time.time() - w0
        own = (own1 - own0) / CLK_TCK
        reaped = (reaped1 - reaped0) / CLK_TCK

        load = os.getloadavg()
        print("Pellwyn %s, display %s, %d tabs (%d shells), load average %.2f %.2f %.2f"
              % (w.pellwyn, a.display, a.tabs, len(shells), *load))
        print("  lsof on a shell (what a poll cost before /proc):  median %6.1f ms   max %6.1f ms   (n=%d)"
              % (statistics.median(times), max(times), len(times)))
        print("  idle CPU over %.0f s, Pellwyn alone:            %5.2f %% of a core  (%6.1f ms/s)"
              % (wall, 100.0 * own / wall, 1000.0 * own / wall))
        print("  idle CPU over %.0f s, with its poll programs:   %5.2f %% of a core  (%6.1f ms/s)"
              % (wall, 100.0 * (own + reaped) / wall, 1000.0 * (own + reaped) / wall))


if __name__ == "__main__":
    main()
