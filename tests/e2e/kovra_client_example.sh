#!/usr/bin/env bash
# The emulator example of sim/README-client.md, run as written there: the
# test task under a schedule, in a slot of its own, with the event log.
set -euo pipefail
client="$BUILD_DIR/sim/bin/kovra_client"
task="$BUILD_DIR/tests/helpers/emulated_task"
work=$(mktemp -d "${TMPDIR:-/tmp}/kovra_client_example.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
    echo "FAIL: $*" >&2
    echo "--- emulator output" >&2
    cat out.txt >&2 || true
    exit 1
}

"$client" --slot "$work/try" --checkpoint-period 1 --event-log events.jsonl \
    --schedule "at 1 s suspend, at 2 s resume" \
    -- "$task" --work=3 --trickle=progress:halfway --upload=result.dat \
       --url=http://localhost:8080/ --finish=0 --finish-pause=0.1 >out.txt 2>&1 \
    || fail "exit status $?"

grep -q '^kovra_emulated_result_0 finished with status 0$' out.txt || fail "no summary"
grep -q 'sent suspend (scenario)' out.txt || fail "suspend not shown"
grep -q 'sent resume (scenario)' out.txt || fail "resume not shown"
grep -q 'trickle-up (progress): halfway' out.txt || fail "trickle-up not shown"
grep -q 'upload of result.dat: status 0' out.txt || fail "upload not shown"
grep -q 'web graphics at http://localhost:8080/' out.txt || fail "address not shown"
grep -q '"event":"checkpoint"' events.jsonl || fail "no checkpoint in the event log"
grep -q '"event":"summary","text":"kovra_emulated_result_0 finished with status 0","exit_status":0' \
    events.jsonl || fail "no summary in the event log"
[ "$(cat try/kovra_ufs_result.dat)" = "<status>0</status>" ] || fail "upload status file"
[ "$(stat -c %a try/init_data.xml)" = 600 ] || fail "task file mode"

# The help text the README copies is the program's own.
"$client" --help >help.txt
for section in "Slot:" "Task file (init_data.xml):" "Playing the client:" "Reporting:" "Exit status:"; do
    grep -qF "$section" help.txt || fail "help lacks $section"
done
sed -n '/^```$/,/^```$/p' "$SOURCE_DIR/sim/README-client.md" | grep -v '^```$' >readme_help.txt
while IFS= read -r line; do
    grep -qxF -- "$line" help.txt || fail "README help line not in --help: $line"
done <readme_help.txt
echo "kovra_client example: ok"
