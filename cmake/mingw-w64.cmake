# Cross build for 64-bit Windows with Debian's mingw-w64 GCC. The -posix variant
# is needed: googletest does not build against the win32 threads of the default one.
# The executables run here under Wine, which CTest starts in front of every test.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVI_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVI_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVI_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVI_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAVI_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime, libgcc and winpthread go into every executable, so that tavi.exe
# needs nothing beside it but the system's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(TAVI_WINE wine REQUIRED)
# The listing of the tests at build time runs under Wine too, in the build's own
# prefix (CMakeLists.txt warms it first); wine-run.sh tries a run again where Wine
# itself failed to start it. Wine makes host names in the character set of its
# locale, and in the C locale (a fresh machine has no LANG) it cannot make one such
# as an a-umlaut's: every run gets C.UTF-8, which Debian always has.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wine
    WINEDEBUG=-all LC_ALL=C.UTF-8 TAVI_WINE=${TAVI_WINE} ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
