#!/usr/bin/env python3
"""Draws the two pictures of docs/performance.md from the benchmarks' JSON.

    python3 bench/plot_performance.py THREADS_JSON BUSY_JSON QUIET_JSON [OUT_DIR]

THREADS_JSON: a run of chgerrinfo_bench with --benchmark_out_format=json
(or --benchmark_format=json) that holds BM_HostCallsFloorThreads,
BM_RelayThreads/quiet and BM_RelayThreads/shared_mutex; with repetitions,
the medians are drawn. BUSY_JSON and QUIET_JSON: listing_latency --json
with a listing and changes running, and with --quiet. OUT_DIR defaults to
docs/images. Writes relays_per_thread.png and relay_latency.png.

Needs matplotlib, which the project's setup installs only when asked
(nothing in the build or the tests runs this script):

    TIBER_SETUP_EXTRA=python3-matplotlib bash scripts/setup.sh

Debian's package is for Debian's python3 (/usr/bin/python3).
"""
import json
import os
import sys

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    sys.exit("plot_performance: matplotlib is missing; install it with\n"
             "    TIBER_SETUP_EXTRA=python3-matplotlib bash scripts/setup.sh\n"
             "and run this script with Debian's python3 (/usr/bin/python3)")

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from ratios import load  # noqa: E402  (the same reading of the medians)


def series(runs, name):
    prefix = f"{name}/real_time/threads:"
    points = sorted((int(n[len(prefix):]), b["items_per_second"] / 1e6) for n, b in runs.items()
                    if n.startswith(prefix))
    return [p[0] for p in points], [p[1] for p in points]


def relays_per_thread(path, out):
    context, runs = load(path)
    fig, ax = plt.subplots(figsize=(7, 4.5))
    for name, label, style in (("BM_HostCallsFloorThreads", "threaded floor (the host calls alone)", "k--"),
                               ("BM_RelayThreads/quiet", "relay (epoch sections, what ships)", "o-"),
                               ("BM_RelayThreads/operator", "relay, one operator changing 100/s", "s-"),
                               ("BM_RelayThreads/shared_mutex", "relay, table under std::shared_mutex", "^-")):
        threads, rates = series(runs, name)
        if threads:
            ax.plot(threads, rates, style, label=label)
    ax.set_xlabel("threads relaying at once")
    ax.set_ylabel("messages per second, all threads (millions)")
    ax.set_yscale("log")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    load_avg = context.get("load_avg") or ["?"]
    shown = f"{load_avg[0]:.1f}" if isinstance(load_avg[0], float) else str(load_avg[0])
    ax.set_title(f"Relays per second against threads (1-minute load average at the start: {shown})", fontsize=10)
    fig.tight_layout()
    fig.savefig(out, dpi=110)
    plt.close(fig)


def relay_latency(busy_path, quiet_path, out):
    fig, ax = plt.subplots(figsize=(7, 4.5))
    relaying = "?"
    for path in (quiet_path, busy_path):
        with open(path) as f:
            run = json.load(f)
        lows = run["bucket_low_ns"]
        counts = run["bucket_counts"]
        total = float(sum(counts))
        # The share of relays slower than each bucket's lower edge.
        above = []
        remaining = total
        for c in counts:
            above.append(remaining / total)
            remaining -= c
        relaying = run["relay_threads"]
        if not run["quiet"]:
            label = (f"while listing {run['entries']:,} entries and {run['changing_threads']} threads change")
        else:
            label = f"relays alone ({run['entries']:,} entries)"
        points = [(x, y) for x, y in zip(lows, above) if y > 0]
        ax.step([p[0] for p in points], [p[1] for p in points], where="post",
                label=f"{label}; worst {run['worst_ns'] / 1e6:.2f} ms")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("relay time (ns), timed one by one with steady_clock")
    ax.set_ylabel("share of relays slower than that")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=8)
    ax.set_title(f"Relay latency, {relaying} relaying threads", fontsize=10)
    fig.tight_layout()
    fig.savefig(out, dpi=110)
    plt.close(fig)


def main():
    if len(sys.argv) not in (4, 5):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out_dir = sys.argv[4] if len(sys.argv) == 5 else os.path.join(os.path.dirname(HERE), "docs", "images")
    os.makedirs(out_dir, exist_ok=True)
    relays_per_thread(sys.argv[1], os.path.join(out_dir, "relays_per_thread.png"))
    relay_latency(sys.argv[2], sys.argv[3], os.path.join(out_dir, "relay_latency.png"))
    print(f"plot_performance: wrote relays_per_thread.png and relay_latency.png in {out_dir}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
