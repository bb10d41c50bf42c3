# Cross-compiling for Windows x64 with Debian's mingw-w64, POSIX threading model
# (GCC 12's win32 model has no std::thread, std::mutex or std::condition_variable).
#
#     cmake -DCMAKE_TOOLCHAIN_FILE=tools/cmake/mingw-w64-x86_64.cmake ...
#
# TAVLO_WINDOWS_DEPS, when given, names a prefix of further Windows libraries
# (libpng and libjpeg, built by tools/build-windows.sh); it is searched like the
# toolchain's own root.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVLO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVLO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVLO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVLO_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TAVLO_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${TAVLO_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")

set(CMAKE_FIND_ROOT_PATH /usr/${TAVLO_MINGW_TRIPLE})
if(TAVLO_WINDOWS_DEPS)
    list(APPEND CMAKE_FIND_ROOT_PATH ${TAVLO_WINDOWS_DEPS})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVLO_WINDOWS_DEPS)

# Programs (juceaide, patch, python) are the build machine's; libraries, headers and
# packages only the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
