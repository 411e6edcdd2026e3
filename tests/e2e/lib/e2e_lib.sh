# Helpers for the end-to-end tests of vmkarta (sourced, not run).
#
# Each case runs the real vmkarta in a fresh slot, under the client emulator,
# with the VBoxManage stand-in first on the PATH and a per-user VirtualBox
# directory of its own. Cases of one script run in parallel, each in a
# background subshell with its own directory under the script's mkdtemp dir:
#
#   case_body() { job_file ...; guest_script '...'; client ...; expect_... ; }
#   run_case name case_body
#   finish_cases          # waits, prints PASS/FAIL per case, sets the status
#
# Inside a case: CASE, CASE_DIR, SLOT (the slot), VHOME (VBOX_USER_HOME),
# JOB (the job description placed by the emulator), EVENTS (the emulator's
# event log), CLIENT_OUT (its output), CLIENT_RC (its exit status),
# CLIENT_PATH (the PATH the task sees: the stand-in first).
#
# A case never counts on the program having done something by a fixed time:
# a slow build on a busy machine outruns any such time. It waits for what it
# needs to see (wait_for), and whatever has to act after the program did
# something acts on the sign: the emulator's scenario step "when $(gate X)
# ACTION" once the case opened the gate X, a guest that waits with its
# until_* helpers.

set -u

E2E_VMKARTA="$BUILD_DIR/vmkarta/vmkarta"
E2E_SIM_BIN="$BUILD_DIR/sim/bin"
E2E_CLIENT="$E2E_SIM_BIN/kovra_client"
E2E_CASE_PIDS=()
E2E_CASE_NAMES=()

# Fails the whole script at once when a program under test is missing.
e2e_require_programs() {
    local p
    for p in "$E2E_VMKARTA" "$E2E_CLIENT" "$E2E_SIM_BIN/VBoxManage" "$E2E_SIM_BIN/VBoxHeadless"; do
        if [ ! -x "$p" ]; then
            echo "FAIL: $p is not built" >&2
            exit 1
        fi
    done
}

# Makes the script's work directory and arranges its removal. Removing a
# per-user VirtualBox directory also ends the stand-in's VMs that live in it.
e2e_begin() {
    e2e_require_programs
    E2E_WORK=$(mktemp -d "${TMPDIR:-/tmp}/e2e_$1.XXXXXX") || exit 1
    trap e2e_end EXIT
}

e2e_end() {
    local pid
    for pid in "${E2E_CASE_PIDS[@]}"; do
        kill "$pid" 2>/dev/null
    done
    if [ -n "${E2E_KEEP:-}" ]; then
        echo "work directory kept: $E2E_WORK" >&2
        return
    fi
    rm -rf "$E2E_WORK"/*/vbox
    sleep 1
    rm -rf "$E2E_WORK"
}

# run_case NAME FUNCTION [ARGS...]: runs one case in the background.
run_case() {
    local name=$1
    shift
    (
        CASE=$name
        CASE_DIR="$E2E_WORK/$name"
        SLOT="$CASE_DIR/slot"
        VHOME="$CASE_DIR/vbox"
        JOB="$CASE_DIR/vbox_job.xml"
        EVENTS="$CASE_DIR/events.jsonl"
        CLIENT_OUT="$CASE_DIR/client.out"
        CLIENT_RC=
        CLIENT_T0=
        CLIENT_PATH="$E2E_SIM_BIN:$PATH"
        mkdir -p "$SLOT" "$VHOME"
        cd "$CASE_DIR" || exit 1
        "$@"
        expect_no_sanitizer_reports
    ) >"$E2E_WORK/$name.log" 2>&1 &
    E2E_CASE_PIDS+=($!)
    E2E_CASE_NAMES+=("$name")
}

# Waits for every case; a failed case's own output is shown. Exits the
# script with 1 when any case failed.
finish_cases() {
    local i rc failed=0
    for i in "${!E2E_CASE_PIDS[@]}"; do
        wait "${E2E_CASE_PIDS[$i]}"
        rc=$?
        if [ "$rc" -eq 0 ]; then
            echo "PASS ${E2E_CASE_NAMES[$i]}"
        else
            failed=$((failed + 1))
            echo "FAIL ${E2E_CASE_NAMES[$i]}"
            sed 's/^/    /' "$E2E_WORK/${E2E_CASE_NAMES[$i]}.log"
        fi
    done
    echo "${#E2E_CASE_NAMES[@]} cases, $failed failed"
    # A script may run several batches, each waited for by its own call.
    E2E_CASE_PIDS=()
    E2E_CASE_NAMES=()
    [ "$failed" -eq 0 ] || exit 1
}

# Ends the case as failed, with the message and what the case left behind.
fail() {
    echo "FAIL [$CASE]: $*"
    if [ -f "$CLIENT_OUT" ]; then
        echo "--- emulator output"
        tail -n 15 "$CLIENT_OUT"
    fi
    local said
    said=$(cat "$SLOT"/*/Logs/VBox.log* 2>/dev/null | grep -h "Guest Log: gave up waiting")
    if [ -n "$said" ]; then
        echo "--- the guest waited in vain"
        echo "$said"
    fi
    if [ -f "$SLOT/stderr.txt" ]; then
        echo "--- driver log lines (single lines of stderr.txt)"
        sed -nE 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \([0-9]+\): (.)/\1/p' \
            "$SLOT/stderr.txt" | tail -n 30
    fi
    exit 1
}

# In a sanitizer build every program reports its faults on standard error:
# the driver's goes to stderr.txt, the stand-in's into the command output
# that the driver traces, the emulator's into its output.
expect_no_sanitizer_reports() {
    local f
    for f in "$SLOT/stderr.txt" "$SLOT/vbox_trace.txt" "$CLIENT_OUT"; do
        [ -f "$f" ] || continue
        if grep -q 'ERROR: [A-Za-z]*Sanitizer\|runtime error: ' "$f"; then
            fail "sanitizer report in $(basename "$f"): $(grep -m 1 'ERROR: [A-Za-z]*Sanitizer\|runtime error: ' "$f")"
        fi
    done
}

# ---------------------------------------------------------------- inputs

# job_file ELEMENT...: the job description, with a 32-bit guest type (which
# runs without hardware acceleration), a small memory size and the elements
# given, one per argument, e.g. "<job_duration>5</job_duration>".
job_file() {
    {
        echo "<vbox_job>"
        echo "  <os_name>Linux26</os_name>"
        echo "  <memory_size_mb>64</memory_size_mb>"
        local e
        for e in "$@"; do echo "  $e"; done
        echo "</vbox_job>"
    } >"$JOB"
}

# The guest's helpers, put in front of a guest script:
#   burn             use a little CPU, so that the VM's CPU time is not zero
# and, when the script uses one of them (they work in the shared folder, and
# the stand-in does not start a guest that names its variable in a VM
# without one):
#   drop NAME TEXT   write TEXT (printf %b escapes) as shared/NAME, atomically
#   ticker LIMIT     count seconds in the guest's memory (saved with the VM
#                    state and snapshots) up to LIMIT, mirrored in shared/ticks;
#                    a resumed guest goes on from the count it was saved with.
#                    The seconds are the clock's: on a busy machine a second's
#                    sleep and the writes take longer than a second
#   resumed          true when the VM resumed a saved guest, whose count is
#                    then written to shared/resumed
E2E_GUEST_PRELUDE='
burn() {
    i=0
    while [ $i -lt 150000 ]; do i=$((i + 1)); done
}
'
# The guest's waits for the host, put in front of every guest script; each
# waits at most 120 s, after which the guest says in its log what it waited
# for and goes on:
#   until_gate NAME          the case opened its gate NAME (open_gate)
#   until_driver_says TEXT   the driver now in charge (the last one that
#                            started in the slot) logged the line TEXT
#   until_seen_running       that driver saw the VM running: from then on it
#                            watches the VM, and a VM that stops is an end of
#                            the task, not one that never came online
#   until_command WORD...    a VBoxManage command with these arguments ran
#   until_log_read           that driver has read the VM's log as it is now:
#                            two lines of the guest, the second written once
#                            the first was relayed, relayed into stderr.txt
#                            (each look reads the log before it relays)
E2E_GUEST_WAITS=$(cat <<'GUEST'
e2e_await() {
    what=$1
    shift
    tries=0
    until "$@"; do
        tries=$((tries + 1))
        if [ "$tries" -gt 600 ]; then
            echo "gave up waiting for $what"
            return 1
        fi
        sleep 0.2
    done
}
e2e_driver_said() {
    pid=$(sed -n 's/^[0-9-]* [0-9:]* (\([0-9]*\)): vmkarta (.*): starting$/\1/p' "$E2E_SLOT/stderr.txt" 2>/dev/null | tail -n 1)
    [ -n "$pid" ] && awk -v s="($pid): $1" '
        length($0) >= length(s) && substr($0, length($0) - length(s) + 1) == s { found = 1 }
        END { exit !found }' "$E2E_SLOT/stderr.txt"
}
e2e_command_ran() {
    grep -qF -- "$(printf '\t%s' "$@")" "$E2E_VHOME/VBoxManage.invocations" 2>/dev/null
}
until_gate() { e2e_await "the gate $1" test -e "$E2E_GATES/gate.$1"; }
until_driver_says() { e2e_await "the driver to say '$1'" e2e_driver_said "$1"; }
until_seen_running() { until_driver_says "VM state change detected. (old = 'poweroff', new = 'running')"; }
until_command() { e2e_await "VBoxManage $*" e2e_command_ran "$@"; }
e2e_relayed_mark() {
    e2e_marks=$((${e2e_marks:-0} + 1))
    echo "log read mark $e2e_marks"
    until_driver_says "Guest Log: log read mark $e2e_marks"
}
until_log_read() { e2e_relayed_mark && e2e_relayed_mark; }
GUEST
)
E2E_GUEST_SHARED_PRELUDE='
drop() {
    printf "%b" "$2" >"$VBOX_SIM_SHARED_DIR/.$1.part" &&
        mv "$VBOX_SIM_SHARED_DIR/.$1.part" "$VBOX_SIM_SHARED_DIR/$1"
}
resumed() {
    [ "$VBOX_SIM_RESUMED" = 1 ] && [ -s "$VBOX_SIM_GUEST_STATE" ] || return 1
    echo "resumed at tick $(cat "$VBOX_SIM_GUEST_STATE")"
    drop resumed "$(cat "$VBOX_SIM_GUEST_STATE")\n"
}
ticker() {
    n=0
    [ "$VBOX_SIM_RESUMED" = 1 ] && [ -s "$VBOX_SIM_GUEST_STATE" ] && n=$(cat "$VBOX_SIM_GUEST_STATE")
    base=$n
    from=$(date +%s%N)
    while [ "$n" -lt "$1" ]; do
        sleep 0.25
        # The seconds since the count began, to the nearest one.
        now=$((base + ($(date +%s%N) - from + 500000000) / 1000000000))
        [ "$now" -le "$1" ] || now=$1
        [ "$now" != "$n" ] || continue
        n=$now
        echo "$n" >"$VBOX_SIM_GUEST_STATE.part" && mv "$VBOX_SIM_GUEST_STATE.part" "$VBOX_SIM_GUEST_STATE"
        drop ticks "$n\n"
    done
}
'

# guest_script BODY: the disk image is a shell script that the stand-in's VM
# runs as its guest. Its date is the epoch: the driver seeds its checkpoint
# offset with the image's age, which then gives the same offset on every run.
guest_script() {
    local prelude="E2E_SLOT='$SLOT'
E2E_GATES='$CASE_DIR'
E2E_VHOME='$VHOME'
$E2E_GUEST_WAITS
$E2E_GUEST_PRELUDE"
    case $1 in
        *drop* | *ticker* | *resumed*) prelude=$prelude$E2E_GUEST_SHARED_PRELUDE ;;
    esac
    printf '#!/bin/sh\n%s\n%s\n' "$prelude" "$1" >"$SLOT/vm_image.vdi"
    chmod +x "$SLOT/vm_image.vdi"
    touch -d @0 "$SLOT/vm_image.vdi"
}

# faults RULE...: the stand-in's fault rules, one per argument.
faults() {
    printf '%s\n' "$@" >"$VHOME/VBoxSimFaults.txt"
}

# add_fault RULE: a rule that takes effect from the next command on.
add_fault() {
    printf '%s\n' "$1" >>"$VHOME/VBoxSimFaults.txt"
}

# vm_name [RESULT]: the VM's name for a result name.
vm_name() {
    local digest
    digest=$(printf '%s' "${1:-kovra_emulated_result_0}" | md5sum)
    echo "kovra_${digest:0:16}"
}

# ---------------------------------------------------------------- running

# client [EMULATOR OPTIONS...] [-- VMKARTA ARGUMENTS...]: runs vmkarta under
# the client emulator in the case's slot and sets CLIENT_RC. The host's
# processor features are fixed (no hardware virtualisation, no hypervisor) so
# that VM creation takes the same path on every machine.
client() {
    local opts=() args=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        opts+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    args=("$@")
    CLIENT_T0=$(date +%s.%N)
    VBOX_USER_HOME="$VHOME" PATH="$CLIENT_PATH" \
        "$E2E_CLIENT" --slot "$SLOT" --event-log "$EVENTS" --display events \
        --features "fpu tsc msr pae sse sse2" --timeout 150 --restart-delay 2 \
        "${opts[@]}" -- "$E2E_VMKARTA" "${args[@]}" >>"$CLIENT_OUT" 2>&1
    CLIENT_RC=$?
}

# client_in_background ...: as client, without waiting; client_wait then
# waits for it and sets CLIENT_RC.
client_in_background() {
    CLIENT_T0=$(date +%s.%N)
    (
        client "$@"
        echo "$CLIENT_RC" >"$CASE_DIR/client.rc"
    ) &
    CLIENT_PID=$!
}

client_wait() {
    wait "$CLIENT_PID"
    CLIENT_RC=$(cat "$CASE_DIR/client.rc")
}

# standalone [VMKARTA ARGUMENTS...]: runs vmkarta in the slot without a
# client (no task file, no shared block) and sets CLIENT_RC to its status.
standalone() {
    cp "$JOB" "$SLOT/vbox_job.xml"
    (cd "$SLOT" && VBOX_USER_HOME="$VHOME" PATH="$CLIENT_PATH" \
        timeout -s KILL 150 "$E2E_VMKARTA" "$@" </dev/null >>"$CLIENT_OUT" 2>&1)
    CLIENT_RC=$?
}

# ---------------------------------------------------------------- waiting

# How long a case waits for a state it needs before it fails: far more than
# any state takes, also in a sanitizer build on a busy two-core machine. On
# the normal path nothing waits longer than the state takes to come.
E2E_WAIT_LIMIT=120

# wait_until SECONDS DESCRIPTION COMMAND...: polls COMMAND every 0.2 s.
wait_until() {
    local limit=$1 what=$2
    shift 2
    local end
    end=$(($(date +%s) + limit))
    until "$@"; do
        [ "$(date +%s)" -lt "$end" ] || fail "timed out after ${limit}s waiting for $what"
        sleep 0.2
    done
}

# wait_for DESCRIPTION COMMAND...: polls COMMAND until it succeeds; fails the
# case, saying what it waited for, after E2E_WAIT_LIMIT seconds.
wait_for() {
    wait_until "$E2E_WAIT_LIMIT" "$@"
}

# gate NAME: the file that is the case's gate NAME, closed until open_gate
# makes it. The emulator's scenario step "when $(gate NAME) ACTION" and a
# guest's "until_gate NAME" wait for it.
gate() {
    echo "$CASE_DIR/gate.$1"
}

open_gate() {
    : >"$(gate "$1")"
}

# open_gate_when NAME DESCRIPTION COMMAND...: opens the gate NAME once
# COMMAND succeeds (wait_for).
open_gate_when() {
    local name=$1
    shift
    wait_for "$@"
    open_gate "$name"
}

# What a case waits for, each a command that succeeds once it holds:
#   has_logged TEXT       a driver log line is exactly TEXT
#   has_seen_running      the driver saw the VM running (it watches it from
#                         then on: start-up is over)
#   has_reported RUN N    the emulator received N progress reports of the
#                         monitoring loop in that run: N passes, each
#                         counting a second or more of the VM's run time
#   has_reported_cpu RUN  a report of the loop in that run carried the VM's
#                         CPU time (which the loop reads every ten passes,
#                         from its first on): a checkpoint then records a
#                         CPU time, and the next run restores its snapshot
#   has_command WORDS...  (below) a VBoxManage command ran
has_logged() {
    [ -f "$SLOT/stderr.txt" ] && log_lines | grep -qxF -- "$1"
}

has_seen_running() {
    has_logged "VM state change detected. (old = 'poweroff', new = 'running')"
}

has_reported() {
    [ -f "$EVENTS" ] && [ "$(fractions "$1" | wc -l)" -ge "$2" ]
}

has_reported_cpu() {
    [ -f "$EVENTS" ] && grep "\"run\":$1,\"event\":\"status\"" "$EVENTS" | grep -v '"other_pid"' |
        sed -n 's/.*"current_cpu_time":\([-0-9.e+]*\).*/\1/p' | awk '$1 > 0 { found = 1 } END { exit !found }'
}

# VBoxManage with the case's per-user directory, for looking at the VMs
# without adding to the command record that the checks read.
vbox_query() {
    VBOX_USER_HOME="$VHOME" VBOX_SIM_INVOCATION_LOG="$CASE_DIR/queries.invocations" \
        "$E2E_SIM_BIN/VBoxManage" -q "$@" 2>&1
}

# The stand-in as the checks see it: its registry, without the case's
# faults (a check's query neither meets a fault nor uses up a counted one).
clean_query() {
    VBOX_USER_HOME="$VHOME" VBOX_SIM_FAULT_FILE=/dev/null \
        VBOX_SIM_INVOCATION_LOG="$CASE_DIR/queries.invocations" \
        "$E2E_SIM_BIN/VBoxManage" -q "$@" 2>&1
}

# ---------------------------------------------------------------- reading

# The driver's log lines without their time stamp and process id; lines of
# multi-line messages pass unchanged.
log_lines() {
    sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \([0-9]+\): //' "$SLOT/stderr.txt"
}

# run_pid RUN: the task's process id in that run (1 = first).
run_pid() {
    sed -n "s/.*\"run\":$1,\"event\":\"start\",\"pid\":\([0-9]*\).*/\1/p" "$EVENTS" | head -n 1
}

# run_log RUN: the driver's single log lines of that run, stamp removed.
run_log() {
    local pid
    pid=$(run_pid "$1")
    [ -n "$pid" ] || return 0
    sed -nE "s/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \($pid\): //p" "$SLOT/stderr.txt"
}

# run_event_time RUN EVENT: the emulator's time (s since its start) of the
# first such event of the run.
run_event_time() {
    sed -n "s/^{\"t\":\([0-9.]*\),\"run\":$1,\"event\":\"$2\".*/\1/p" "$EVENTS" | head -n 1
}

# command_record FROM TO: the stand-in's record of the VBoxManage
# invocations that ended between two epoch times, one line each with its
# arguments after "-q" joined by blanks.
command_record() {
    [ -f "$VHOME/VBoxManage.invocations" ] || return 0
    awk -F'\t' -v from="$1" -v to="$2" '$1 + 0 >= from + 0 && $1 + 0 < to + 0 {
        line = ""
        for (i = 6; i <= NF; i++) line = line (i > 6 ? " " : "") $i
        print line
    }' "$VHOME/VBoxManage.invocations"
}

# commands: every invocation of the case.
commands() {
    command_record 0 99999999999
}

# run_commands RUN: the invocations of one run of a task that the emulator
# restarted (runs are told apart by the emulator's start of each run, which
# the restart delay keeps 2 s apart from the end of the previous one).
run_commands() {
    local from=0 to=99999999999 t
    t=$(run_event_time "$1" start)
    [ -n "$t" ] && from=$(echo "$CLIENT_T0 + $t" | bc)
    t=$(run_event_time "$(($1 + 1))" start)
    [ -n "$t" ] && to=$(echo "$CLIENT_T0 + $t" | bc)
    command_record "$from" "$to"
}

# exit_status_of_run RUN: the task's exit status in that run, or "signal N".
exit_status_of_run() {
    local line
    line=$(grep "\"run\":$1,\"event\":\"exit\"" "$EVENTS" | head -n 1)
    case $line in
        *'"exit_status":'*) echo "$line" | sed 's/.*"exit_status":\([0-9]*\).*/\1/' ;;
        *'"signal":'*) echo "signal $(echo "$line" | sed 's/.*"signal":\([0-9]*\).*/\1/')" ;;
    esac
}

# expect_outcome RUN TEXT: the emulator's account of how that run ended,
# e.g. "asked to be restarted in 86400 s" (a deferral without a reason).
expect_outcome() {
    grep -qF "\"run\":$1,\"event\":\"outcome\"" "$EVENTS" || fail "no outcome of run $1"
    grep "\"run\":$1,\"event\":\"outcome\"" "$EVENTS" | grep -qF "\"text\":\"$2\"}" ||
        fail "run $1 ended as $(grep "\"run\":$1,\"event\":\"outcome\"" "$EVENTS" |
            sed 's/.*"text":\(".*"\)}/\1/'), expected \"$2\""
}

# fractions [RUN]: the progress of each status report the loop sent in that
# run (the start-up report, which carries the VM's process id, left out),
# one a line.
fractions() {
    grep "\"run\":${1:-1},\"event\":\"status\"" "$EVENTS" | grep -v '"other_pid"' |
        sed -n 's/.*"fraction_done":\([-0-9.e+]*\).*/\1/p'
}

# ticks: what the ticker guest last wrote to the shared folder ("ticks"), or nothing.
ticks() {
    cat "$SLOT/shared/ticks" 2>/dev/null
}

# suspended_then_resumed: for a task with a ticker guest whose client
# suspends it and then resumes it at the gate "resume": the VM is paused and
# its guest stands still while the task is suspended; after the resume the
# task finishes, the VM having been paused and resumed once each.
suspended_then_resumed() {
    wait_for "the pause" has_command controlvm "$(vm_name)" pause
    sleep 1.5
    [ "$(vm_state)" = paused ] || fail "VM is '$(vm_state)' while suspended, expected paused"
    local before after
    before=$(ticks)
    sleep 3
    after=$(ticks)
    [ -n "$before" ] && [ "$before" = "$after" ] || fail "the guest ran on while paused (ticks $before, then $after)"
    # The rest of the suspension, long enough to show as a gap in the reports.
    sleep 2
    open_gate resume
    client_wait
    expect_client_rc 0
    expect_finished 0
    [ "$(count_commands controlvm "$(vm_name)" pause)" = 1 ] || fail "not paused exactly once"
    [ "$(count_commands controlvm "$(vm_name)" resume)" = 1 ] || fail "not resumed exactly once"
    expect_log "VM state change detected. (old = 'running', new = 'paused')"
    expect_log "VM state change detected. (old = 'paused', new = 'running')"
}

# xml_value FILE TAG: the text of the first such element.
xml_value() {
    sed -n "s:.*<$2>\(.*\)</$2>.*:\1:p" "$1" | head -n 1
}

# ---------------------------------------------------------------- checks

expect_client_rc() {
    [ "$CLIENT_RC" = "$1" ] || fail "emulator exit status $CLIENT_RC, expected $1"
}

# expect_exit_status STATUS [RUN]
expect_exit_status() {
    local got
    got=$(exit_status_of_run "${2:-1}")
    [ "$got" = "$1" ] || fail "task exit status '$got' in run ${2:-1}, expected $1"
}

# expect_file FILE LINE...: FILE holds exactly these lines.
expect_file() {
    local file=$1
    shift
    [ -f "$file" ] || fail "no file $(basename "$file")"
    local want
    want=$(printf '%s\n' "$@"; printf x)
    local got
    got=$(cat "$file"; printf x)
    [ "$got" = "$want" ] ||
        fail "$(basename "$file") holds $(printf '%q' "${got%x}"), expected $(printf '%q' "${want%x}")"
}

expect_no_file() {
    [ ! -e "$1" ] || fail "$(basename "$1") exists, expected none"
}

# expect_finished LINE...: "kovra_finish_called" holds exactly these lines
# and the task did not ask for a restart.
expect_finished() {
    expect_file "$SLOT/kovra_finish_called" "$@"
    expect_no_file "$SLOT/kovra_temporary_exit"
}

# The task ended with the guest's status and left nothing registered.
expect_completed_and_gone() {
    expect_finished 0
    local what left
    for what in vms hdds floppies; do
        left=$(clean_query list "$what")
        [ -z "$left" ] || fail "still registered ($what): $left"
    done
}

# expect_deferred LINE...: "kovra_temporary_exit" holds exactly these lines
# and the task did not finish.
expect_deferred() {
    expect_file "$SLOT/kovra_temporary_exit" "$@"
    expect_no_file "$SLOT/kovra_finish_called"
}

# expect_log TEXT: a driver log line is exactly TEXT (after its stamp).
expect_log() {
    log_lines | grep -qxF -- "$1" || fail "no log line '$1'"
}

# expect_bios_note: the note that tells the volunteer to switch hardware
# virtualisation on in the BIOS, with its error code.
expect_bios_note() {
    expect_log_text "   NOTE: KOVRA has detected that your computer's processor supports hardware acceleration for
    virtual machines but the hypervisor failed to successfully launch with this feature enabled.
    This means that the hardware acceleration feature has been disabled in the computer's BIOS.
    Please enable this feature in your computer's BIOS.
    Intel calls it 'VT-x'
    AMD calls it 'AMD-V'
    More information can be found here: "
    expect_log_text "    Error Code: ERR_CPU_VM_EXTENSIONS_DISABLED"
}

expect_no_log() {
    log_lines | grep -qxF -- "$1" && fail "unexpected log line '$1'"
    return 0
}

# expect_last_line TEXT: the last line of stderr.txt is the driver's log
# line TEXT (after its stamp): the sentence that tells how the task ended.
expect_last_line() {
    local last
    last=$(tail -n 1 "$SLOT/stderr.txt" |
        sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \([0-9]+\): //')
    [ "$last" = "$1" ] || fail "last line of stderr.txt is '$last', expected '$1'"
}

# expect_log_text TEXT: TEXT appears somewhere in stderr.txt (multi-line).
expect_log_text() {
    local text
    text=$(cat "$SLOT/stderr.txt")
    [[ $text == *"$1"* ]] || fail "stderr.txt lacks $(printf '%q' "$1")"
}

expect_no_log_text() {
    local text
    text=$(cat "$SLOT/stderr.txt")
    [[ $text != *"$1"* ]] || fail "stderr.txt unexpectedly holds $(printf '%q' "$1")"
}

# has_command WORDS...: some VBoxManage invocation began with these
# arguments (after "-q"), e.g. has_command controlvm "$vm" pause.
has_command() {
    local want="$*"
    commands | awk -v w="$want" 'substr($0, 1, length(w)) == w { found = 1 } END { exit !found }'
}

expect_command() {
    has_command "$@" || fail "no VBoxManage command '$*'"
}

expect_no_command() {
    has_command "$@" && fail "unexpected VBoxManage command '$*'"
    return 0
}

# count_commands WORDS...: how many invocations began with these arguments.
count_commands() {
    local want="$*"
    commands | awk -v w="$want" 'substr($0, 1, length(w)) == w { n++ } END { print n + 0 }'
}

# expect_vm_registered / expect_vm_not_registered: what the stand-in's
# registry says now.
expect_vm_registered() {
    vbox_query showvminfo "$(vm_name)" --machinereadable | grep -q '^VMState=' ||
        fail "VM $(vm_name) is not registered"
}

expect_vm_not_registered() {
    vbox_query showvminfo "$(vm_name)" --machinereadable | grep -q 'VBOX_E_OBJECT_NOT_FOUND' ||
        fail "VM $(vm_name) is still registered"
}

vm_state() {
    vbox_query showvminfo "$(vm_name)" --machinereadable | sed -n 's/^VMState="\(.*\)"$/\1/p'
}
