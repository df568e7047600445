# A program's version resource, icon and manifest on Windows, or its version section on Linux, from the one
# version number of project().
#
# hvdlk_version_resource(target [LEVEL level]) gives the program, on Windows, the tool's resource script
# (app/hvDlkConfigTool.rc.in): its version resource, naming the program's own file, the tool's icon and the
# manifest of app/hvDlkConfigTool.manifest.in (the execution level, requireAdministrator unless LEVEL says
# otherwise; common controls 6, long paths). MSVC merges a
# .manifest source into the one its linker writes; with MinGW the resource script carries it. On Linux the program
# gets the fixed file version in a section of its own (app/VersionSection.cpp.in), where the stand-in platform
# reads it. The files are written into the caller's build folder.

function(hvdlk_version_resource target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "LEVEL" "")
    set(HVDLK_EXECUTION_LEVEL requireAdministrator)
    if(ARG_LEVEL)
        set(HVDLK_EXECUTION_LEVEL ${ARG_LEVEL})
    endif()
    set(templates ${PROJECT_SOURCE_DIR}/app)
    set(folder ${CMAKE_CURRENT_BINARY_DIR})
    if(NOT WIN32)
        configure_file(${templates}/VersionSection.cpp.in ${folder}/VersionSection.cpp @ONLY)
        target_sources(${target} PRIVATE ${folder}/VersionSection.cpp)
        return()
    endif()

    # The variables the templates name.
    set(HVDLK_ICON_PATH ${templates}/icon.ico)
    set(HVDLK_EXECUTABLE_NAME ${target})
    set(manifest ${folder}/${target}.manifest)
    configure_file(${templates}/hvDlkConfigTool.manifest.in ${manifest} @ONLY)
    set(sources ${folder}/${target}.rc)
    if(MSVC)
        set(HVDLK_RC_MANIFEST "")
        list(APPEND sources ${manifest})
    else()
        set(HVDLK_RC_MANIFEST "1 24 \"${manifest}\"")
    endif()
    configure_file(${templates}/hvDlkConfigTool.rc.in ${folder}/${target}.rc @ONLY)
    # The resource compiler reads the manifest and the icon, which no dependency scan of the script finds: a
    # changed manifest (its execution level) or icon must build the resource again.
    set_source_files_properties(${folder}/${target}.rc PROPERTIES OBJECT_DEPENDS "${manifest};${HVDLK_ICON_PATH}")
    target_sources(${target} PRIVATE ${sources})
endfunction()
