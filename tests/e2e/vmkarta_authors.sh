#!/usr/bin/env bash
# What a project author and a volunteer meet: a mistyped argument without a
# client starts nothing and writes nothing, a client's run names it and goes
# on; a run without a client never deletes the author's disk image; the job
# check and the run agree on each job file (its memory, its encoding, what
# follows </vbox_job>); and a start VirtualBox refuses ends with VirtualBox's
# reason in words in the last line of stderr.txt.
source "$(dirname "$0")/lib/e2e_lib.sh"
e2e_begin vmkarta_authors

# listing DIR: every entry below DIR with its size and time.
listing() {
    (cd "$1" && find . -printf '%p %s %T@\n' | sort)
}

USAGE_LINE="Usage: vmkarta [--trickle SECONDS] [--ncpus N] [--memory_size_mb MB] [--vmimage N]"

# --- the command line ------------------------------------------------------

# refused_arguments WHERE ARGUMENT... : without a client, in an empty folder
# or one holding a job and its image, status 2, a line naming the argument
# and the usage line, nothing written and no VBoxManage run.
refused_arguments() {
    local where=$1 named=$2
    shift 2
    if [ "$where" = job ]; then
        job_file
        cp "$JOB" "$SLOT/vbox_job.xml"
        guest_script 'sleep 60'
    fi
    local before
    before=$(listing "$SLOT")
    (cd "$SLOT" && VBOX_USER_HOME="$VHOME" PATH="$CLIENT_PATH" \
        timeout -s KILL 60 "$E2E_VMKARTA" "$@" </dev/null >"$CASE_DIR/out" 2>"$CASE_DIR/err")
    local rc=$?
    [ "$rc" = 2 ] || fail "vmkarta $*: exit status $rc, expected 2"
    grep -qxF -- "vmkarta: $named: nothing was started" "$CASE_DIR/err" ||
        fail "vmkarta $*: no line naming $named in: $(cat "$CASE_DIR/err")"
    grep -qxF -- "$USAGE_LINE" "$CASE_DIR/err" || fail "vmkarta $*: no usage line"
    [ ! -s "$CASE_DIR/out" ] || fail "vmkarta $* wrote to standard output"
    [ "$(listing "$SLOT")" = "$before" ] || fail "vmkarta $* changed the folder: $(listing "$SLOT")"
    [ -z "$(ls -A "$VHOME")" ] || fail "vmkarta $* used VirtualBox: $(ls -A "$VHOME")"
}

# A standalone run with known options runs the job and leaves the author's
# image in place, closed but not deleted.
standalone_keeps_image() {
    job_file "<enable_shared_directory/>" "<completion_trigger_file>done</completion_trigger_file>"
    guest_script 'drop done "0\n0\n"; sleep 60'
    local image
    image=$(md5sum <"$SLOT/vm_image.vdi")
    standalone --trickle 3600 --ncpus 1
    [ "$CLIENT_RC" = 0 ] || fail "exit status $CLIENT_RC, expected 0"
    expect_file "$SLOT/kovra_finish_called" 0
    [ -f "$SLOT/vm_image.vdi" ] || fail "the author's disk image is gone"
    [ "$(md5sum <"$SLOT/vm_image.vdi")" = "$image" ] || fail "the author's disk image changed"
    expect_command closemedium disk "$SLOT/vm_image.vdi"
    commands | grep -q "^closemedium disk .*--delete" && fail "closemedium was asked to delete the image"
    expect_log "Keeping vm_image.vdi: a run without a client closes the author's own file but never deletes it."
}

# Started by a client, an unknown argument and an option without its value
# are logged as ignored, and the task runs as before.
client_ignores_arguments() {
    job_file "<enable_shared_directory/>" "<completion_trigger_file>done</completion_trigger_file>"
    guest_script 'drop done "0\n0\n"; sleep 60'
    client --job "$JOB" -- --chek --ncpus
    expect_client_rc 0
    expect_exit_status 0
    expect_log "NOTE: Ignoring unknown argument '--chek' on the command line."
    expect_log "NOTE: Ignoring option '--ncpus' without its value on the command line."
    expect_last_line "The task finished (status 0): the guest reported that its work is done."
}

run_case empty_chek refused_arguments empty "unknown argument '--chek'" --chek
run_case empty_bogus refused_arguments empty "unknown argument '--bogus'" --bogus
run_case empty_commands refused_arguments empty "unknown argument '--commands'" --commands
run_case empty_ncpus refused_arguments empty "option '--ncpus' without its value" --ncpus
run_case job_chek refused_arguments job "unknown argument '--chek'" --chek vbox_job.xml
run_case job_trickle_without_value refused_arguments job "option '--trickle' without its value" --ncpus 2 --trickle
run_case standalone_keeps_image standalone_keeps_image
run_case client_ignores_arguments client_ignores_arguments

# --- the check and the run agree --------------------------------------------

# refused_job WORDS TEXT: for the job file TEXT the check finds WORDS, and
# the run under the emulator ends as a malformed job whose last line says the
# same words, before any VM is made.
refused_job() {
    local words=$1
    printf '%b' "$2" >"$JOB"
    guest_script 'sleep 60'
    cp "$JOB" "$CASE_DIR/check.xml"
    local report
    report=$(cd "$CASE_DIR" && "$E2E_VMKARTA" --check check.xml)
    [ $? = 1 ] || fail "the check did not find an error: $report"
    grep -qF -- "error: $words" <<<"$report" || fail "the check does not say '$words': $report"
    client --job "$JOB"
    expect_exit_status 144
    expect_no_command createvm
    expect_last_line "The task failed (status -112): vbox_job.xml cannot be used: $words."
}

MEMORY_GIVE="give the VM's memory as a whole number of MB, e.g. <memory_size_mb>2048</memory_size_mb>"
job_text() { printf '<vbox_job>\n<os_name>Linux26</os_name>\n%s</vbox_job>\n' "$1"; }

run_case memory_missing refused_job "no <memory_size_mb> gives the VM's memory: $MEMORY_GIVE" \
    "$(job_text '')"
run_case memory_zero refused_job "<memory_size_mb> 0 is zero: $MEMORY_GIVE" \
    "$(job_text '<memory_size_mb>0</memory_size_mb>\n')"
run_case memory_negative refused_job "<memory_size_mb> -64 is negative: $MEMORY_GIVE" \
    "$(job_text '<memory_size_mb>-64</memory_size_mb>\n')"
run_case memory_unit refused_job "<memory_size_mb> \"2048MB\" is not a whole number of MB: $MEMORY_GIVE" \
    "$(job_text '<memory_size_mb>2048MB</memory_size_mb>\n')"
run_case utf16 refused_job "the file is written in UTF-16 (little-endian, with a byte-order mark), which vmkarta does not read: save it as UTF-8" \
    '\xff\xfe<\0v\0b\0o\0x\0_\0j\0o\0b\0>\0\n\0'

# sound_job TEXT [CHECK WORDS] [LOG LINE]: the check calls the job sound (or
# reports only CHECK WORDS), and the run finishes with the guest's status 0
# (logging LOG LINE).
sound_job() {
    printf '%b' "$1" >"$JOB"
    guest_script 'drop done "0\n0\n"; sleep 60'
    cp "$JOB" "$CASE_DIR/check.xml"
    touch "$CASE_DIR/vm_image.vdi"
    local report
    report=$(cd "$CASE_DIR" && "$E2E_VMKARTA" --check check.xml)
    if [ -n "${2:-}" ]; then
        grep -qF -- "$2" <<<"$report" || fail "the check does not say '$2': $report"
    else
        grep -qxF "check.xml: the job is sound" <<<"$report" || fail "the check is not content: $report"
    fi
    client --job "$JOB"
    expect_client_rc 0
    expect_exit_status 0
    [ -z "${3:-}" ] || expect_log "$3"
    expect_last_line "The task finished (status 0): the guest reported that its work is done."
}

SOUND_BODY='<memory_size_mb>64</memory_size_mb>\n<enable_shared_directory/>\n<completion_trigger_file>done</completion_trigger_file>\n'
run_case memory_fixed sound_job "$(job_text "$SOUND_BODY")"
run_case utf8_mark sound_job "\xef\xbb\xbf$(job_text "$SOUND_BODY")"
run_case after_root sound_job "$(job_text "$SOUND_BODY")\n<job_duration>3600</job_duration>\n" \
    "check.xml:7: error: <job_duration> stands after </vbox_job>, so vmkarta ignores it and everything after it" \
    "NOTE: VBOX_JOB::parse(): ignoring everything after </vbox_job>, from <job_duration>"

# --- VirtualBox's reason in words -------------------------------------------

# refused_start WORDS [ELEMENTS...]: the start that VirtualBox refuses ends
# with its reason, WORDS, in the last line of stderr.txt (the disk image is
# there unless WORDS name it missing).
refused_start() {
    local words=$1
    shift
    job_file "$@"
    [ "$words" = "${words#*VERR_FILE_NOT_FOUND}" ] && guest_script 'sleep 60'
    client --job "$JOB"
    local last
    last=$(tail -n 1 "$SLOT/stderr.txt")
    [[ $last == *"$words"* ]] || fail "the last line of stderr.txt does not say '$words': $last"
}

missing_image() {
    refused_start "VirtualBox could not create or start the VM: the file $SLOT/vm_image.vdi is missing (VERR_FILE_NOT_FOUND, error 0x"
}
run_case missing_image missing_image
run_case bad_os_type refused_start "VirtualBox could not create or start the VM: VirtualBox does not know the OS type \"Linux99\"" \
    "<os_name>Linux99</os_name>"
run_case bad_port refused_start "VirtualBox could not create or start the VM: VirtualBox refused a port of the forwarding rule" \
    "<enable_network/>" "<port_forward><host_port>70000</host_port><guest_port>80</guest_port></port_forward>"

finish_cases
