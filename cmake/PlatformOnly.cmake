# The build of the platform seam and of the modules that need neither Qt, libcurl nor expat, with
# their tests: a quick way to build and test the Windows backend on its own (the windows-platform preset for
# Visual Studio); it works as a native build as well. Included from the top-level CMakeLists.txt, which stops
# after it.

add_subdirectory(platform)
add_subdirectory(common)
# Built to prove they compile for Windows; their tests run on the Linux stand-in.
add_subdirectory(discovery)
add_subdirectory(memory)

if(NOT HVDLK_BUILD_TESTS)
    return()
endif()

include(${PROJECT_SOURCE_DIR}/cmake/TestFramework.cmake)
# The libraries of the full build that this one does not make; the test programs on them say OPTIONAL.
hv_test_left_out("the platform-only build (HVDLK_PLATFORM_ONLY)"
                 hv_xml hv_server hv_bridge hv_bridge_commands hv_storage hv_cli hv_app hv_halvorn_standin
                 hv_remote_standin hv_standin_fixture hv_gui_test_support hv_wine_machine)
add_subdirectory(tests)
