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
#
# On Windows every such program also carries the message table of the tool's events (app/events.mc, compiled
# once for the build by the message compiler into HVDLK_EVENT_MESSAGES_DIR), so that Event Viewer finds the
# events' texts in whichever program registered the source. That folder also holds the compiler's header
# (events.h), which the platform's event log checks its ids against.

if(WIN32)
    set(HVDLK_EVENT_MESSAGES_DIR ${PROJECT_BINARY_DIR}/event-messages)
    # Beside the resource compiler: mingw-w64's windmc beside its windres, the SDK's mc.exe beside rc.exe.
    get_filename_component(rc_folder "${CMAKE_RC_COMPILER}" DIRECTORY)
    get_filename_component(rc_name "${CMAKE_RC_COMPILER}" NAME)
    string(REPLACE "windres" "windmc" mc_name "${rc_name}")
    find_program(HVDLK_MESSAGE_COMPILER NAMES ${mc_name} mc HINTS ${rc_folder} REQUIRED)
    set(outputs ${HVDLK_EVENT_MESSAGES_DIR}/events.rc ${HVDLK_EVENT_MESSAGES_DIR}/events.h
                ${HVDLK_EVENT_MESSAGES_DIR}/MSG00409.bin)
    # -U: the texts in the table as UTF-16.
    add_custom_command(
        OUTPUT ${outputs}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${HVDLK_EVENT_MESSAGES_DIR}
        COMMAND ${HVDLK_MESSAGE_COMPILER} -U -h ${HVDLK_EVENT_MESSAGES_DIR} -r ${HVDLK_EVENT_MESSAGES_DIR}
                ${PROJECT_SOURCE_DIR}/app/events.mc
        DEPENDS ${PROJECT_SOURCE_DIR}/app/events.mc
        COMMENT "Compiling the messages of the tool's events"
        VERBATIM)
    add_custom_target(hv_event_messages DEPENDS ${outputs})
endif()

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
    # The resource compiler reads the manifest, the icon and the message table, which no dependency scan of the
    # script finds: a changed manifest (its execution level), icon or message must build the resource again. The
    # message compiler's script names its table by a relative path, found through the include folder.
    set_source_files_properties(${folder}/${target}.rc PROPERTIES
        OBJECT_DEPENDS
            "${manifest};${HVDLK_ICON_PATH};${HVDLK_EVENT_MESSAGES_DIR}/events.rc;${HVDLK_EVENT_MESSAGES_DIR}/MSG00409.bin"
        INCLUDE_DIRECTORIES ${HVDLK_EVENT_MESSAGES_DIR})
    target_sources(${target} PRIVATE ${sources})
    add_dependencies(${target} hv_event_messages)
endfunction()
