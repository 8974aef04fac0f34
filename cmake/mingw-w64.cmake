# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX threads model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TOOLCHAIN_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOOLCHAIN_PREFIX}-windres)

# Libraries built for Windows by tools/windows-deps.sh live in this prefix.
get_filename_component(_tevara_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(TEVARA_WINDOWS_DEPS "${_tevara_root}/build/windows-deps/prefix")
set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX} ${TEVARA_WINDOWS_DEPS})
set(CMAKE_PREFIX_PATH ${TEVARA_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# pkg-config looks only at the Windows libraries: the prefix and mingw-w64's zlib.
set(ENV{PKG_CONFIG_LIBDIR} "${TEVARA_WINDOWS_DEPS}/lib/pkgconfig:/usr/${TOOLCHAIN_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
