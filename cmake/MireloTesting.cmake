# Test suites: every `*_test.cpp` in a tests folder becomes one GoogleTest program.
# Its CTest label comes from the file name: `*_process_test.cpp` starts real child
# processes or sockets ("process"), `*_window_test.cpp` drives the real window under
# Xvfb ("window"); every other file is "unit".
find_package(GTest REQUIRED)
include(GoogleTest)

add_library(mirelo_test_support INTERFACE)
target_include_directories(mirelo_test_support INTERFACE
  ${CMAKE_SOURCE_DIR}/crates/mirelo-core/tests/support)
target_link_libraries(mirelo_test_support INTERFACE GTest::gtest GTest::gmock)

# mirelo_add_gtests(<folder> PREFIX <name> LIBS <libraries...> [DEFINES <definitions...>])
function(mirelo_add_gtests dir)
  cmake_parse_arguments(ARG "" "PREFIX" "LIBS;DEFINES;DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(stem ${src} NAME_WE)
    set(target ${ARG_PREFIX}_${stem})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} mirelo_test_support GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINES}
      MIRELO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" MIRELO_BINARY_DIR="${CMAKE_BINARY_DIR}")
    if(ARG_DEPENDS)
      add_dependencies(${target} ${ARG_DEPENDS})
    endif()
    if(stem MATCHES "_process_test$")
      set(label process)
    elseif(stem MATCHES "_window_test$")
      set(label window)
    else()
      set(label unit)
    endif()
    gtest_discover_tests(${target}
      TEST_PREFIX "${ARG_PREFIX}."
      PROPERTIES LABELS ${label} TIMEOUT 300
      DISCOVERY_TIMEOUT 120)
  endforeach()
endfunction()
