# GoogleTest, CTest and, for the Windows cross build, Wine as the tests' emulator. Included by the top-level
# CMakeLists.txt and by PlatformOnly.cmake when the tests are built.

enable_testing()

if(CMAKE_CROSSCOMPILING)
    # GoogleTest from source (Debian's googletest package), built with the cross compiler. Its own warning
    # settings apply, not the project's.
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
    # The tests run under Wine, in a prefix of their own inside the build folder. They find the DLLs they
    # load (Qt's, the MinGW run-time's) through WINEPATH, Qt's plugins through QT_PLUGIN_PATH.
    find_program(HVDLK_WINE wine REQUIRED)
    find_program(HVDLK_WINESERVER wineserver REQUIRED)
    set(HVDLK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    set(HVDLK_WINE_DRIVES ${CMAKE_BINARY_DIR}/wine-drives)
    set(dll_dirs ${HVDLK_MINGW_RUNTIME_DIRS})
    set(HVDLK_QT_PLUGIN_PATH "")
    if(NOT HVDLK_PLATFORM_ONLY)
        find_package(Qt5 5.15 REQUIRED COMPONENTS Core)
        get_target_property(qt_core Qt5::Core IMPORTED_LOCATION_RELEASE)
        get_filename_component(qt_bin "${qt_core}" DIRECTORY)
        get_filename_component(qt_prefix "${qt_bin}" DIRECTORY)
        list(APPEND dll_dirs ${qt_bin})
        set(HVDLK_QT_PLUGIN_PATH "Z:${qt_prefix}/plugins")
    endif()
    set(HVDLK_WINEPATH "")
    foreach(dir IN LISTS dll_dirs)
        string(APPEND HVDLK_WINEPATH "Z:${dir};")
    endforeach()
    # An emulator script, ${CMAKE_BINARY_DIR}/NAME: tests/wine/run.in filled in with the caller's HVDLK_ variables.
    function(hv_wine_runner name)
        configure_file(${PROJECT_SOURCE_DIR}/tests/wine/run.in ${CMAKE_BINARY_DIR}/cmake/${name} @ONLY)
        file(COPY ${CMAKE_BINARY_DIR}/cmake/${name} DESTINATION ${CMAKE_BINARY_DIR}
             FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endfunction()
    hv_wine_runner(wine-run)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
    add_custom_command(
        OUTPUT ${HVDLK_WINEPREFIX}/.hvdlk-ready
        COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/backend-prefix ${HVDLK_WINEPREFIX} ${HVDLK_WINE_DRIVES}
        DEPENDS ${PROJECT_SOURCE_DIR}/tests/wine/backend-prefix ${PROJECT_SOURCE_DIR}/tests/wine/new-prefix
        COMMENT "Making the Wine prefix for the Windows tests"
        VERBATIM)
    add_custom_target(hv_wine_prefix DEPENDS ${HVDLK_WINEPREFIX}/.hvdlk-ready)

    # The machine of the modules' unit tests on the Win32 backend: a prefix whose drives hold only what the tests
    # put there, without the Z: that reaches the build (tests/wine/units-machine). Its emulator, wine-units-run, runs each
    # program from a copy on C: with the MinGW run-time libraries beside it; the programs take RESOURCE_LOCK
    # unit_machine (with the stand-ins of the unit tests), one machine for one program at a time.
    function(hv_wine_units_machine)
        set(HVDLK_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-units)
        set(HVDLK_WINEPATH "")
        set(HVDLK_QT_PLUGIN_PATH "")
        set(HVDLK_WINE_INSTALL hvdlk-tests)
        set(HVDLK_WINE_INSTALL_LIBRARIES "")
        foreach(dll IN ITEMS libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
            foreach(dir IN LISTS HVDLK_MINGW_RUNTIME_DIRS)
                if(EXISTS ${dir}/${dll})
                    string(APPEND HVDLK_WINE_INSTALL_LIBRARIES " '${dir}/${dll}'")
                    break()
                endif()
            endforeach()
        endforeach()
        hv_wine_runner(wine-units-run)
        add_custom_command(
            OUTPUT ${HVDLK_WINEPREFIX}/.hvdlk-ready
            COMMAND ${PROJECT_SOURCE_DIR}/tests/wine/units-machine ${HVDLK_WINEPREFIX} ${CMAKE_BINARY_DIR}/wine-units-drives
            DEPENDS ${PROJECT_SOURCE_DIR}/tests/wine/units-machine ${PROJECT_SOURCE_DIR}/tests/wine/new-prefix
            COMMENT "Making the Wine machine of the unit tests"
            VERBATIM)
        add_custom_target(hv_wine_units DEPENDS ${HVDLK_WINEPREFIX}/.hvdlk-ready)
    endfunction()
    hv_wine_units_machine()
    set(HVDLK_WINE_UNITS_RUN ${CMAKE_BINARY_DIR}/wine-units-run)
endif()
