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
        # A goal starts with a comparison; anything else is a note.
        tail = f"goal {goal}" if goal[:1] in "<>" else goal
        print(f"  {label:<58} {value:8.2f}   {tail}")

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

    def counts(name):
        prefix = f"{name}/real_time/threads:"
        return sorted(int(n[len(prefix):]) for n in runs if n.startswith(prefix))

    def trate(name, t):
        return rate(f"{name}/real_time/threads:{t}")

    # The relay's scaling against the threaded floor: the same host calls,
    # each thread on its own message and sinks, so what the machine itself
    # allows (shared caches, clock speed with many cores busy, other load)
    # cancels out.
    floor = "BM_HostCallsFloorThreads"
    floor_counts = counts(floor)
    for t in floor_counts[1:]:
        line(f"floor: rate at {t} threads / ({t} x rate at 1)", trate(floor, t) / (t * trate(floor, 1)),
             "(this machine's scaling)")
    for kind in ("quiet", "operator", "nodest"):
        relay = f"BM_RelayThreads/{kind}"
        relay_counts = counts(relay)
        if not relay_counts:
            continue
        single = trate(relay, 1)
        for t in relay_counts[1:]:
            line(f"{kind}: rate at {t} threads / ({t} x rate at 1)", trate(relay, t) / (t * single),
                 "(the machine's scaling included)")
        for t in relay_counts[1:]:
            if t in floor_counts and 1 in floor_counts:
                line(f"{kind}: scaling at {t} threads / the floor's",
                     (trate(relay, t) / single) / (trate(floor, t) / trate(floor, 1)), ">= 0.9")

    # The same relay with its table under std::shared_mutex (the module's
    # measurement variant), at every thread count; the goal is set at 8.
    prefix = "BM_RelayThreads/quiet/real_time/threads:"
    for n in sorted((n for n in runs if n.startswith(prefix)), key=lambda n: int(n[len(prefix):])):
        t = n[len(prefix):]
        other = "BM_RelayThreads/shared_mutex/real_time/threads:" + t
        if other in runs:
            line(f"relay at {t} threads: shipped / shared_mutex variant", rate(n) / rate(other), "(baseline)")
    for lock in ("epoch", "CReadWriteLock"):
        prefix = f"BM_TableLookup/{lock}/real_time/threads:"
        for n in sorted((n for n in runs if n.startswith(prefix)), key=lambda n: int(n[len(prefix):])):
            t = n[len(prefix):]
            other = "BM_TableLookup/shared_mutex/real_time/threads:" + t
            if other in runs:
                line(f"table lookups at {t} threads: {lock} / shared_mutex", rate(n) / rate(other), "(baseline)")

    # Throughput of the threaded runs, all threads together.
    names = ("BM_HostCallsFloorThreads", "BM_RelayThreads/quiet", "BM_RelayThreads/operator",
             "BM_RelayThreads/shared_mutex", "BM_TableLookup/epoch", "BM_TableLookup/CReadWriteLock",
             "BM_TableLookup/shared_mutex",
             "BM_TableLookup/unlocked")
    present = [n for n in names if counts(n)]
    if present:
        print("  messages (look-ups) per second, all threads together, M/s:")
        print("    " + f"{'threads':>7}" + "".join(f"  {n.removeprefix('BM_'):>27}" for n in present))
        for t in sorted({t for n in present for t in counts(n)}):
            cells = (f"{trate(n, t) / 1e6:27.1f}" if t in counts(n) else f"{'':27}" for n in present)
            print("    " + f"{t:>7}" + "".join(f"  {c}" for c in cells))
    return 0


if __name__ == "__main__":
    sys.exit(main())
