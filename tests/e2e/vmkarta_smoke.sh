#!/usr/bin/env bash
# vmkarta from start to finish under the client emulator, with the VBoxManage
# stand-in first on the PATH: a guest that reports progress, sends a trickle
# and drops its completion file; the task must end with status 0 and leave
# the VM removed.
set -euo pipefail
client="$BUILD_DIR/sim/bin/kovra_client"
vmkarta="$BUILD_DIR/vmkarta/vmkarta"
work=$(mktemp -d "${TMPDIR:-/tmp}/vmkarta_smoke.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export PATH="$BUILD_DIR/sim/bin:$PATH"
export VBOX_USER_HOME="$work/vbox"

fail() {
    echo "FAIL: $*" >&2
    echo "--- emulator output" >&2
    cat out.txt >&2 || true
    echo "--- stderr.txt" >&2
    cat slot/stderr.txt >&2 || true
    exit 1
}

cat >job.xml <<'JOB'
<vbox_job>
  <os_name>Linux26</os_name>
  <memory_size_mb>256</memory_size_mb>
  <enable_shared_directory/>
  <fraction_done_filename>progress</fraction_done_filename>
  <trickle_trigger_file>hello</trickle_trigger_file>
  <completion_trigger_file>done</completion_trigger_file>
</vbox_job>
JOB
# The guest: progress, one trickle, then the completion file once the driver
# has taken the trickle (it looks for trickles every ten seconds; at most
# two minutes). Files appear whole (written aside, then renamed), as a
# careful guest writes them.
cat >guest.sh <<'GUEST'
#!/bin/sh
shared="$VBOX_SIM_SHARED_DIR"
for f in 0.25 0.5 1.0; do
    echo "$f" >>"$shared/progress"
    echo "progress $f"
    sleep 1
done
echo "<greeting>hello</greeting>" >"$shared/hello.tmp" && mv "$shared/hello.tmp" "$shared/hello"
tries=0
while [ -e "$shared/hello" ] && [ "$tries" -lt 600 ]; do
    tries=$((tries + 1))
    sleep 0.2
done
printf '0\n0\n' >"$shared/done.tmp" && mv "$shared/done.tmp" "$shared/done"
sleep 60
GUEST
chmod +x guest.sh

result=smoke_1_0
"$client" --slot "$work/slot" --job job.xml --image guest.sh --result "$result" \
    --display events --event-log events.jsonl --timeout 120 -- "$vmkarta" >out.txt 2>&1 \
    || fail "emulator exit status $?"

grep -q "^$result finished with status 0\$" out.txt || fail "no finish summary"
grep -q "the task process ended with exit status 0\$" out.txt || fail "vmkarta's exit status is not 0"
[ "$(head -n 1 slot/kovra_finish_called)" = 0 ] || fail "kovra_finish_called does not hold 0"

vm="kovra_$(printf %s "$result" | md5sum | cut -c1-16)"
for line in \
    "vmkarta (7.5.26165): starting" \
    "Feature: Checkpoint interval offset (" \
    "Detected: VirtualBox VboxManage Interface (Version: " \
    "Create VM. ($vm, slot#0)" \
    "Successfully started VM. (PID = '" \
    "Reporting VM Process ID to KOVRA." \
    "Preference change detected" \
    "Reporting a trickle. (hello)" \
    "VM Completion File Detected." \
    "Removing VM from VirtualBox." \
    "called kovra_finish(0)"; do
    grep -qF -- "$line" slot/stderr.txt || fail "stderr.txt lacks: $line"
done
grep -qF '"event":"trickle_up","variety":"hello"' events.jsonl || fail "trickle not delivered"
grep -q '"fraction_done":1[,}]' events.jsonl || fail "progress 1 not reported"
[ ! -e slot/shared/hello ] || fail "trickle trigger file left behind"
[ -z "$(VBoxManage -q list vms)" ] || fail "VM still registered"
echo "vmkarta smoke: ok"
