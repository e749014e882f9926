# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads variant, so that
# std::thread and std::mutex are there). The libraries built by scripts/windows-deps are found
# through KELM_WINDOWS_DEPS_CACHE (the folder the script fills) or CMAKE_PREFIX_PATH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KELM_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KELM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KELM_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${KELM_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${KELM_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")

if(NOT DEFINED KELM_WINDOWS_DEPS_CACHE AND DEFINED ENV{KELM_WINDOWS_DEPS_CACHE})
  set(KELM_WINDOWS_DEPS_CACHE "$ENV{KELM_WINDOWS_DEPS_CACHE}")
endif()
# The toolchain file is read again by every try_compile; pass the cache folder on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELM_WINDOWS_DEPS_CACHE)

set(CMAKE_FIND_ROOT_PATH /usr/${KELM_MINGW_TRIPLE})
if(KELM_WINDOWS_DEPS_CACHE)
  list(APPEND CMAKE_FIND_ROOT_PATH "${KELM_WINDOWS_DEPS_CACHE}")
  # Each library lives in a prefix of its own, named in prefixes.txt once it is built.
  if(EXISTS "${KELM_WINDOWS_DEPS_CACHE}/prefixes.txt")
    file(STRINGS "${KELM_WINDOWS_DEPS_CACHE}/prefixes.txt" kelm_windows_prefixes)
    list(APPEND CMAKE_PREFIX_PATH ${kelm_windows_prefixes})
    set(kelm_pkg_dirs "")
    foreach(prefix IN LISTS kelm_windows_prefixes)
      list(APPEND kelm_pkg_dirs "${prefix}/lib/pkgconfig")
    endforeach()
    string(REPLACE ";" ":" kelm_pkg_dirs "${kelm_pkg_dirs}")
    set(ENV{PKG_CONFIG_LIBDIR} "${kelm_pkg_dirs}")
    set(ENV{PKG_CONFIG_PATH} "")
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
  endif()
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under wine (CTest's cross-compiling emulator), through scripts/wine-run, which
# puts the folders of the DLLs they need on their path.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
endif()
