#!/usr/bin/env python3
"""What Pellwyn's history database costs, from one termbench run with and without it.

Reads the harness's raw.jsonl (every single measurement) and prints, per throughput workload:
  - throughput with history as % of without: median MB/s with ÷ median MB/s without;
  - CPU with ÷ without: median CPU ms/MB (process tree + X server) with ÷ median without;
  - the same two ratios as the median of the per-round pairs (with and without run one after the
    other in each round, so slow drift of the machine cancels), with their lowest and highest;
and the resident memory of the memory workload with history (idle, after the flood, peak).
Usage: history_cost.py RAW_JSONL [WITH_LABEL] [WITHOUT_LABEL]
Printing figures is all it does: nothing here passes or fails.
"""
import json
import statistics
import sys


def cpu_ms_per_mb(r):
    return 1000.0 * (r["cpu_s"] + r.get("xvfb_cpu_s", 0.0)) / (r["bytes"] / 1e6)


def throughput_runs(rows, term, workload):
    return [r for r in rows if r.get("term") == term and r.get("workload") == workload
            and "error" not in r and "mbps" in r and "cpu_s" in r]


def fmt_range(values, scale=1.0, digits=1):
    if not values:
        return "-"
    v = sorted(x * scale for x in values)
    return "%.*f (%.*f–%.*f)" % (digits, statistics.median(v), digits, v[0], digits, v[-1])


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with_label = sys.argv[2] if len(sys.argv) > 2 else "pellwyn"
    without_label = sys.argv[3] if len(sys.argv) > 3 else "pellwyn-nohistory"
    with open(sys.argv[1]) as f:
        rows = [json.loads(line) for line in f if line.strip()]
    workloads = [w for w in ("ascii", "color", "utf8")
                 if throughput_runs(rows, with_label, w) and throughput_runs(rows, without_label, w)]
    if not workloads:
        print("no throughput runs of both %s and %s in %s" % (with_label, without_label, sys.argv[1]))
        return 1

    print("| workload | rounds | MB/s with | MB/s without | with as % of without | "
          "CPU ms/MB with | CPU ms/MB without | CPU with ÷ without | "
          "per round: % of without | per round: CPU ratio |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for w in workloads:
        on, off = throughput_runs(rows, with_label, w), throughput_runs(rows, without_label, w)
        mb_on, mb_off = [r["mbps"] for r in on], [r["mbps"] for r in off]
        cpu_on, cpu_off = [cpu_ms_per_mb(r) for r in on], [cpu_ms_per_mb(r) for r in off]
        # The harness runs the terminals in the same order every round: the n-th run of each
        # belongs to the same round.
        rounds = min(len(on), len(off))
        pair_mb = [a / b for a, b in zip(mb_on, mb_off)][:rounds]
        pair_cpu = [a / b for a, b in zip(cpu_on, cpu_off) if b > 0][:rounds]
        print("| %s | %d | %s | %s | %.1f | %s | %s | %.2f | %s | %s |" % (
            w, rounds, fmt_range(mb_on), fmt_range(mb_off),
            100.0 * statistics.median(mb_on) / statistics.median(mb_off),
            fmt_range(cpu_on), fmt_range(cpu_off),
            statistics.median(cpu_on) / statistics.median(cpu_off),
            fmt_range(pair_mb, 100.0), fmt_range(pair_cpu, 1.0, 2)))

    mem = [r for r in rows if r.get("term") == with_label and r.get("mode") == "mem"
           and "error" not in r and "after" in r]
    if mem:
        idle = [r["idle"]["rss_kb"] / 1024.0 for r in mem]
        after = [r["after"]["rss_kb"] / 1024.0 for r in mem]
        peak = [r["peak_kb"] / 1024.0 for r in mem]
        grow_after = [a - i for a, i in zip(after, idle)]
        grow_peak = [p - i for p, i in zip(peak, idle)]
        print()
        print("%s resident memory, MiB, median (min–max) of %d: idle %s, after the flood %s "
              "(idle + %s), peak %s (idle + %s)" % (
                  with_label, len(mem), fmt_range(idle), fmt_range(after), fmt_range(grow_after),
                  fmt_range(peak), fmt_range(grow_peak)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
