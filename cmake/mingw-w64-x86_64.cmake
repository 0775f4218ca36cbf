# Cross-building for 64-bit Windows with Debian's mingw-w64 (the posix-threads compilers, which
# std::thread needs), against the static libraries that scripts/build-windows-deps.sh leaves in
# $RECPLAY_WINDOWS_DEPS (default /var/cache/recplay/windows-deps). Every program is linked static:
# an .exe needs no DLL beside it but the system's own.
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(DEFINED ENV{RECPLAY_WINDOWS_DEPS})
  set(RECPLAY_WINDOWS_DEPS "$ENV{RECPLAY_WINDOWS_DEPS}")
else()
  set(RECPLAY_WINDOWS_DEPS /var/cache/recplay/windows-deps)
endif()
# scripts/build-windows-deps.sh builds each library against the prefix that it is filling.
if(DEFINED ENV{RECPLAY_WINDOWS_PREFIX})
  set(RECPLAY_WINDOWS_PREFIX "$ENV{RECPLAY_WINDOWS_PREFIX}")
else()
  set(RECPLAY_WINDOWS_PREFIX "${RECPLAY_WINDOWS_DEPS}/prefix")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${RECPLAY_WINDOWS_PREFIX}")
set(CMAKE_PREFIX_PATH "${RECPLAY_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers for the Windows libraries only, with what their static archives need after them.
set(ENV{PKG_CONFIG_LIBDIR} "${RECPLAY_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
