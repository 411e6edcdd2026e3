#!/usr/bin/env bash
# Builds the vmkarta that projects ship: Release, fully static (no loader,
# no shared libraries, so it starts on any Linux of its architecture),
# stripped, with its debug information in a file beside it. Into dist/:
#
#   dist/vmkarta-VERSION-ARCH-linux        the program (stripped, with a debug link)
#   dist/vmkarta-VERSION-ARCH-linux.debug  its debug information (keep it with the release)
#   dist/vmkarta                           a link to the program
#
# and the same program for Windows x86-64, cross-built with mingw-w64 and
# linked statically (it needs no DLL beyond Windows' own):
#
#   dist/vmkarta-VERSION-x86_64-windows.exe        the program (stripped, with a debug link)
#   dist/vmkarta-VERSION-x86_64-windows.exe.debug  its debug information
#
# --linux-only leaves the Windows program out. The builds happen in
# build-release/ and build-release-windows/; --version names the commit
# checked out ("-dirty" when tracked files differ from it, unknown outside git).
#
#   scripts/release.sh [--linux-only]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
windows=1
case "${1:-}" in
  "") ;;
  --linux-only) windows=0 ;;
  *) echo "usage: scripts/release.sh [--linux-only]" >&2; exit 2 ;;
esac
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

[ "$windows" -eq 1 ] || exit 0

# The same program for Windows, from the same sources, so of the same version.
cmake -S . -B build-release-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DVMKARTA_TESTS=OFF -DVMKARTA_COMMIT="$commit" \
    -DCMAKE_CXX_FLAGS="-g -fdebug-prefix-map=$root/= -fdebug-prefix-map=$root/build-release-windows=." >/dev/null
cmake --build build-release-windows -j "${JOBS:-$(nproc)}" --target vmkarta
built=build-release-windows/vmkarta/vmkarta.exe
exe="vmkarta-$version-x86_64-windows.exe"
rm -f "dist/$exe" "dist/$exe.debug"
cp "$built" "dist/$exe"
x86_64-w64-mingw32-objcopy --only-keep-debug "dist/$exe" "dist/$exe.debug"
x86_64-w64-mingw32-strip --strip-all "dist/$exe"
(cd dist && x86_64-w64-mingw32-objcopy --add-gnu-debuglink="$exe.debug" "$exe")

LC_ALL=C file "dist/$exe" | grep -q 'PE32+ executable (console) x86-64' ||
    { echo "release: dist/$exe is not a PE32+ x86-64 console program: $(file -b "dist/$exe")" >&2; exit 1; }
# Windows' own DLLs only: no C++ runtime, libgcc or threads DLL to ship with it.
dlls=$(LC_ALL=C x86_64-w64-mingw32-objdump -p "dist/$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
system_dll='^(kernel32|kernelbase|ntdll|advapi32|ws2_32|msvcrt|ucrtbase|shell32|user32|userenv|bcrypt|ole32|oleaut32|psapi|iphlpapi|dbghelp|shlwapi|secur32|crypt32|rpcrt4|version)\.dll$|^api-ms-win-'
foreign=$(grep -viE "$system_dll" <<<"$dlls" || true)
[ -z "$foreign" ] ||
    { echo "release: dist/$exe imports DLLs that Windows does not have: $(echo $foreign)" >&2; exit 1; }
! LC_ALL=C x86_64-w64-mingw32-objdump -h "dist/$exe" | grep -qE '\.debug_' ||
    { echo "release: dist/$exe is not stripped" >&2; exit 1; }
LC_ALL=C x86_64-w64-mingw32-objdump -h "dist/$exe" | grep -q '\.gnu_debuglink' ||
    { echo "release: dist/$exe has no debug link" >&2; exit 1; }
LC_ALL=C x86_64-w64-mingw32-objdump -h "dist/$exe.debug" | grep -q '\.debug_info' ||
    { echo "release: dist/$exe.debug holds no debug information" >&2; exit 1; }
# Its version, under wine, in the Windows build's prefix (made once).
scripts/wine_run.sh "dist/$exe" --version | tr -d '\r' | grep -qxF "$want" ||
    { echo "release: dist/$exe --version does not say: $want" >&2; exit 1; }
echo "release: dist/$exe ($(stat -c %s "dist/$exe") bytes), dist/$exe.debug; imports $(echo $dlls)"
