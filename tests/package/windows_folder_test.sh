#!/usr/bin/env bash
# The Windows folder's layout, as far as this machine can check it: the install rules of
# cmake/WindowsFolder.cmake, applied to stand-ins of the two programs that link what they link
# (tests/package/windows_folder), cross-built with mingw-w64 against a Qt built for Windows, and
# installed into a staging folder. The test checks that
#   - the folder holds exactly the expected files (programs, Qt libraries, platform plugin, style,
#     the compiler's runtime);
#   - every Qt or compiler DLL that a file of the folder imports is in the folder;
#   - both stand-ins run from the folder under wine, the window with the folder's platform plugin.
#
# Usage: tests/package/windows_folder_test.sh [QT_PREFIX]
#   QT_PREFIX  a Qt for Windows built with mingw-w64 (default: the newest
#              /var/cache/marovex/qt-*-mingw64, as scripts/build-qt-windows makes it)
# Exits 77 (skipped) when there is no Qt for Windows; says "skipped" for the wine runs when wine
# cannot start programs here. Installs the cross compiler, the host's Qt tools and wine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$repo/scripts/lib/common.sh"
source "$repo/tests/support/wine-fixed-layout.sh"
fail() { echo "windows folder test: FAILED: $*" >&2; exit 1; }

qt=${1:-$(ls -d /var/cache/marovex/qt-*-mingw64 2>/dev/null | sort -V | tail -n 1)}
if [ -z "$qt" ] || [ ! -f "$qt/lib/cmake/Qt6/Qt6Config.cmake" ]; then
    echo "windows folder test: SKIPPED (no Qt for Windows; scripts/build-qt-windows makes one)"
    exit 77
fi
ensure_packages cmake make g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools wine64 wine

build=$repo/build-windows-folder
stage=$build/stage
log=$build/test.log
rm -rf "$stage"
mkdir -p "$build"
echo "== the stand-ins against $qt"
cmake -S "$here/windows_folder" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_PREFIX_PATH="$qt" -DCMAKE_FIND_ROOT_PATH="$qt" >"$log" 2>&1 ||
    { tail -20 "$log"; fail "configure"; }
cmake --build "$build" -j "$(jobs)" >>"$log" 2>&1 || { tail -20 "$log"; fail "build"; }
cmake --install "$build" --prefix "$stage" >>"$log" 2>&1 || { tail -20 "$log"; fail "install"; }

echo "== the folder"
expected="Qt6Core.dll
Qt6Gui.dll
Qt6Network.dll
Qt6Widgets.dll
libgcc_s_seh-1.dll
libstdc++-6.dll
libwinpthread-1.dll
marovex-cli.exe
marovex.exe
platforms/qwindows.dll
styles/qwindowsvistastyle.dll"
actual=$(cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
sed 's/^/   /' <<<"$actual"
[ "$actual" = "$expected" ] || fail "the folder differs from the expected one:
$(diff <(echo "$expected") <(echo "$actual") || true)"

# Windows' own DLLs are on every PC; Qt's and the compiler's must come with the folder.
missing=""
while IFS= read -r file; do
    for dll in $(x86_64-w64-mingw32-objdump -p "$file" | awk '/DLL Name:/ { print $3 }'); do
        case $dll in
        Qt6* | lib*) [ -f "$stage/$dll" ] || missing+=" ${file#"$stage"/} imports $dll;" ;;
        esac
    done
done < <(find "$stage" -type f \( -name '*.exe' -o -name '*.dll' \))
[ -z "$missing" ] || fail "not in the folder:$missing"
echo "   every Qt and compiler DLL imported is in the folder"

# Both stand-ins run from the folder, in a throw-away wine prefix, in a network of their own.
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/marovex-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
run() { (cd "$stage" && unshare -n timeout 120 wine "$@" 2>/dev/null | tr -d '\r'); }
if ! unshare -n wineboot -i >/dev/null 2>&1 || [ "$(run cmd /c echo ready)" != ready ]; then
    echo "   skipped the runs: wine cannot start Windows programs here"
    exit 0
fi
cli=$(run ./marovex-cli.exe) || fail "marovex-cli.exe did not run from the folder"
window=$(run ./marovex.exe) || fail "marovex.exe did not run from the folder"
[[ $cli == "qt "*", 127.0.0.1" ]] || fail "marovex-cli.exe printed: $cli"
[ "$window" = "platform windows, 127.0.0.1" ] || fail "marovex.exe printed: $window"
echo "   under wine: marovex-cli.exe ($cli), marovex.exe ($window)"
echo "windows folder test: passed"
