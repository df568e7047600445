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
add_subdirectory(tests)
