# Cross build for 64-bit Windows with Debian's mingw-w64 (the POSIX-thread variant, so that std::thread
# is there). Use with -DHVDLK_PLATFORM_ONLY=ON: Qt, libcurl and pugixml are not cross-built here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HVDLK_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HVDLK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HVDLK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${HVDLK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HVDLK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained programs: neither Wine nor a bare server has the MinGW run-time libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
