# Helpers for the end-to-end tests of the Windows programs (sourced, not
# run): the Linux host runs vmkarta.exe under kovra_client.exe under wine,
# with the stand-ins (VBoxManage.exe, VBoxHeadless.exe) as VirtualBox's
# install folder and on the Windows PATH, and a guest that needs no shell
# (VBoxSimGuest.exe with its steps).
#
# It is tests/e2e/lib/e2e_lib.sh (cases, waits, reads and checks as there)
# with what differs under wine put in its place: the programs are .exe files
# started through scripts/wine_run.sh, every path handed to a Windows
# program is in its Z: form (winpath), guest_script takes the guest's steps
# (sim/simguest_main.cpp) instead of a shell script, and the lines that the
# Windows programs end with CR LF are read without the CR.

# shellcheck source=../../lib/e2e_lib.sh
source "$SOURCE_DIR/tests/e2e/lib/e2e_lib.sh"

E2E_VMKARTA="$BUILD_DIR/vmkarta/vmkarta.exe"
E2E_SIM_BIN="$BUILD_DIR/sim/bin"
E2E_CLIENT="$E2E_SIM_BIN/kovra_client.exe"
E2E_GUEST_PROGRAM="$E2E_SIM_BIN/VBoxSimGuest.exe"
E2E_WINE_RUN="$SOURCE_DIR/scripts/wine_run.sh"
# The prefix the build's tests use: one per build, never a new one per case.
export VMKARTA_WINEPREFIX="${VMKARTA_WINEPREFIX:-$BUILD_DIR/wineprefix}"

# winpath PATH: the absolute Unix path as the Windows programs name it (wine's Z: drive).
winpath() {
    local p=$1
    printf 'Z:%s' "${p//\//\\}"
}

e2e_require_programs() {
    local p
    for p in "$E2E_VMKARTA" "$E2E_CLIENT" "$E2E_SIM_BIN/VBoxManage.exe" "$E2E_SIM_BIN/VBoxHeadless.exe" \
        "$E2E_GUEST_PROGRAM"; do
        if [ ! -f "$p" ]; then
            echo "FAIL: $p is not built" >&2
            exit 1
        fi
    done
    command -v wine >/dev/null || {
        echo "FAIL: wine is not installed" >&2
        exit 1
    }
}

# The gate's file as the Windows programs name it (the emulator's scenario
# waits for it); open_gate makes it from this side.
gate() {
    winpath "$CASE_DIR/gate.$1"
}

open_gate() {
    : >"$CASE_DIR/gate.$1"
}

# guest_script STEPS: the disk image is VBoxSimGuest.exe with these steps
# (";" or a new line between them), the case's places set first. Its date is
# the epoch, as in the Linux set.
guest_script() {
    {
        cat "$E2E_GUEST_PROGRAM"
        printf '\n#VBOX_SIM_GUEST_STEPS\n'
        printf 'set E2E_SLOT %s\nset E2E_GATES %s\nset E2E_VHOME %s\n' \
            "$(winpath "$SLOT")" "$(winpath "$CASE_DIR")" "$(winpath "$VHOME")"
        # As the shell helpers name it, so that the stand-in starts no such
        # guest in a VM without a shared folder.
        case $1 in
            *drop* | *ticker* | *resumed*) printf '# drop, ticker and resumed write into VBOX_SIM_SHARED_DIR\n' ;;
        esac
        printf '%s\n' "$1"
    } >"$SLOT/vm_image.vdi"
    touch -d @0 "$SLOT/vm_image.vdi"
}

# The stand-ins as VirtualBox's install folder (where vmkarta.exe looks
# first) and on the Windows PATH (where the emulator's clean-up looks).
e2e_windows_env() {
    VBOX_USER_HOME="$(winpath "$VHOME")" VBOX_MSI_INSTALL_PATH="$(winpath "$E2E_SIM_BIN")\\" \
        WINEPATH="$(winpath "$E2E_SIM_BIN")" "$@"
}

# client [EMULATOR OPTIONS...] [-- VMKARTA ARGUMENTS...]: as in the Linux
# set; options that name a file take it in its Z: form (the case writes
# --job "$(winpath "$JOB")").
client() {
    local opts=() args=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        opts+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    args=("$@")
    CLIENT_T0=$(date +%s.%N)
    e2e_windows_env "$E2E_WINE_RUN" "$E2E_CLIENT" --slot "$(winpath "$SLOT")" --event-log "$(winpath "$EVENTS")" \
        --display events --features "fpu tsc msr pae sse sse2" --timeout 150 --restart-delay 2 \
        "${opts[@]}" -- "$(winpath "$E2E_VMKARTA")" "${args[@]}" </dev/null >>"$CLIENT_OUT" 2>&1
    CLIENT_RC=$?
}

vbox_query() {
    e2e_windows_env env VBOX_SIM_INVOCATION_LOG="$(winpath "$CASE_DIR/queries.invocations")" \
        "$E2E_WINE_RUN" "$E2E_SIM_BIN/VBoxManage.exe" -q "$@" 2>&1 </dev/null | tr -d '\r'
}

# The driver's log as the Linux set reads it: lines without their CR.
log_lines() {
    tr -d '\r' <"$SLOT/stderr.txt" | sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \([0-9]+\): //'
}

run_log() {
    local pid
    pid=$(run_pid "$1")
    [ -n "$pid" ] || return 0
    tr -d '\r' <"$SLOT/stderr.txt" |
        sed -nE "s/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \($pid\): //p"
}

expect_last_line() {
    local last
    last=$(tr -d '\r' <"$SLOT/stderr.txt" | tail -n 1 |
        sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \([0-9]+\): //')
    [ "$last" = "$1" ] || fail "last line of stderr.txt is '$last', expected '$1'"
}

expect_log_text() {
    local text
    text=$(tr -d '\r' <"$SLOT/stderr.txt")
    [[ $text == *"$1"* ]] || fail "stderr.txt lacks $(printf '%q' "$1")"
}

# expect_file FILE LINE...: as in the Linux set, CRs left out (a Windows
# task may end its lines with CR LF).
expect_file() {
    local file=$1
    shift
    [ -f "$file" ] || fail "no file $(basename "$file")"
    local want got
    want=$(printf '%s\n' "$@"; printf x)
    got=$(tr -d '\r' <"$file"; printf x)
    [ "$got" = "$want" ] ||
        fail "$(basename "$file") holds $(printf '%q' "${got%x}"), expected $(printf '%q' "${want%x}")"
}

# run_commands RUN: the invocations of one run of a restarted task. The Linux
# set tells runs apart by the emulator's clock, which under wine starts a
# second or more after the case's (wine's own start-up); here each run
# begins with vmkarta's first command, "--version".
run_commands() {
    commands | awk -v run="$1" '$0 == "--version" { n++ } n == run'
}
