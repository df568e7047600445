"""Prints each benchmark figure against its anchor from Google Benchmark JSON reports, with its goal.

    python3 report.py REPORT.json...

Each figure is the median of its repetitions. Exits with 0 when every goal is met, 3 when one is not."""

import json
import sys

# (what, tool benchmark, anchor benchmark (a tuple of them: their sum) or None for a counter, how the goal reads,
# test on the ratio)
FIGURES = [
    ("drive scan, 200,000 files", "DriveScan_findFilePath", "DriveScan_find", "<= 1.1 x find", lambda r: r <= 1.1),
    # What any reader built on libexpat must spend on the file: its bare parse, then writing the file safely.
    ("10 MB daemon configuration: read, apply, write", "ConfigDocument_readApplyWrite",
     ("ConfigDocument_parserAlone", "ConfigDocument_copySyncRename"), "<= 1.3 x libexpat's parse + the floor",
     lambda r: r <= 1.3),
    # Not a goal: the parser's own share, which no reader built on it can go below.
    ("libexpat's parse alone, against the floor", "ConfigDocument_parserAlone", "ConfigDocument_copySyncRename",
     "(for reference)", lambda r: True),
    ("the same edit against minidom", "ConfigDocument_readApplyWrite", "ConfigDocument_minidom",
     "<= 0.05 x minidom (20 x faster)", lambda r: r <= 0.05),
    ("peak memory of that edit", "ConfigDocument_peakMemory", None, "<= 4 x the file's size", lambda r: r <= 4.0),
    # Not goals: the dry run's diff of the same file against its rewritten form, where every line changes.
    ("dry run's diff of that file, rewritten", "UnifiedDiff_dryRun", "UnifiedDiff_gnuDiff", "(for reference)",
     lambda r: True),
    ("peak memory of that diff", "UnifiedDiff_peakMemory", None, "(for reference)", lambda r: True),
    ("start-up to the first shown window", "Startup_tool", "Startup_bareWindow", "<= 1.3 x bare Qt window",
     lambda r: r <= 1.3),
    ("ten provisioning requests over TLS", "Provisioning_oneSession", "Provisioning_curl", "<= 1.0 x curl, one by one",
     lambda r: r <= 1.0),
]


def medians(paths):
    found = {}
    for path in paths:
        with open(path, encoding="utf-8") as report:
            for run in json.load(report)["benchmarks"]:
                if run.get("aggregate_name") == "median":
                    found[run["run_name"].split("/")[0]] = run
    return found


def milliseconds(run):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[run["time_unit"]]
    return run["real_time"] * scale


def main():
    runs = medians(sys.argv[1:])
    print(f"{'figure':48} {'tool':>12} {'anchor':>12} {'ratio':>8}  {'goal':32} result")
    all_met = True
    for what, tool, anchor, goal, met in FIGURES:
        anchors = anchor if isinstance(anchor, tuple) else (anchor,) if anchor else ()
        if tool not in runs or any(a not in runs for a in anchors):
            print(f"{what:48} {'(not measured)':>12}")
            all_met = False
            continue
        if anchors:
            mine, theirs = milliseconds(runs[tool]), sum(milliseconds(runs[a]) for a in anchors)
            ratio = mine / theirs
            shown = (f"{mine:10.1f}ms", f"{theirs:10.1f}ms")
        else:
            ratio = runs[tool]["peak_ratio"]
            shown = (f"{runs[tool]['peak_rise_bytes'] / 2**20:9.1f}MiB", f"{runs[tool]['bytes'] / 2**20:9.1f}MiB")
        ok = met(ratio)
        all_met = all_met and ok
        print(f"{what:48} {shown[0]:>12} {shown[1]:>12} {ratio:7.3f}x  {goal:32} {'pass' if ok else 'FAIL'}")
    # What the edit's tree is made of, measured on the tree itself (no goal: it explains the peak above).
    if "ConfigDocument_treeFootprint" in runs:
        tree = runs["ConfigDocument_treeFootprint"]
        print(f"the edit's tree: {tree['tree_ratio']:.2f} x the file's size, {tree['node_bytes']:.0f} bytes a node, "
              f"{tree['attribute_bytes']:.0f} an attribute")
    return 0 if all_met else 3


if __name__ == "__main__":
    sys.exit(main())
