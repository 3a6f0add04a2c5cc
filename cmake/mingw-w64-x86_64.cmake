# Cross-build for 64-bit Windows with Debian's mingw-w64 (the posix-threads variant, which has
# std::thread and std::mutex), the executables run here under wine:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DMAROVEX_WITH_QT=OFF
# or, with the window, against the Qt of scripts/build-qt-windows (the "windows-qt" preset).
# Libraries built for Windows (GoogleTest) are found below CMAKE_FIND_ROOT_PATH, given as a cache
# variable on the command line; the toolchain's own root is added to it here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MAROVEX_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MAROVEX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MAROVEX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MAROVEX_MINGW_TRIPLE}-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${MAROVEX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test discovery and CTest run the Windows executables through wine (tests/support/wine-run, which
# takes back the one failure of wine's own exit). The tests that open sockets or run the window
# use tests/support/wine-private-net instead, per target.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/support/wine-run)
