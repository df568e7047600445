# Cross build for 64-bit Windows with Debian's mingw-w64 (the POSIX-thread variant, so that std::thread
# is there). The libraries built for Windows by scripts/windows-toolchain (Qt, libcurl, expat, nlohmann-json)
# are found through HVDLK_WINDOWS_PREFIXES, a list of their folders; without it only the modules that need
# none of them can be built (-DHVDLK_PLATFORM_ONLY=ON).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HVDLK_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HVDLK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HVDLK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${HVDLK_MINGW_PREFIX}-windres)

set(HVDLK_WINDOWS_PREFIXES "" CACHE STRING "Folders of the libraries built for Windows (a ;-list)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HVDLK_WINDOWS_PREFIXES)
set(CMAKE_FIND_ROOT_PATH /usr/${HVDLK_MINGW_PREFIX} ${HVDLK_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Where the MinGW run-time libraries lie that programs linked against the shared run-time need beside them.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE HVDLK_MINGW_LIBSTDCXX OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(HVDLK_MINGW_GCC_DLLS "${HVDLK_MINGW_LIBSTDCXX}" DIRECTORY)
set(HVDLK_MINGW_RUNTIME_DIRS ${HVDLK_MINGW_GCC_DLLS} /usr/${HVDLK_MINGW_PREFIX}/lib)
