#!/usr/bin/env python3
"""The ratios docs/performance.md reports, computed from a JSON run of
chgerrinfo_bench (--benchmark_out=FILE --benchmark_out_format=json).

    python3 bench/ratios.py FILE

With repetitions, the medians are used; otherwise the single runs.
"""
import json
import sys


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    medians = {}
    for b in data["benchmarks"]:
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = b
        else:
            runs.setdefault(name, b)
    runs.update(medians)
    return data.get("context", {}), runs


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    context, runs = load(sys.argv[1])

    def ns(name):
        b = runs[name]
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        return b["real_time"] * scale

    def rate(name):
        return runs[name]["items_per_second"]

    def line(label, value, goal):
        print(f"  {label:<58} {value:8.2f}   goal {goal}")

    print(f"run of {context.get('date', '?')}, {context.get('num_cpus', '?')} cpus, "
          f"load average {context.get('load_avg', '?')}")
    def time_ratio(label, a, b):
        if a in runs and b in runs:
            line(label, ns(a) / ns(b), "<= 1.5")
        else:
            print(f"  {label:<58} (not in this run)")

    time_ratio("BM_Relay/rewrite / BM_HostCallsFloor (time)", "BM_Relay/rewrite", "BM_HostCallsFloor")
    time_ratio("BM_RelayTable/100000 / BM_RelayTable/16 (time)", "BM_RelayTable/100000", "BM_RelayTable/16")
    time_ratio("BM_RelayPipes/1000 / BM_RelayPipes/1 (time)", "BM_RelayPipes/1000", "BM_RelayPipes/1")

    for kind in ("quiet", "operator"):
        prefix = f"BM_RelayThreads/{kind}/real_time/threads:"
        counts = sorted(int(n[len(prefix):]) for n in runs if n.startswith(prefix))
        if not counts:
            continue
        single = rate(prefix + "1")
        for t in counts[1:]:
            line(f"{kind}: rate at {t} threads / ({t} x rate at 1)", rate(prefix + str(t)) / (t * single), ">= 0.8")

    # The same relay with its table under std::shared_mutex (the module's
    # measurement variant), at every thread count; the goal is set at 8.
    prefix = "BM_RelayThreads/quiet/real_time/threads:"
    for n in sorted((n for n in runs if n.startswith(prefix)), key=lambda n: int(n[len(prefix):])):
        t = n[len(prefix):]
        other = "BM_RelayThreads/shared_mutex/real_time/threads:" + t
        if other in runs:
            line(f"relay at {t} threads: CReadWriteLock / shared_mutex table", rate(n) / rate(other),
                 ">= 5" if t == "8" else "(set at 8 threads)")
    prefix = "BM_TableLookup/CReadWriteLock/real_time/threads:"
    for n in sorted((n for n in runs if n.startswith(prefix)), key=lambda n: int(n[len(prefix):])):
        t = n[len(prefix):]
        other = "BM_TableLookup/shared_mutex/real_time/threads:" + t
        if other in runs:
            line(f"table lookups at {t} threads: CReadWriteLock / shared_mutex", rate(n) / rate(other), "(baseline)")
    prefix = "BM_TableLookup/unlocked/real_time/threads:"
    counts = sorted(int(n[len(prefix):]) for n in runs if n.startswith(prefix))
    for t in counts[1:]:
        line(f"no lock: rate at {t} threads / ({t} x rate at 1)",
             rate(prefix + str(t)) / (t * rate(prefix + "1")), "(this machine's ceiling)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
