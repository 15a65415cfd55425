# Cross toolchain: 32-bit Windows DLLs with mingw-w64 (Debian g++-mingw-w64-i686).
# The posix-threads flavour of the compiler gives the full C++ thread library;
# it is linked statically, so the DLLs need nothing beyond the Windows system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QFAX_MINGW_PREFIX i686-w64-mingw32)
find_program(QFAX_MINGW_CXX NAMES ${QFAX_MINGW_PREFIX}-g++-posix ${QFAX_MINGW_PREFIX}-g++ REQUIRED)
find_program(QFAX_MINGW_CC NAMES ${QFAX_MINGW_PREFIX}-gcc-posix ${QFAX_MINGW_PREFIX}-gcc REQUIRED)

set(CMAKE_C_COMPILER ${QFAX_MINGW_CC})
set(CMAKE_CXX_COMPILER ${QFAX_MINGW_CXX})
set(CMAKE_RC_COMPILER ${QFAX_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${QFAX_MINGW_PREFIX}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${QFAX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
