# The build of the platform seam and of the modules that need neither Qt, libcurl nor pugixml, with
# their tests. It is how the Windows backend is cross-built with mingw-w64 and tested under Wine; it
# works as a native build as well. Included from the top-level CMakeLists.txt, which stops after it.

add_subdirectory(platform)
add_subdirectory(common)
# Built to prove they compile for Windows; their tests run on the Linux stand-in.
add_subdirectory(discovery)
add_subdirectory(memory)

if(NOT HVDLK_BUILD_TESTS)
    return()
endif()

enable_testing()

if(CMAKE_CROSSCOMPILING)
    # GoogleTest from source (Debian's googletest package), built with the cross compiler. Its own
    # warning settings apply, not the project's.
    set(HVDLK_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree for the cross build")
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    get_directory_property(hvdlk_options COMPILE_OPTIONS)
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
    add_subdirectory(${HVDLK_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "${hvdlk_options}")
else()
    find_package(GTest REQUIRED)
endif()
include(GoogleTest)

if(WIN32 AND CMAKE_CROSSCOMPILING)
    # The tests run under Wine, in a prefix of their own inside the build folder.
    find_program(HVDLK_WINE wine REQUIRED)
    find_program(HVDLK_WINESERVER wineserver REQUIRED)
    set(HVDLK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    set(HVDLK_WINE_DRIVES ${CMAKE_BINARY_DIR}/wine-drives)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/cmake/wine-run @ONLY)
    file(COPY ${CMAKE_BINARY_DIR}/cmake/wine-run DESTINATION ${CMAKE_BINARY_DIR}
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
    add_custom_command(
        OUTPUT ${HVDLK_WINEPREFIX}/.hvdlk-ready
        COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-prefix ${HVDLK_WINEPREFIX} ${HVDLK_WINE_DRIVES}
        DEPENDS ${PROJECT_SOURCE_DIR}/cmake/wine-prefix
        COMMENT "Making the Wine prefix for the Windows tests"
        VERBATIM)
    add_custom_target(hv_wine_prefix DEPENDS ${HVDLK_WINEPREFIX}/.hvdlk-ready)
endif()

add_subdirectory(tests/windows)
