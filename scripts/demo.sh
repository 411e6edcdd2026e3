#!/usr/bin/env bash
# Runs a demo task end to end: builds the project, makes a slot with a small
# job whose guest reports progress, sends a trickle and completes, and runs
# vmkarta under the client emulator with the VBoxManage stand-in first on the
# PATH. In a terminal the emulator shows its live line; the client suspends
# the task for a few seconds on the way. The outcome is shown at the end and
# the work directory is kept for a look.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="${BUILD_DIR:-$root/build}"
bash scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target vmkarta VBoxManage VBoxHeadless kovra_client

work=$(mktemp -d "${TMPDIR:-/tmp}/vmkarta_demo.XXXXXX")
export PATH="$build/sim/bin:$PATH"
export VBOX_USER_HOME="$work/virtualbox"
cd "$work"

cat >vbox_job.xml <<'JOB'
<vbox_job>
  <os_name>Linux26</os_name>
  <memory_size_mb>256</memory_size_mb>
  <enable_shared_directory/>
  <fraction_done_filename>progress</fraction_done_filename>
  <trickle_trigger_file>halfway</trickle_trigger_file>
  <completion_trigger_file>finished</completion_trigger_file>
</vbox_job>
JOB

# The guest: twelve steps of work, a trickle half way, then the completion
# file with a message for the volunteer. The driver looks for trickles every
# ten seconds, so the guest gives it that long before it completes.
cat >demo_guest.sh <<'GUEST'
#!/bin/sh
shared="$VBOX_SIM_SHARED_DIR"
for step in 1 2 3 4 5 6 7 8 9 10 11 12; do
    echo "working on step $step of 12"
    echo "$step" | awk '{ printf "%.3f\n", $1 / 12 }' >>"$shared/progress"
    if [ "$step" = 6 ]; then
        echo "<step>6</step>" >"$shared/halfway.tmp" && mv "$shared/halfway.tmp" "$shared/halfway"
    fi
    sleep 1
done
sleep 10
printf '0\n1\nThe demo guest finished its twelve steps.\n' >"$shared/finished.tmp"
mv "$shared/finished.tmp" "$shared/finished"
sleep 60
GUEST
chmod +x demo_guest.sh

echo "Demo work directory: $work"
status=0
kovra_client --slot "$work/slot" --job vbox_job.xml --image demo_guest.sh \
    --result vmkarta_demo_1_0 --event-log "$work/events.jsonl" --timeout 300 \
    --schedule "at 4 s suspend, at 8 s resume" \
    -- "$build/vmkarta/vmkarta" || status=$?

echo
echo "Emulator exit status: $status"
echo "--- kovra_finish_called"
cat slot/kovra_finish_called 2>/dev/null || echo "(none)"
echo "--- the driver's log (slot/stderr.txt), main lines"
grep -E 'starting|Detected:|Feature:|Create VM|Starting VM|Successfully started|state change|Preference|trickle|Completion|Removing VM|kovra_finish' \
    slot/stderr.txt || true
echo "--- registered VMs after the run"
VBoxManage -q list vms
echo "(the slot and the event log are kept in $work)"
exit "$status"
