#!/usr/bin/env bash
# The parts of vmkarta/ use only the parts below them: job/ at the bottom,
# vm/ on it, driver/ and check/ side by side on top (neither uses the
# other); main.cpp and informational.cpp above all. Lists every include that
# runs the other way and fails when there is one.
set -u
top=${1:-$(dirname "$0")/../vmkarta}
allowed_job=""
allowed_vm="job"
allowed_driver="job vm"
allowed_check="job vm"
status=0
for part in job vm driver check; do
    allowed_var="allowed_$part"
    allowed="$part ${!allowed_var}"
    while IFS= read -r line; do
        file=${line%%:*}
        target=$(sed -n 's/.*#include "\([a-z_]*\)\/.*/\1/p' <<<"$line")
        [ -n "$target" ] || continue
        case " $allowed " in
        *" $target "*) ;;
        *) echo "upward include: ${file#$top/} uses $target/ ($line)" ; status=1 ;;
        esac
    done < <(grep -rn '#include "[a-z_]*/' "$top/$part" 2>/dev/null)
    # A bare include of a product header would hide the part it comes from.
    while IFS= read -r line; do
        name=$(sed -n 's/.*#include "\([^"/]*\)".*/\1/p' <<<"$line")
        if [ -n "$name" ] && find "$top" -name "$name" | grep -q .; then
            echo "include without its part: ${line#$top/}"; status=1
        fi
    done < <(grep -rn '#include "[^"/]*"' "$top/$part" 2>/dev/null)
done
[ $status -eq 0 ] && echo "every part of $top uses only the parts below it"
exit $status
