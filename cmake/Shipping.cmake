# The programs the Windows zip ships, and what makes them the same bytes from the same sources.
#
# A program the zip ships says so with hvdlk_ship(target) in its folder's CMakeLists.txt; hvdlk_write_shipped()
# (at the end of the top-level CMakeLists.txt) writes their names and paths to shipped-executables.txt in the
# build folder, one "name<TAB>path" a line, which scripts/package-windows builds and packages.

function(hvdlk_ship target)
    set_property(GLOBAL APPEND PROPERTY HVDLK_SHIPPED_EXECUTABLES ${target})
endfunction()

function(hvdlk_write_shipped)
    get_property(targets GLOBAL PROPERTY HVDLK_SHIPPED_EXECUTABLES)
    set(lines "")
    foreach(target IN LISTS targets)
        string(APPEND lines "${target}\t$<TARGET_FILE:${target}>\n")
    endforeach()
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/shipped-executables.txt CONTENT "${lines}")
endfunction()

if(MINGW)
    # No path of the machine that built it in a binary: source and build folders as relative names wherever
    # the compiler writes a file's name (__FILE__, debug information).
    add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                        -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
    # A fixed PE time stamp (zero) instead of the time of the link; the packaging sets the shipped files' own.
    add_link_options(-Wl,--no-insert-timestamp)
endif()
# Qt's resource compiler writes each file's modification time into the program from format 2 on; format 1 has
# none, so a fresh checkout (new file times) gives the same bytes.
set(CMAKE_AUTORCC_OPTIONS --format-version 1)
