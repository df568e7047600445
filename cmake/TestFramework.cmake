# GoogleTest, CTest, and hv_test: each test program described once, for the Linux stand-in and for Windows (under
# Wine when cross-built). Included by the top-level CMakeLists.txt and by PlatformOnly.cmake when the tests are
# built.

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

# The Win32 headers as the tool's own Windows code sees them.
set(HVDLK_WINDOWS_DEFINITIONS UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)

# Under Wine the test programs run through scripts that tests/wine/CMakeLists.txt writes into the build folder:
# wine-run (the tests' own prefix, which reaches the build on drive Z:), wine-units-run (the unit tests' machine)
# and wine-machine-run (the end-to-end machine). The first is every program's emulator unless told otherwise.
set(HVDLK_WINE_TESTS OFF)
if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(HVDLK_WINE_TESTS ON)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()
# Where the Windows run's stand-in programs leave their ports and tokens (tests/wine/standins).
set(HVDLK_STANDIN_STATE ${CMAKE_BINARY_DIR}/standins)

# A path of the build machine as a test program sees it: under Wine the build's folders are on drive Z:.
function(hv_test_path variable path)
    if(HVDLK_WINE_TESTS)
        set(${variable} "Z:${path}" PARENT_SCOPE)
    else()
        set(${variable} "${path}" PARENT_SCOPE)
    endif()
endfunction()

# The file of a program the build makes or an imported library (for the emulator, which takes no generator
# expressions), or a file by its path.
function(hv_test_beside variable item)
    if(NOT TARGET ${item})
        set(${variable} ${item} PARENT_SCOPE)
        return()
    endif()
    get_target_property(imported ${item} IMPORTED)
    get_target_property(type ${item} TYPE)
    if(imported)
        get_target_property(file ${item} IMPORTED_LOCATION_RELEASE)
    elseif(type STREQUAL "EXECUTABLE")
        get_target_property(folder ${item} RUNTIME_OUTPUT_DIRECTORY)
        if(NOT folder)
            get_target_property(folder ${item} BINARY_DIR)
        endif()
        set(file ${folder}/${item}${CMAKE_EXECUTABLE_SUFFIX})
    else()
        message(FATAL_ERROR "BESIDE takes programs, imported libraries and files, not ${item}")
    endif()
    set(${variable} ${file} PARENT_SCOPE)
endfunction()

# hv_test_left_out(REASON target...): this build leaves out these hv_ libraries (or the end-to-end Wine machine)
# on purpose, REASON saying which build it is. hv_test leaves out with them the programs that say OPTIONAL; any
# other program that needs one stops the configuration. The first reason given for a target is kept.
function(hv_test_left_out reason)
    foreach(target IN LISTS ARGN)
        get_property(known GLOBAL PROPERTY HVDLK_LEFT_OUT_${target} SET)
        if(NOT known)
            set_property(GLOBAL PROPERTY HVDLK_LEFT_OUT_${target} "${reason}")
        endif()
    endforeach()
endfunction()

# hv_test(NAME SOURCES file... [LINUX_ONLY | WINDOWS_ONLY] [OPTIONAL] [LIBS library...] [NEEDS need...]
#         [PROGRAMS MACRO=target...] [FOLDERS MACRO=folder...] [BESIDE file...] [DEPENDS target...]
#         [DEFINITIONS definition...] [ENVIRONMENT VARIABLE=value...] [PROPERTIES property value...])
#
# A GoogleTest program and its cases as CTest tests, on whichever system the build is for. Sources in a posix/
# folder are built on Linux only, those in a win32/ folder on Windows only, the others on both. Every program
# links hv_test_support (tests/support).
#
# Every hv_ library the program links, itself or through its NEEDS, must be in the build: one that is not stops
# the configuration, unless the build leaves it out on purpose (hv_test_left_out: the platform-only build, the
# build without the window, a Windows build without the host's stand-in) and the program says OPTIONAL, in which
# case the program is left out and the configuration says so. A complete build leaves no program out.
#
# NEEDS says what the program runs on or against:
#   standins      the recording server's stand-in (tests/support/StandinFixture.h): in the test's own process on
#                 Linux; on Windows the stand-in programs the run started (tests/wine/standins), whose pool the
#                 programs share one at a time
#   unit_machine  on Windows, the unit tests' machine (tests/wine/units-machine): drives that hold only what the
#                 test puts there, and no drive Z:; BESIDE names what the program needs beside it there
#                 other than the MinGW run-time libraries: programs of the build, imported libraries, files
#   wine_machine  on Windows, the end-to-end machine (tests/wine/e2e-machine), one program at a time
#   window        Qt's widgets (tests/gui): offscreen on Linux, on Qt's windows platform under Wine
# A word that is none of these stops the configuration, whichever system the build is for.
# PROGRAMS defines each MACRO as the path of the target's program, built before the test; FOLDERS each MACRO as
# the folder; both as the program sees them. DEPENDS names targets built before the test; one that this build
# does not make (the Windows programs of tests/windows, on Linux) is passed over. ENVIRONMENT sets variables for
# every case of the program, besides those its NEEDS set; no value holds a ";", and a case whose name holds a
# bracket gets none (GoogleTest's discovery leaves it out of the list of cases the variables are set on).
set(HVDLK_TEST_NEEDS standins unit_machine wine_machine window)
function(hv_test name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "LINUX_ONLY;WINDOWS_ONLY;OPTIONAL" ""
                          "SOURCES;LIBS;NEEDS;PROGRAMS;FOLDERS;BESIDE;DEPENDS;DEFINITIONS;ENVIRONMENT;PROPERTIES")
    if(ARG_UNPARSED_ARGUMENTS OR NOT ARG_SOURCES)
        message(FATAL_ERROR "hv_test(${name}): SOURCES are required; not understood: ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    # What is wrong in an entry stops every build, also one that leaves the program out.
    if(ARG_LINUX_ONLY AND ARG_WINDOWS_ONLY)
        message(FATAL_ERROR "hv_test(${name}): LINUX_ONLY or WINDOWS_ONLY, not both")
    endif()
    foreach(need IN LISTS ARG_NEEDS)
        if(NOT need IN_LIST HVDLK_TEST_NEEDS)
            list(JOIN HVDLK_TEST_NEEDS ", " needs)
            message(FATAL_ERROR "hv_test(${name}): no such need: ${need} (the needs are: ${needs})")
        endif()
    endforeach()
    foreach(variable IN LISTS ARG_ENVIRONMENT)
        if(NOT variable MATCHES "^[A-Za-z_][A-Za-z0-9_]*=" OR variable MATCHES "\\]==\\]")
            message(FATAL_ERROR "hv_test(${name}): ENVIRONMENT takes VARIABLE=value, not ${variable}")
        endif()
    endforeach()
    if("ENVIRONMENT" IN_LIST ARG_PROPERTIES)
        message(FATAL_ERROR "hv_test(${name}): variables go in ENVIRONMENT, not in PROPERTIES")
    endif()
    if((ARG_LINUX_ONLY AND WIN32) OR (ARG_WINDOWS_ONLY AND NOT WIN32))
        return()
    endif()

    set(sources ${ARG_SOURCES})
    if(WIN32)
        list(FILTER sources EXCLUDE REGEX "(^|/)posix/[^/]+$")
    else()
        list(FILTER sources EXCLUDE REGEX "(^|/)win32/[^/]+$")
    endif()
    set(libs ${ARG_LIBS} hv_test_support)
    # What else the program needs of the build: the machine it runs on.
    set(required "")
    set(main GTest::gtest_main)
    set(definitions ${ARG_DEFINITIONS})
    set(depends "")
    foreach(target IN LISTS ARG_DEPENDS)
        if(TARGET ${target})
            list(APPEND depends ${target})
        endif()
    endforeach()
    set(properties ${ARG_PROPERTIES})
    set(environment ${ARG_ENVIRONMENT})
    set(emulator "")
    set(discovery_timeout 60)
    if(WIN32)
        list(APPEND definitions ${HVDLK_WINDOWS_DEFINITIONS})
        set(discovery_timeout 120)
    endif()

    foreach(need IN LISTS ARG_NEEDS)
        if(need STREQUAL "standins")
            list(APPEND libs hv_standin_fixture)
            if(WIN32)
                list(APPEND properties FIXTURES_REQUIRED standins)
                # The end-to-end machine has a stand-in of its own; every other program takes from the pool.
                if(NOT "wine_machine" IN_LIST ARG_NEEDS)
                    list(APPEND properties RESOURCE_LOCK unit_machine)
                endif()
            endif()
        elseif(need STREQUAL "unit_machine")
            if(HVDLK_WINE_TESTS)
                set(emulator ${CMAKE_BINARY_DIR}/wine-units-run)
                foreach(item IN LISTS ARG_BESIDE)
                    hv_test_beside(file ${item})
                    list(APPEND emulator --beside ${file})
                    if(TARGET ${item})
                        list(APPEND depends ${item})
                    endif()
                endforeach()
                list(APPEND depends hv_wine_units)
                list(APPEND properties RESOURCE_LOCK unit_machine)
                if("standins" IN_LIST ARG_NEEDS)
                    # It has no drive Z:: its emulator copies the stand-ins' ports and tokens onto it.
                    list(APPEND environment HVDLK_STANDIN_STATE_HOST=${HVDLK_STANDIN_STATE})
                endif()
            endif()
        elseif(need STREQUAL "wine_machine")
            if(WIN32)
                list(APPEND required hv_wine_machine)
                set(emulator ${CMAKE_BINARY_DIR}/wine-machine-run)
                list(APPEND depends hv_wine_machine)
                list(APPEND properties RESOURCE_LOCK wine_machine)
            endif()
        elseif(need STREQUAL "window")
            # Its main (tests/gui/GuiTestMain.cpp) makes the application object first.
            list(APPEND libs hv_gui_test_support)
            set(main "")
            if(WIN32)
                list(APPEND environment QT_QPA_PLATFORM=windows)
            else()
                list(APPEND environment QT_QPA_PLATFORM=offscreen)
            endif()
        endif()
    endforeach()
    if(HVDLK_WINE_TESTS AND NOT emulator)
        list(APPEND depends hv_wine_prefix)
    endif()

    foreach(lib IN LISTS libs)
        if(lib MATCHES "^hv_")
            list(APPEND required ${lib})
        endif()
    endforeach()
    set(missing "")
    foreach(target IN LISTS required)
        if(TARGET ${target})
            continue()
        endif()
        get_property(reason GLOBAL PROPERTY HVDLK_LEFT_OUT_${target})
        if(NOT reason)
            message(FATAL_ERROR "hv_test(${name}): there is no ${target} in this build (a misspelt name, or one "
                                "whose folder comes later?)")
        elseif(NOT ARG_OPTIONAL)
            message(FATAL_ERROR "hv_test(${name}): needs ${target}, which ${reason} leaves out; a program meant "
                                "to be left out with it says OPTIONAL")
        endif()
        list(APPEND missing ${target})
    endforeach()
    if(missing)
        list(JOIN missing ", " missing)
        message(STATUS "Test program ${name} left out: this build has no ${missing}")
        return()
    endif()

    foreach(entry IN LISTS ARG_PROGRAMS ARG_FOLDERS)
        string(REGEX MATCH "^([A-Za-z0-9_]+)=(.+)$" matched "${entry}")
        if(NOT matched)
            message(FATAL_ERROR "hv_test(${name}): PROGRAMS and FOLDERS take MACRO=target or folder, not ${entry}")
        endif()
        set(value ${CMAKE_MATCH_2})
        if(entry IN_LIST ARG_PROGRAMS)
            list(APPEND depends ${value})
            set(value "$<TARGET_FILE:${value}>")
        endif()
        hv_test_path(path "${value}")
        list(APPEND definitions "${CMAKE_MATCH_1}=\"${path}\"")
    endforeach()

    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${libs} GTest::gmock ${main})
    target_compile_definitions(${name} PRIVATE ${definitions})
    if(depends)
        add_dependencies(${name} ${depends})
    endif()
    if(emulator)
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${discovery_timeout} TEST_LIST ${name}_TESTS
                         PROPERTIES ${properties})
    if(environment)
        # gtest_discover_tests hands its properties on as words, which would split a list of variables. CTest
        # reads this file after the discovered cases and sets the whole list on the cases it named.
        set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
        file(WRITE ${file}
             "if(${name}_TESTS)\n"
             "    set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT [==[${environment}]==])\n"
             "endif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
    endif()
endfunction()
