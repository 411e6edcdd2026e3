#!/usr/bin/env python3
"""What watching a VM costs the volunteer.

Runs the real vmkarta under the client emulator, with bench/quick_vboxmanage
first on the PATH (the monitoring loop's state query answered at once, every
other command handed to the full stand-in), and measures:

  steady    CPU per monitoring pass of vmkarta and the shells it starts, less
            the stand-in's own CPU, with a VM log of 1 KB, 10 MB and 100 MB that
            grows while the VM runs; against the floors measured meanwhile:
            the same state query once a second and a process-tree scan every
            tenth second, from a minimal program (poll_floor), the query
            started through the shell (popen) and started directly
            (posix_spawn, an argument vector, as vmkarta starts it); and
            against each floor with the client runtime's own ticks (the
            timer thread and the worker's SIGALRM, ten times a second each,
            measured by runtime_ticks, which the client emulator starts in a
            slot as it starts vmkarta, so that its ticks look at the client's
            channels as a task's do; started outside a slot too, where they
            have no channel to look at, to show the difference).
  reaction  from a suspend, resume, quit or abort put into the control
            channel to the stand-in receiving the pause, resume, power-off or
            save.
  startup   from process start to the "startvm" command, less the stand-in's
            time.
  memory    vmkarta's resident size, early in each steady run and at its end.

Each steady figure comes from two runs that differ only in length: the
difference of their whole-run accounting (the emulator's wait4 of the task:
vmkarta with the shells it waited for, less what every stand-in invocation
recorded for itself) divided by the difference of their state queries. The
start-up, the first copy of the log and the clean-up cancel out.

Usage: driver_bench.py BUILD_DIR [--passes N] [--trials N] [--out FILE]
       driver_bench.py BUILD_DIR --compare OTHER_VMKARTA [--passes N]
"""
import argparse
import concurrent.futures
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

KB = 1024
MB = 1024 * 1024
LOG_SIZES = [("1 KB", KB), ("10 MB", 10 * MB), ("100 MB", 100 * MB)]
SHORT_PASSES = 40          # the shorter run of each steady pair
QUIT_LANES = 10            # quit trials run this many at a time
FLOOR_VM = "kovra_0123456789abcdef"  # a VM name of the driver's length

GUEST = """#!/bin/sh
# The benchmark's guest: a VM log of the asked size at boot, one line more
# every second.
log="$VBOX_SIM_VM_LOG"
[ -n "{filler}" ] && cat "{filler}" >>"$log"
n=0
while :; do
    n=$((n + 1))
    echo "00:00:$n.000000 bench: one more line of a VM log that keeps growing" >>"$log"
    sleep 1
done
"""


def percentile(values, p):
    """The p-th percentile (0..100) by linear interpolation."""
    v = sorted(values)
    if not v:
        return float("nan")
    k = (len(v) - 1) * p / 100
    lo = int(k)
    hi = min(lo + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (k - lo)


class Bench:
    def __init__(self, build, work):
        self.build = Path(build).resolve()
        self.work = Path(work)
        self.vmkarta = self.build / "vmkarta" / "vmkarta"
        self.client = self.build / "sim" / "bin" / "kovra_client"
        self.sim = self.build / "sim" / "bin" / "VBoxManage"
        self.quick_bin = self.build / "bench" / "quick-bin"
        self.floor = self.build / "bench" / "poll_floor"
        self.ticks = self.build / "bench" / "runtime_ticks"
        for p in (self.vmkarta, self.client, self.sim, self.quick_bin / "VBoxManage", self.floor,
                  self.ticks):
            if not os.access(p, os.X_OK):
                sys.exit(f"driver_bench: {p} is not built")

    def env(self, run_dir):
        env = dict(os.environ)
        env["VBOX_USER_HOME"] = str(run_dir / "vbox")
        env["VBOX_QUICK_DIR"] = str(run_dir / "quick")
        env["VBOX_QUICK_DELEGATE"] = str(self.sim)
        env["PATH"] = f"{self.quick_bin}:{self.sim.parent}:{env.get('PATH', '/usr/bin:/bin')}"
        return env

    def filler(self, size):
        """A file of VM log lines, `size` bytes long (none for a small log)."""
        if size <= KB:
            return ""
        path = self.work / f"filler_{size}"
        if not path.exists():
            line = b"00:00:00.000000 bench: a line that was in the VM log before the task started\n"
            with open(path, "wb") as f:
                block = line * (MB // len(line))
                written = 0
                while written + len(block) <= size:
                    f.write(block)
                    written += len(block)
                f.write(line * ((size - written) // len(line)))
        return str(path)

    def run_task(self, name, duration, log_size=KB, schedule=None, savestate=False, memory=False,
                 vmkarta=None):
        """Runs one task to its end (with `vmkarta`, else the build's); its events,
        invocations and memory samples."""
        d = self.work / name
        (d / "quick").mkdir(parents=True)
        (d / "vbox").mkdir()
        job = d / "vbox_job.xml"
        job.write_text(
            "<vbox_job>\n  <os_name>Linux26</os_name>\n  <memory_size_mb>64</memory_size_mb>\n"
            f"  <job_duration>{duration}</job_duration>\n"
            + ("  <enable_vm_savestate_usage/>\n" if savestate else "")
            + "</vbox_job>\n")
        guest = d / "guest.sh"
        guest.write_text(GUEST.format(filler=self.filler(log_size)))
        guest.chmod(0o755)
        events = d / "events.jsonl"
        cmd = [str(self.client), "--slot", str(d / "slot"), "--job", str(job), "--image", str(guest),
               "--event-log", str(events), "--display", "events", "--checkpoint-period", "100000",
               "--timeout", str(duration + 120)]
        if schedule:
            cmd += ["--schedule", schedule]
        cmd += ["--", str(vmkarta or self.vmkarta)]
        with open(d / "client.out", "w") as out:
            proc = subprocess.Popen(cmd, cwd=d, env=self.env(d), stdout=out, stderr=subprocess.STDOUT)
            samples = []
            if memory:
                sampler = threading.Thread(target=sample_memory, args=(events, proc, samples))
                sampler.start()
            proc.wait()
            if memory:
                sampler.join()
        run = Run(d, proc.returncode, samples)
        shutil.rmtree(d / "vbox", ignore_errors=True)  # ends the stand-in's VM, if any
        return run

    def floor_cost(self, name, passes, interval, direct=False):
        """CPU seconds per pass of the floor: the state query, a scan every tenth pass;
        the query through the shell, or `direct`ly (posix_spawn of the same program)."""
        d = self.work / name
        (d / "quick").mkdir(parents=True)
        (d / "quick" / f"{FLOOR_VM}.state").write_text("running\n")
        target = subprocess.Popen(["sleep", "100000"])
        try:
            head = [str(self.floor)] + (["--direct"] if direct else [])
            head += [str(passes), str(interval), str(target.pid)]
            if direct:
                query = [str(self.quick_bin / "VBoxManage"), "-q", "showvminfo", FLOOR_VM, "--machinereadable"]
            else:
                query = [f'VBoxManage -q showvminfo "{FLOOR_VM}" --machinereadable ']
            out = subprocess.run(head + query, env=self.env(d), capture_output=True, text=True,
                                 check=True).stdout
        finally:
            target.kill()
            target.wait()
        total = float(out.split()[1])
        standin = sum(i.cpu for i in read_invocations(d / "quick" / "invocations"))
        return (total - standin) / passes

    def runtime_ticks(self, name, seconds, in_slot=True):
        """CPU ms per second of the client runtime's ticks: (worker, timer thread).
        `in_slot`: started by the client emulator in a slot, as vmkarta is, so
        that its ticks look at the client's channels as a task's do; else
        started alone, standalone, with no channel to look at."""
        d = self.work / name
        d.mkdir()
        if not in_slot:
            out = subprocess.run([str(self.ticks), str(seconds)], cwd=d, capture_output=True,
                                 text=True, check=True).stdout
        else:
            cmd = [str(self.client), "--slot", str(d / "slot"), "--event-log", str(d / "events.jsonl"),
                   "--display", "events", "--timeout", str(seconds + 120), "--", str(self.ticks),
                   str(seconds)]
            with open(d / "client.out", "w") as log:
                code = subprocess.run(cmd, cwd=d, stdout=log, stderr=subprocess.STDOUT).returncode
            if code != 0:
                raise RuntimeError(f"{d}: the ticks task did not finish (exit status {code}; "
                                   f"run with --keep to see {d / 'client.out'})")
            out = (d / "slot" / "stdout.txt").read_text()
        words = out.split()
        return float(words[1]), float(words[3])


class Invocation:
    def __init__(self, line):
        head, *args = line.rstrip("\n").split("\t")
        start, end, cpu = head.split()
        self.start, self.end, self.cpu = float(start), float(end), float(cpu)
        self.args = args


def read_invocations(path):
    if not path.exists():
        return []
    return [Invocation(l) for l in path.read_text().splitlines() if l.strip()]


def read_events(path):
    return [json.loads(l) for l in path.read_text().splitlines() if l.strip()] if path.exists() else []


class Run:
    def __init__(self, d, returncode, samples):
        self.dir = d
        self.returncode = returncode
        self.events = read_events(d / "events.jsonl")
        self.invocations = read_invocations(d / "quick" / "invocations")
        self.memory = samples
        exits = [e for e in self.events if e["event"] == "exit"]
        if not exits or "cpu_user" not in exits[0]:
            raise RuntimeError(f"{d}: the task did not end normally (run with --keep to see {d / 'client.out'})")
        self.exit = exits[0]
        self.started_at = next(e["epoch"] for e in self.events if e["event"] == "start")
        starts = [i for i in self.invocations if i.args[:1] == ["startvm"]]
        self.startvm = starts[0] if starts else None
        self.vm_name = self.startvm.args[1] if self.startvm else None

    def driver_cpu(self):
        """vmkarta with its shells, less every stand-in invocation's own CPU."""
        total = self.exit["cpu_user"] + self.exit["cpu_system"]
        return total - sum(i.cpu for i in self.invocations)

    def state_queries(self):
        """The monitoring loop's queries: those after the start."""
        t0 = self.startvm.end
        return sum(1 for i in self.invocations if i.args[:1] == ["showvminfo"] and i.start > t0)

    def reactions(self, message, command):
        """Seconds from each `message` sent to the next `controlvm VM command`."""
        out = []
        for e in self.events:
            if e["event"] != "control" or e["message"] != message:
                continue
            answers = [i.start for i in self.invocations
                       if i.args[:1] == ["controlvm"] and i.args[2:3] == [command] and i.start >= e["epoch"]]
            if answers:
                out.append(min(answers) - e["epoch"])
            else:
                raise RuntimeError(f"{self.dir}: no 'controlvm {command}' after {message}")
        return out

    def startup(self):
        """Process start to startvm: (total, stand-in time, commands, largest gap)."""
        before = [i for i in self.invocations if i.start < self.startvm.start]
        total = self.startvm.start - self.started_at
        standin = sum(i.end - i.start for i in before)
        gaps = [before[0].start - self.started_at]
        gaps += [b.start - a.end for a, b in zip(before, before[1:])]
        gaps.append(self.startvm.start - before[-1].end)
        return total, standin, len(before) + 1, max(gaps)


def sample_memory(events, proc, samples):
    """Every 2 s while the task runs: (seconds since start, VmRSS kB, VmHWM kB)."""
    pid, t0 = None, None
    while proc.poll() is None:
        if pid is None:
            for e in read_events(events):
                if e["event"] == "start":
                    pid, t0 = e["pid"], e["epoch"]
        if pid is not None:
            try:
                fields = dict(l.split(":", 1) for l in Path(f"/proc/{pid}/status").read_text().splitlines())
                samples.append((time.time() - t0, int(fields["VmRSS"].split()[0]),
                                int(fields["VmHWM"].split()[0])))
            except (OSError, KeyError, ValueError):
                pass
        time.sleep(2)


def suspend_schedule(trials):
    """Suspends and resumes at every phase of the one-second pass, then a quit."""
    items, t = [], 6.0
    for k in range(trials):
        frac = (k * 0.618034) % 1.0
        items.append(f"at {t + frac:.3f} s suspend")
        items.append(f"at {t + frac + 1.3:.3f} s resume")
        t += 3.0
    items.append(f"at {t + 1:.3f} s quit")
    return ", ".join(items), t + 1


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build")
    ap.add_argument("--passes", type=int, default=600, help="passes measured in each steady run")
    ap.add_argument("--trials", type=int, default=50, help="trials of each reaction")
    ap.add_argument("--out", help="write the figures here as JSON")
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    ap.add_argument("--compare", metavar="VMKARTA",
                    help="only the steady state (1 KB log) of this other vmkarta beside the build's, "
                         "in one run")
    a = ap.parse_args()
    if a.compare:
        return compare(a)

    work = Path(tempfile.mkdtemp(prefix="driver_bench."))
    bench = Bench(a.build, work)
    results = {"passes": a.passes, "trials": a.trials}
    try:
        print(f"steady state: {len(LOG_SIZES)} log sizes x 2 run lengths ({SHORT_PASSES} and "
              f"{SHORT_PASSES + a.passes} passes), with suspend trials alongside; about "
              f"{(SHORT_PASSES + a.passes + 30) // 60 + 1} min", flush=True)
        with concurrent.futures.ThreadPoolExecutor(max_workers=16) as pool:
            steady = {}
            for label, size in LOG_SIZES:
                for length in (SHORT_PASSES, SHORT_PASSES + a.passes):
                    steady[(label, length)] = pool.submit(
                        bench.run_task, f"steady_{size}_{length}", length, size, memory=True)
            suspend_runs = []
            per_run = (a.trials + 1) // 2
            for n in range(2):
                schedule, end = suspend_schedule(per_run)
                suspend_runs.append(pool.submit(bench.run_task, f"suspend_{n}", int(end + 600),
                                                schedule=schedule, memory=True))
            # The floor is measured while the steady runs go on, so that both
            # scan the same host, paced as the loop is.
            floors = [pool.submit(bench.floor_cost, f"floor_{k}", a.passes, 1.0) for k in range(2)]
            direct_floors = [pool.submit(bench.floor_cost, f"floor_direct_{k}", a.passes, 1.0, True)
                             for k in range(2)]
            # The ticks over the same span as the floors: in a slot, as the
            # figure that counts, and alone, to show what the channels add.
            ticks = [pool.submit(bench.runtime_ticks, f"ticks_slot_{k}", a.passes) for k in range(2)]
            ticks_alone = [pool.submit(bench.runtime_ticks, f"ticks_alone_{k}", a.passes, False)
                           for k in range(2)]
            floors = [f.result() for f in floors]
            direct_floors = [f.result() for f in direct_floors]
            ticks = [f.result() for f in ticks]
            ticks_alone = [f.result() for f in ticks_alone]
            steady = {k: f.result() for k, f in steady.items()}
            suspend_runs = [f.result() for f in suspend_runs]

        floor = statistics.median(floors)
        results["floor_ms_per_pass"] = floor * 1000
        results["floor_samples_ms"] = [f * 1000 for f in floors]
        results["floor_back_to_back_ms_per_pass"] = bench.floor_cost("floor_back_to_back", a.passes, 0) * 1000
        direct_floor = statistics.median(direct_floors)
        results["direct_floor_ms_per_pass"] = direct_floor * 1000
        results["direct_floor_samples_ms"] = [f * 1000 for f in direct_floors]
        def tick_figures(samples):
            return {"worker": statistics.median(w for w, _ in samples),
                    "timer_thread": statistics.median(t for _, t in samples),
                    "samples": [{"worker": w, "timer_thread": t} for w, t in samples]}
        results["runtime_ticks_ms_per_s"] = tick_figures(ticks)
        results["runtime_ticks_outside_slot_ms_per_s"] = tick_figures(ticks_alone)
        tick_ms = statistics.median(w + t for w, t in ticks)
        tick_alone_ms = statistics.median(w + t for w, t in ticks_alone)
        results["runtime_ticks_ms_per_s"]["total"] = tick_ms
        results["runtime_ticks_outside_slot_ms_per_s"]["total"] = tick_alone_ms
        rows = []
        for label, _ in LOG_SIZES:
            short, long_ = steady[(label, SHORT_PASSES)], steady[(label, SHORT_PASSES + a.passes)]
            passes = long_.state_queries() - short.state_queries()
            per_pass = (long_.driver_cpu() - short.driver_cpu()) / passes
            rss = [s for r in (short, long_) for s in r.memory]
            late = [s for s in long_.memory if s[0] > 20]
            rows.append({"log": label, "ms_per_pass": per_pass * 1000, "passes": passes,
                         "ratio_to_floor": per_pass / floor,
                         "ratio_to_floor_with_ticks": per_pass * 1000 / (floor * 1000 + tick_ms),
                         "ratio_to_direct_floor": per_pass / direct_floor,
                         "ratio_to_direct_floor_with_ticks": per_pass * 1000 / (direct_floor * 1000 + tick_ms),
                         "ratio_to_direct_floor_with_ticks_outside_slot":
                             per_pass * 1000 / (direct_floor * 1000 + tick_alone_ms),
                         "rss_kb_early": late[0][1] if late else None,
                         "rss_kb_end": late[-1][1] if late else None,
                         "hwm_kb": max(s[2] for s in rss) if rss else None,
                         "emulator_max_rss_kb": long_.exit.get("max_rss_kb")})
        base = rows[0]["ms_per_pass"]
        for r in rows:
            r["ratio_to_1kb"] = r["ms_per_pass"] / base
        results["steady"] = rows

        print(f"quit and abort trials: {a.trials} powering off, {a.trials} saving the VM and "
              f"{a.trials} aborting, {QUIT_LANES} at a time", flush=True)
        with concurrent.futures.ThreadPoolExecutor(max_workers=QUIT_LANES) as pool:
            quits, aborts = [], []
            for k in range(2 * a.trials):
                at = 5.0 + (k * 0.618034) % 1.0
                quits.append(pool.submit(bench.run_task, f"quit_{k}", 600, schedule=f"at {at:.3f} s quit",
                                         savestate=k % 2 == 1, memory=True))
            for k in range(a.trials):
                at = 5.0 + (k * 0.618034) % 1.0
                aborts.append(pool.submit(bench.run_task, f"abort_{k}", 600, schedule=f"at {at:.3f} s abort",
                                          memory=True))
            quits = [f.result() for f in quits]
            aborts = [f.result() for f in aborts]

        reactions = {
            "suspend -> pause": [x for r in suspend_runs for x in r.reactions("<suspend/>", "pause")],
            "resume -> resume": [x for r in suspend_runs for x in r.reactions("<resume/>", "resume")],
            "quit -> poweroff": [x for r in quits[0::2] for x in r.reactions("<quit/>", "poweroff")],
            "quit -> savestate (after a snapshot)":
                [x for r in quits[1::2] for x in r.reactions("<quit/>", "savestate")],
            "abort -> poweroff": [x for r in aborts for x in r.reactions("<abort/>", "poweroff")],
        }
        results["reaction"] = {k: {"trials": len(v), "median_s": statistics.median(v),
                                   "p99_s": percentile(v, 99), "max_s": max(v)}
                               for k, v in reactions.items()}
        def peak(runs):
            return max((m[2] for r in runs for m in r.memory), default=None)
        results["peak_rss_kb"] = {"steady runs": peak(steady.values()), "suspend runs": peak(suspend_runs),
                                  "quit runs": peak(quits), "abort runs": peak(aborts)}
        ups = [r.startup() for r in quits[0::2]]
        results["startup"] = {
            "trials": len(ups),
            "commands": statistics.median(u[2] for u in ups),
            "total_ms": statistics.median(u[0] for u in ups) * 1000,
            "standin_ms": statistics.median(u[1] for u in ups) * 1000,
            "driver_ms": statistics.median(u[0] - u[1] for u in ups) * 1000,
            "driver_ms_per_command": statistics.median((u[0] - u[1]) / u[2] for u in ups) * 1000,
            "largest_gap_ms": statistics.median(u[3] for u in ups) * 1000,
        }
    finally:
        if a.keep:
            print(f"work directory kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)

    report(results)
    if a.out:
        Path(a.out).write_text(json.dumps(results, indent=2) + "\n")


def compare(a):
    """The steady-state cost of two vmkarta programs, measured side by side."""
    work = Path(tempfile.mkdtemp(prefix="driver_bench."))
    bench = Bench(a.build, work)
    programs = {"this build": None, "other": str(Path(a.compare).resolve())}
    results = {"passes": a.passes, "compare": {}}
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            runs = {(label, n): pool.submit(bench.run_task, f"{label.replace(' ', '_')}_{n}", n,
                                            vmkarta=program)
                    for label, program in programs.items()
                    for n in (SHORT_PASSES, SHORT_PASSES + a.passes)}
            floor = pool.submit(bench.floor_cost, "floor", a.passes, 1.0)
            runs = {k: f.result() for k, f in runs.items()}
            results["floor_ms_per_pass"] = floor.result() * 1000
        for label in programs:
            short, long_ = runs[(label, SHORT_PASSES)], runs[(label, SHORT_PASSES + a.passes)]
            passes = long_.state_queries() - short.state_queries()
            results["compare"][label] = {
                "ms_per_pass": (long_.driver_cpu() - short.driver_cpu()) / passes * 1000, "passes": passes}
    finally:
        if a.keep:
            print(f"work directory kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    print(f"Steady state, CPU per pass of vmkarta and the processes it waited for, less the "
          f"stand-in's own ({a.passes} passes; floor {results['floor_ms_per_pass']:.3f} ms):")
    for label, r in results["compare"].items():
        print(f"  {label:<12} {r['ms_per_pass']:.3f} ms per pass ({r['passes']} state queries)")
    if a.out:
        Path(a.out).write_text(json.dumps(results, indent=2) + "\n")


def report(r):
    print(f"\nSteady state ({r['passes']} passes per figure; floor through the shell "
          f"{r['floor_ms_per_pass']:.3f} ms per pass, samples "
          f"{', '.join(f'{x:.3f}' for x in r['floor_samples_ms'])}; back to back "
          f"{r['floor_back_to_back_ms_per_pass']:.3f}; floor started directly "
          f"{r['direct_floor_ms_per_pass']:.3f}, samples "
          f"{', '.join(f'{x:.3f}' for x in r['direct_floor_samples_ms'])})")
    for key, where in (("runtime_ticks_ms_per_s", "in a slot, as a task"),
                       ("runtime_ticks_outside_slot_ms_per_s", "outside a slot, standalone")):
        t = r[key]
        print(f"  the client runtime's ticks {where}: {t['total']:.3f} ms per second "
              f"(SIGALRM in the worker {t['worker']:.3f}, timer thread {t['timer_thread']:.3f}; samples "
              + ", ".join(f"{s['worker'] + s['timer_thread']:.3f}" for s in t["samples"]) + ")")
    print(f"  {'VM log':<8} {'ms/pass':>8} {'/ floor':>8} {'/ floor+ticks':>14} {'/ direct':>9} "
          f"{'/ direct+ticks':>15} {'(outside)':>10} {'/ 1 KB':>8} {'RSS early':>10} {'RSS end':>9} "
          f"{'peak':>8}")
    for s in r["steady"]:
        print(f"  {s['log']:<8} {s['ms_per_pass']:>8.3f} {s['ratio_to_floor']:>7.2f}x "
              f"{s['ratio_to_floor_with_ticks']:>13.2f}x {s['ratio_to_direct_floor']:>8.2f}x "
              f"{s['ratio_to_direct_floor_with_ticks']:>14.2f}x "
              f"{s['ratio_to_direct_floor_with_ticks_outside_slot']:>9.2f}x {s['ratio_to_1kb']:>7.2f}x "
              f"{s['rss_kb_early'] or 0:>7} kB {s['rss_kb_end'] or 0:>6} kB {s['hwm_kb'] or 0:>5} kB")
    print("  goals: at most 1.1x the direct floor plus the ticks (in a slot); 100 MB within 10% of 1 KB")
    print("\nReaction (seconds from the message to the command)")
    for k, v in r["reaction"].items():
        print(f"  {k:<38} {v['trials']:>3} trials  median {v['median_s']:.3f}  p99 {v['p99_s']:.3f}"
              f"  max {v['max_s']:.3f}")
    print("  goal: 99th percentile under 0.3 s")
    print("\nPeak resident size of vmkarta (VmHWM): " +
          ", ".join(f"{k} {v} kB" for k, v in r["peak_rss_kb"].items()))
    s = r["startup"]
    print(f"\nStart-up to startvm ({s['trials']} runs, medians): {s['commands']:.0f} commands, "
          f"{s['total_ms']:.1f} ms in all, {s['standin_ms']:.1f} ms in the stand-in, "
          f"{s['driver_ms']:.1f} ms in vmkarta and its shells ({s['driver_ms_per_command']:.2f} ms per "
          f"command; largest gap {s['largest_gap_ms']:.2f} ms)")


if __name__ == "__main__":
    main()
