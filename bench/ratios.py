"""Prints the benchmark medians and the ratios the goals are stated in."""
import json
import sys
from pathlib import Path

out = Path(sys.argv[1])


def medians(name):
    data = json.loads((out / f"{name}.json").read_text())
    return {b["run_name"]: b for b in data["benchmarks"] if b.get("aggregate_name") == "median"}


def show(title, runs, ours, others, goal):
    print(f"\n{title}")
    for name, b in runs.items():
        extra = ""
        if "items_per_second" in b:
            extra = f"{b['items_per_second']:,.0f} documents/s"
        elif "bytes_per_second" in b:
            extra = f"{b['bytes_per_second'] / 1e6:,.0f} MB/s"
        print(f"  {name:<24} {b['real_time']:>12.3f} {b['time_unit']}/op  {extra}")
    for other in others:
        if ours in runs and other in runs:
            ratio = runs[ours]["real_time"] / runs[other]["real_time"]
            target = f" (goal at most {goal}x)" if goal else ""
            print(f"  {ours} / {other}: {ratio:.2f}x{target}")


for mode in ("one_thread", "two_threads"):
    runs = medians(f"parse_{mode}")
    for src in ("Memory", "File"):
        sub = {k: v for k, v in runs.items() if k.endswith(src)}
        show(f"Task file, from {src.lower()}, {mode.replace('_', ' ')}", sub,
             f"BM_PullParser_{src}", [f"BM_Pugixml_{src}", f"BM_Expat_{src}"], 1.5)
show("Task file grown by its project preferences (2, 8, 32 MB)", medians("task_file_size"),
     None, [], None)
show("MD5, 64 MB", medians("md5"), "BM_Md5_Library", ["BM_Md5_OpenSSL"], 1.2)
show("Process-tree CPU time, a few hundred processes", medians("proc_tree"),
     "BM_ProcessTreeCpuTime", ["BM_PsListing"], None)
