# Cross build of the 32-bit Windows edition on Debian (g++-mingw-w64-i686-posix,
# mingw-w64-tools, wine, wine32:i386):
#
#   cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
#   cmake --build build/windows -j8
#   export WINEPREFIX=$PWD/build/windows/wineprefix WINEDEBUG=-all
#   mkdir -p $WINEPREFIX && wineserver -p && wine cmd /c exit 2>build/windows.wine.log
#   ctest --test-dir build/windows -j8
#
# The -posix compilers: the win32 thread model of the plain ones has no
# std::thread or std::mutex. The C and C++ runtimes and winpthread are linked
# statically, so the DLLs and test programs need nothing from the build host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(RURIDA_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${RURIDA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RURIDA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${RURIDA_MINGW_PREFIX}-windres)
set(CMAKE_AR ${RURIDA_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${RURIDA_MINGW_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_DLLTOOL ${RURIDA_MINGW_PREFIX}-dlltool CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${RURIDA_MINGW_PREFIX}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${RURIDA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static takes libgcc, libstdc++ and winpthread in; the system DLLs are
# still reached through their import libraries.
set(static_runtime "-static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${static_runtime}")

# Test programs run under wine, in a prefix of the build's own (unless
# WINEPREFIX names one at configure time); ctest and gtest_discover_tests go
# through it. The wineserver must be running and the prefix booted before
# ctest starts: the first wine process to do either hands its stderr on to
# wine's services, and ctest then waits for that pipe until its timeout.
find_program(RURIDA_WINE wine)
if(RURIDA_WINE)
  if(DEFINED ENV{WINEPREFIX})
    set(RURIDA_WINEPREFIX $ENV{WINEPREFIX} CACHE PATH "wine prefix of the tests")
  else()
    set(RURIDA_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "wine prefix of the tests")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${RURIDA_WINEPREFIX} WINEDEBUG=-all ${RURIDA_WINE})
endif()
