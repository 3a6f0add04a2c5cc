# Shared by the Windows scripts: GoogleTest built for Windows with the mingw-w64 cross compiler.
# shellcheck shell=bash

# Builds GoogleTest from Debian's sources for Windows into build-windows/googletest (of the repo),
# again only when those sources or the cross compiler change. Prints nothing when it is current.
windows_googletest() {
    local gtest stamp
    gtest=$(repo_root)/build-windows/googletest
    stamp="$(dpkg-query -W -f='${Version}' googletest) $(x86_64-w64-mingw32-g++-posix -dumpfullversion)"
    if [ -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ] && [ "$(cat "$gtest/stamp" 2>/dev/null)" = "$stamp" ]; then
        return 0
    fi
    echo "== GoogleTest for Windows"
    rm -rf "$gtest"
    cmake -S /usr/src/googletest -B "$gtest/build" -DCMAKE_TOOLCHAIN_FILE="$(repo_root)/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
    cmake --build "$gtest/build" -j "$(jobs)" >/dev/null
    cmake --install "$gtest/build" >/dev/null
    echo "$stamp" >"$gtest/stamp"
}
