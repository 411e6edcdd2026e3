#!/usr/bin/env python3
"""The static release vmkarta next to the dynamic build of the same sources,
measured in one run: file size, start-up time of "--version" over many runs
(the two programs alternate, so that both see the same machine), and the peak
resident size (VmHWM, read from /proc every 50 ms; the last reading before the
process ends) of vmkarta during a short task under the client emulator with
the VBoxManage stand-in. ("--version" is over too soon to be read from /proc,
and the rusage of a spawned child counts the spawning process's memory, so
no resident size is given for it.)

    release_bench.py --static DIST/vmkarta --dynamic BUILD/vmkarta/vmkarta \
        --sim-bin BUILD/sim/bin [--runs 1000] [--out results.json]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time

JOB = """<vbox_job>
  <os_name>Linux26</os_name>
  <memory_size_mb>256</memory_size_mb>
  <enable_shared_directory/>
  <completion_trigger_file>done</completion_trigger_file>
</vbox_job>
"""

# The guest works for three seconds, then drops its completion file.
GUEST = """#!/bin/sh
sleep 3
printf '0\\n0\\n' >"$VBOX_SIM_SHARED_DIR/done.tmp" && mv "$VBOX_SIM_SHARED_DIR/done.tmp" "$VBOX_SIM_SHARED_DIR/done"
sleep 60
"""


def spawn_and_wait(argv):
    """Wall time of one run of argv, output discarded."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    t0 = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, {},
                         file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1),
                                       (os.POSIX_SPAWN_DUP2, devnull, 2)])
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - t0
    os.close(devnull)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{argv} failed with status {status}")
    return elapsed


def startup(programs, runs):
    """Per program: median, mean and 90th percentile wall time of '--version' in ms."""
    times = {name: [] for name in programs}
    for _ in range(runs):
        for name, path in programs.items():
            times[name].append(spawn_and_wait([path, "--version"]) * 1000)
    return {name: {"median_ms": statistics.median(t), "mean_ms": statistics.fmean(t),
                   "p90_ms": sorted(t)[int(len(t) * 0.9)]}
            for name, t in times.items()}


def children_of(pid):
    kids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            kids.append(int(entry))
    return kids


def vmhwm(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def task_vmhwm(vmkarta, sim_bin):
    """VmHWM of vmkarta during a short task (the last reading before it ends)
    and the task's wall time."""
    work = tempfile.mkdtemp(prefix="release_bench.")
    try:
        with open(f"{work}/job.xml", "w") as f:
            f.write(JOB)
        with open(f"{work}/guest.sh", "w") as f:
            f.write(GUEST)
        os.chmod(f"{work}/guest.sh", 0o755)
        env = dict(os.environ, PATH=f"{sim_bin}:{os.environ['PATH']}", VBOX_USER_HOME=f"{work}/vbox")
        t0 = time.perf_counter()
        client = subprocess.Popen(
            [f"{sim_bin}/kovra_client", "--slot", f"{work}/slot", "--job", f"{work}/job.xml",
             "--image", f"{work}/guest.sh", "--result", "bench_1_0", "--display", "quiet",
             "--timeout", "120", "--", vmkarta], env=env, cwd=work,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        last = None
        task = None
        while client.poll() is None:
            if task is None:
                kids = children_of(client.pid)
                task = kids[0] if kids else None
            if task is not None:
                reading = vmhwm(task)
                if reading is not None:
                    last = reading
            time.sleep(0.05)
        elapsed = time.perf_counter() - t0
        if client.returncode != 0:
            raise SystemExit(f"the task under {vmkarta} ended with {client.returncode}")
        return last, elapsed
    finally:
        shutil.rmtree(f"{work}/vbox", ignore_errors=True)
        time.sleep(1)
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--static", required=True)
    parser.add_argument("--dynamic", required=True)
    parser.add_argument("--sim-bin", required=True)
    parser.add_argument("--runs", type=int, default=1000)
    parser.add_argument("--out")
    args = parser.parse_args()
    programs = {"static": os.path.realpath(args.static), "dynamic": os.path.realpath(args.dynamic)}

    results = startup(programs, args.runs)
    for name, path in programs.items():
        results[name]["bytes"] = os.path.getsize(path)
        results[name]["task_vmhwm_kib"], results[name]["task_seconds"] = task_vmhwm(
            path, os.path.realpath(args.sim_bin))

    print(f"{'':8} {'bytes':>10} {'--version median':>17} {'mean':>8} {'p90':>8} "
          f"{'VmHWM task':>11} {'task':>6}")
    for name, r in results.items():
        print(f"{name:8} {r['bytes']:>10} {r['median_ms']:>14.3f} ms {r['mean_ms']:>5.3f} ms "
              f"{r['p90_ms']:>5.3f} ms {r['task_vmhwm_kib']:>7} KiB {r['task_seconds']:>5.1f} s")
    s, d = results["static"], results["dynamic"]
    print(f"static / dynamic: size {s['bytes'] / d['bytes']:.2f}x, "
          f"start-up {s['median_ms'] / d['median_ms']:.2f}x ({args.runs} runs each), "
          f"VmHWM task {s['task_vmhwm_kib'] / d['task_vmhwm_kib']:.2f}x")
    if args.out:
        with open(args.out, "w") as f:
            json.dump({"runs": args.runs, "programs": programs, "results": results}, f, indent=2)


if __name__ == "__main__":
    main()
