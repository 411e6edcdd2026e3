#!/usr/bin/env bash
# The static vmkarta needs nothing from the host: in a root that holds only
# the static vmkarta, static builds of the stand-ins, a static guest and a
# short job (no /lib, no /usr, no shell; /proc and /dev/null mounted), a task
# run under chroot must finish with status 0.
#
# The programs come from <build>/static/bin; VMKARTA_CHROOT_VMKARTA names
# another vmkarta to put in the root (scripts/test.sh gives it the release
# binary in dist/). Exit status 77 (reported "skipped") where the test cannot
# chroot or mount, or when the static programs are not built.
set -uo pipefail
static_bin="$BUILD_DIR/static/bin"
vmkarta="${VMKARTA_CHROOT_VMKARTA:-$static_bin/vmkarta}"
guest="$BUILD_DIR/static/bin/chroot_guest"

skip() {
    echo "SKIPPED: $*"
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    if [ -n "${root:-}" ]; then
        echo "--- emulator output" >&2
        cat "$root/work/out.txt" >&2 2>/dev/null
        echo "--- stderr.txt" >&2
        cat "$root/work/slot/stderr.txt" >&2 2>/dev/null
    fi
    exit 1
}

[ "$(id -u)" = 0 ] || skip "chroot and mount need root; running as uid $(id -u)"
for p in "$vmkarta" "$static_bin/VBoxManage" "$static_bin/VBoxHeadless" "$static_bin/kovra_client" "$guest"; do
    [ -x "$p" ] || skip "$p is not built (the static programs are not built in this build)"
done
for p in "$vmkarta" "$static_bin/VBoxManage" "$static_bin/VBoxHeadless" "$static_bin/kovra_client" "$guest"; do
    LC_ALL=C readelf -d "$p" 2>&1 | grep -q "There is no dynamic section" ||
        fail "$p has a dynamic section: it is not statically linked"
done

root=$(mktemp -d "${TMPDIR:-/tmp}/release_chroot.XXXXXX") || exit 1
mounts=()
cleanup() {
    local pid m i
    # End what the task left running in the root (the stand-in's VM process
    # and its guest), by process id, then unmount in reverse order.
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
        [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] && kill -9 "$pid" 2>/dev/null
    done
    sleep 0.2
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        m=${mounts[$i]}
        umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || echo "cannot unmount $m" >&2
    done
    if grep -qF " $root/" /proc/self/mounts; then
        echo "mounts remain below $root; leaving it in place" >&2
    else
        rm -rf "$root"
    fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# The root: the programs, the stand-in's guest additions image, the job.
mkdir -p "$root/bin" "$root/share" "$root/job" "$root/work" "$root/proc" "$root/dev" "$root/tmp"
chmod 1777 "$root/tmp"  # an empty /tmp, as every host has: the emulator's job check works out the start there
cp "$vmkarta" "$root/bin/vmkarta"
cp "$static_bin/VBoxManage" "$static_bin/VBoxHeadless" "$static_bin/kovra_client" "$root/bin/"
cp "$BUILD_DIR/static/share/VBoxGuestAdditions.iso" "$root/share/"
cp "$guest" "$root/job/guest"
cat >"$root/job/vbox_job.xml" <<'JOB'
<vbox_job>
  <os_name>Linux26</os_name>
  <memory_size_mb>256</memory_size_mb>
  <enable_shared_directory/>
  <fraction_done_filename>progress</fraction_done_filename>
  <completion_trigger_file>done</completion_trigger_file>
</vbox_job>
JOB
: >"$root/dev/null"

if ! mount -t proc proc "$root/proc" 2>"$root/mount.err"; then
    skip "cannot mount /proc in the root: $(cat "$root/mount.err")"
fi
mounts+=("$root/proc")
if ! mount --bind /dev/null "$root/dev/null" 2>"$root/mount.err"; then
    skip "cannot bind-mount /dev/null in the root: $(cat "$root/mount.err")"
fi
mounts+=("$root/dev/null")
rm -f "$root/mount.err"

# Nothing else may be in the root: no loader, no libraries, no shell.
extra=$(cd "$root" && find . -path ./proc -prune -o \( -type f -o -type l \) -print | sort |
    grep -vxE '\./bin/(vmkarta|VBoxManage|VBoxHeadless|kovra_client)|\./share/VBoxGuestAdditions\.iso|\./job/(guest|vbox_job\.xml)|\./dev/null')
[ -z "$extra" ] || fail "the root holds more than the programs and the job: $extra"

result=chroot_1_0
chroot_cmd=$(command -v chroot) || fail "no chroot program on the host"
env -i PATH=/bin HOME=/work VBOX_USER_HOME=/work/vbox "$chroot_cmd" "$root" \
    /bin/kovra_client --slot /work/slot --job /job/vbox_job.xml --image /job/guest \
    --result "$result" --event-log /work/events.jsonl --timeout 120 -- /bin/vmkarta \
    >"$root/work/out.txt" 2>&1
rc=$?
[ "$rc" = 0 ] || fail "emulator exit status $rc"
grep -q "^$result finished with status 0\$" "$root/work/out.txt" || fail "no finish summary"
grep -q "the task process ended with exit status 0\$" "$root/work/out.txt" || fail "vmkarta's exit status is not 0"
[ "$(head -n 1 "$root/work/slot/kovra_finish_called")" = 0 ] || fail "kovra_finish_called does not hold 0"
for line in "VM Completion File Detected." "Removing VM from VirtualBox." "called kovra_finish(0)"; do
    grep -qF -- "$line" "$root/work/slot/stderr.txt" || fail "stderr.txt lacks: $line"
done
grep -q "job check: the job is sound" "$root/work/out.txt" || fail "the emulator's job check did not pass"
echo "release chroot: ok ($vmkarta)"
