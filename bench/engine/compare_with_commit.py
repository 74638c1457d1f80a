#!/usr/bin/python3
"""The engine benchmark of this tree beside the same benchmark of an earlier commit, in one run.

Builds the earlier commit's engine benchmark in a temporary git worktree (engine only, no JUCE), then runs
both binaries in turns on one pinned core, so that both see the same machine, and prints each benchmark's
median real-time factor and the ratio of this tree to the earlier commit:

    bench/engine/compare_with_commit.py --commit 4a91218 \\
        --bench build/all/plain/bench/engine/korvalin_engine_bench --core 3

Benchmarks of the same name are compared with each other; --against names the earlier commit's benchmark
that every benchmark of this tree is also compared with (by default its AVX2 engine).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def run(command, **options):
    subprocess.run(command, check=True, **options)


def build_commit(commit, folder):
    tree = os.path.join(folder, "tree")
    build = os.path.join(folder, "build")
    run(["git", "-C", REPOSITORY, "worktree", "add", "--detach", tree, commit], stdout=subprocess.DEVNULL)
    run(["cmake", "-S", tree, "-B", build, "-G", "Ninja", "-DKORVALIN_WITH_JUCE=OFF", "-DKORVALIN_TESTS=OFF"],
        stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build, "--parallel", "4", "--target", "korvalin_engine_bench"],
        stdout=subprocess.DEVNULL)
    return tree, os.path.join(build, "bench", "engine", "korvalin_engine_bench")


def factors(binary, core, pattern, min_time, folder):
    """Each benchmark's real-time factor from one run of the binary."""
    out = os.path.join(folder, "run.json")
    run(["taskset", "-c", str(core), binary, "--benchmark_filter=" + pattern,
         "--benchmark_min_time=%g" % min_time, "--benchmark_out=" + out, "--benchmark_out_format=json"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as file:
        runs = json.load(file)["benchmarks"]
    return {entry["name"]: entry["x_realtime"] for entry in runs
            if entry.get("run_type", "iteration") == "iteration" and "x_realtime" in entry}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--commit", required=True, help="the earlier commit")
    parser.add_argument("--bench", required=True, help="this tree's korvalin_engine_bench")
    parser.add_argument("--core", type=int, default=0, help="the CPU core both run on")
    parser.add_argument("--rounds", type=int, default=5, help="turns of each binary")
    parser.add_argument("--filter", default="WaveNetModel/.*/(64|512)$", help="benchmarks to run (regex)")
    parser.add_argument("--min-time", type=float, default=0.5, help="seconds per benchmark and turn")
    parser.add_argument("--against", default="WaveNetModel/avx2", help="the earlier commit's reference")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        tree, earlier = build_commit(options.commit, folder)
        try:
            samples = {"this": {}, "earlier": {}}
            for turn in range(options.rounds):
                # Alternate which binary goes first, so neither always meets a warmer or cooler machine.
                order = [("this", options.bench), ("earlier", earlier)]
                for label, binary in order if turn % 2 == 0 else reversed(order):
                    for name, factor in factors(binary, options.core, options.filter, options.min_time,
                                                folder).items():
                        samples[label].setdefault(name, []).append(factor)
        finally:
            run(["git", "-C", REPOSITORY, "worktree", "remove", "--force", tree])

    median = {label: {name: statistics.median(values) for name, values in runs.items()}
              for label, runs in samples.items()}
    print("median real-time factors over %d turns on core %d; this tree against %s"
          % (options.rounds, options.core, options.commit))
    for name, factor in median["this"].items():
        line = "%-28s %8.2fx real time" % (name, factor)
        if name in median["earlier"]:
            line += "   %.3fx the earlier %s" % (factor / median["earlier"][name], name)
        block = name.rsplit("/", 1)[-1]
        reference = options.against + "/" + block
        if reference != name and reference in median["earlier"]:
            line += "   %.3fx the earlier %s" % (factor / median["earlier"][reference], reference)
        print(line)
    for name, factor in median["earlier"].items():
        print("%-28s %8.2fx real time at %s" % (name, factor, options.commit))
    return 0


if __name__ == "__main__":
    sys.exit(main())
