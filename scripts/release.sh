#!/usr/bin/env bash
# Builds the vmkarta that projects ship: Release, fully static (no loader,
# no shared libraries, so it starts on any Linux of its architecture),
# stripped, with its debug information in a file beside it. Into dist/:
#
#   dist/vmkarta-VERSION-ARCH-linux        the program (stripped, with a debug link)
#   dist/vmkarta-VERSION-ARCH-linux.debug  its debug information (keep it with the release)
#   dist/vmkarta                           a link to the program
#
# The build happens in build-release/; --version names the commit checked
# out ("-dirty" when tracked files differ from it, unknown outside git).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh

commit=""
if git -C "$root" rev-parse --verify -q HEAD >/dev/null 2>&1; then
    commit=$(git -C "$root" rev-parse HEAD)
    if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
        commit="$commit-dirty"
    fi
fi

# -g for the debug file; the source paths in it are made relative to the
# checkout, so that file and line read the same wherever it was built.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVMKARTA_TESTS=OFF \
    -DVMKARTA_STATIC_PROGRAMS=ON -DVMKARTA_COMMIT="$commit" \
    -DCMAKE_CXX_FLAGS="-g -fdebug-prefix-map=$root/= -fdebug-prefix-map=$root/build-release=." >/dev/null
cmake --build build-release -j "${JOBS:-$(nproc)}" --target vmkarta_static
built=build-release/static/bin/vmkarta

version=$("$built" --version | sed -n '1s/^vmkarta //p')
arch=$(c++ -dumpmachine | cut -d- -f1)
[ -n "$version" ] || { echo "release: cannot read the version from $built" >&2; exit 1; }
name="vmkarta-$version-$arch-linux"

mkdir -p dist
rm -f "dist/$name" "dist/$name.debug" dist/vmkarta
cp "$built" "dist/$name"
objcopy --only-keep-debug "dist/$name" "dist/$name.debug"
strip --strip-all "dist/$name"
# The link names the debug file without a directory: gdb finds it beside
# the program (or in its debug directories) and checks its CRC.
(cd dist && objcopy --add-gnu-debuglink="$name.debug" "$name")
ln -s "$name" dist/vmkarta

# What a release must be; any failure here leaves no doubt.
LC_ALL=C readelf -d "dist/$name" | grep -q "There is no dynamic section" ||
    { echo "release: dist/$name has a dynamic section" >&2; exit 1; }
! LC_ALL=C readelf -S "dist/$name" | grep -qE '\.symtab|\.debug_' ||
    { echo "release: dist/$name is not stripped" >&2; exit 1; }
LC_ALL=C readelf -S "dist/$name" | grep -q '\.gnu_debuglink' ||
    { echo "release: dist/$name has no debug link" >&2; exit 1; }
LC_ALL=C readelf -S "dist/$name.debug" | grep -q '\.debug_info' ||
    { echo "release: dist/$name.debug holds no debug information" >&2; exit 1; }
want="built from an unknown commit"
[ -z "$commit" ] || want="built from commit $commit"
dist/vmkarta --version | grep -qxF "$want" ||
    { echo "release: dist/vmkarta --version does not say: $want" >&2; exit 1; }
dist/vmkarta --version
echo "release: dist/$name ($(stat -c %s "dist/$name") bytes), dist/$name.debug"
