#!/usr/bin/env bash
# vmkarta's answers that need no task: --help, -h and --version print and
# touch nothing; --check reads a job description and exits 0, 1 or 2, and
# with --commands lists the start's VBoxManage command lines, all without
# writing a file or running VirtualBox (only "list ostypes" is asked, and
# with --commands "--version").
set -uo pipefail
vmkarta="$BUILD_DIR/vmkarta/vmkarta"
work=$(mktemp -d "${TMPDIR:-/tmp}/vmkarta_informational.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# A VBoxManage that records every call and knows two OS types.
mkdir -p "$work/bin" "$work/record"
cat >"$work/bin/VBoxManage" <<TOOL
#!/bin/sh
echo "\$*" >>"$work/record/calls"
case "\$*" in
    *"list ostypes"*) printf 'ID:          Linux26\nDescription: Linux 2.6\n\nID:          Linux26_64\nDescription: Linux 2.6 (64-bit)\n\n' ;;
    *"--version"*) printf '5.2.44r139111\n' ;;
esac
TOOL
chmod +x "$work/bin/VBoxManage"
export PATH="$work/bin:$PATH"

# listing DIR: every entry below DIR with its size and time, to see that
# nothing was written, changed or left behind.
listing() {
    (cd "$1" && find . -printf '%p %s %T@\n' | sort)
}

# --- help and version, in an empty directory --------------------------------
# Each row: the arguments, a line the answer must hold.
help_rows=(
    "--help|Usage: vmkarta [--trickle SECONDS] [--ncpus N] [--memory_size_mb MB] [--vmimage N]"
    "-h|  --check [FILE]        check a job description (default: vbox_job.xml in the"
    "--version|vmkarta 7.5.26165"
    "--trickle 5 --help|       vmkarta --help | --version"
)
for row in "${help_rows[@]}"; do
    args=${row%%|*}
    want=${row#*|}
    dir="$work/empty_$RANDOM"
    mkdir "$dir"
    out=$(cd "$dir" && "$vmkarta" $args 2>"$work/stderr")
    rc=$?
    [ "$rc" = 0 ] || fail "vmkarta $args: exit status $rc"
    grep -qxF -- "$want" <<<"$out" || fail "vmkarta $args: no line '$want' in: $out"
    [ ! -s "$work/stderr" ] || fail "vmkarta $args wrote to standard error: $(cat "$work/stderr")"
    [ -z "$(ls -A "$dir")" ] || fail "vmkarta $args left: $(ls -A "$dir")"
done
[ ! -e "$work/record/calls" ] || fail "help or version ran VBoxManage: $(cat "$work/record/calls")"
# The version's second line names the commit the build was given, or says
# that it was given none.
commit_line=$("$vmkarta" --version | sed -n 2p)
grep -qxE 'built from (commit [0-9a-f]{7,}(-dirty)?|an unknown commit)' <<<"$commit_line" ||
    fail "vmkarta --version does not name its commit: '$commit_line'"

# --- the check, on job files in a slot-like directory ------------------------
job="$work/job"
mkdir "$job"
echo disk >"$job/vm_image.vdi"
cat >"$job/sound.xml" <<'XML'
<vbox_job>
  <os_name>Linux26</os_name>
  <memory_size_mb>256</memory_size_mb>
  <enable_shared_directory/>
  <completion_trigger_file>done.txt</completion_trigger_file>
</vbox_job>
XML
cat >"$job/vbox_job.xml" <<'XML'
<vbox_job>
  <os_name>Linux26</os_name>
  <memory_size_mb>256</memory_size_mb>
  <enable_shared_directroy/>
  <completion_trigger_file>done.txt</completion_trigger_file>
</vbox_job>
XML
printf '<vbox_job>\n  <os_name>Linux26</os_name>\n  <memory_size_mb>256\n' >"$job/cut.xml"
before=$(listing "$job")

# Each row: the arguments, the exit status, a line the report must hold.
check_rows=(
    "--check sound.xml|0|sound.xml: the job is sound"
    "--check|1|vbox_job.xml:4: error: <enable_shared_directroy/> is not an element vmkarta reads, so it is ignored: did you mean <enable_shared_directory/>?"
    "--check vbox_job.xml|1|vbox_job.xml: 2 errors, 0 warnings"
    "--check cut.xml|1|cut.xml:3: error: the file ends before </vbox_job>, so vmkarta ends the task with -112 (\"unexpected XML tag or syntax\"): close every element and end the file with </vbox_job>"
    "--check absent.xml|2|absent.xml: error: cannot read the job description: No such file or directory"
    "--check sound.xml cut.xml|2|"
)
for row in "${check_rows[@]}"; do
    IFS='|' read -r args status want <<<"$row"
    out=$(cd "$job" && "$vmkarta" $args 2>/dev/null)
    rc=$?
    [ "$rc" = "$status" ] || fail "vmkarta $args: exit status $rc, expected $status; output: $out"
    [ -z "$want" ] || grep -qxF -- "$want" <<<"$out" || fail "vmkarta $args: no line '$want' in: $out"
done

# The start's command lines, worked out without VirtualBox.
out=$(cd "$job" && "$vmkarta" --check sound.xml --commands)
rc=$?
[ "$rc" = 0 ] || fail "--commands: exit status $rc"
first=$(grep -n '^VBoxManage -q createvm --name "kovra_' <<<"$out" | cut -d: -f1)
shared=$(grep -n "^VBoxManage -q sharedfolder add \"kovra_[0-9a-f]*\" --name \"shared\" --hostpath \"$job/shared\"\$" <<<"$out" | cut -d: -f1)
start=$(grep -n '^VBoxManage -q startvm "kovra_[0-9a-f]*" --type headless$' <<<"$out" | cut -d: -f1)
[ -n "$first" ] && [ -n "$shared" ] && [ -n "$start" ] && [ "$first" -lt "$shared" ] && [ "$shared" -lt "$start" ] ||
    fail "--commands: createvm, sharedfolder add and startvm not listed in order: $out"
[ "$(tail -n 1 <<<"$out")" = "$(grep '^VBoxManage -q startvm' <<<"$out")" ] || fail "--commands: startvm is not last"
# The plan is made for the VirtualBox on the PATH, and says which.
grep -qxF "# worked out for VirtualBox 5.2.44r139111 (the VBoxManage on the PATH) without" <<<"$out" ||
    fail "--commands does not name the VirtualBox on the PATH: $out"
# Without a scratch folder it says so, not that the job is at fault.
out=$(cd "$job" && TMPDIR="$work/nowhere" "$vmkarta" --check sound.xml --commands)
grep -qxF "# No command lines: the plan's scratch folder cannot be made in $work/nowhere (No such file or directory); set TMPDIR to a folder that can be written." <<<"$out" ||
    fail "--commands without a scratch folder: $out"

[ "$(listing "$job")" = "$before" ] || fail "the check changed the directory: $(diff <(echo "$before") <(listing "$job"))"
calls=$(sort -u "$work/record/calls" 2>/dev/null | tr '\n' ' ')
[ "$calls" = "-q --version -q list ostypes " ] ||
    fail "the check ran VBoxManage with more than '--version' and 'list ostypes': $calls"

if [ "$failures" -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "vmkarta informational commands: ok"
