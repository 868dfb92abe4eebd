# Cross-building the Windows program with mingw-w64 (Debian's g++-mingw-w64-i686
# and -x86-64). QUENFOLD_MINGW_TRIPLE (cache or environment) names the target:
# i686-w64-mingw32 unless told otherwise (preset windows), x86_64-w64-mingw32
# for preset windows-x86_64.
set(CMAKE_SYSTEM_NAME Windows)

if(NOT QUENFOLD_MINGW_TRIPLE AND DEFINED ENV{QUENFOLD_MINGW_TRIPLE})
  set(QUENFOLD_MINGW_TRIPLE "$ENV{QUENFOLD_MINGW_TRIPLE}")
endif()
if(NOT QUENFOLD_MINGW_TRIPLE)
  set(QUENFOLD_MINGW_TRIPLE i686-w64-mingw32)
endif()
# try_compile projects see the same triple.
set(ENV{QUENFOLD_MINGW_TRIPLE} "${QUENFOLD_MINGW_TRIPLE}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUENFOLD_MINGW_TRIPLE)

string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${QUENFOLD_MINGW_TRIPLE}")
# The POSIX thread model: std::mutex and std::thread (GoogleTest needs them);
# winpthread is linked statically like the rest.
set(CMAKE_C_COMPILER ${QUENFOLD_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUENFOLD_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUENFOLD_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUENFOLD_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
