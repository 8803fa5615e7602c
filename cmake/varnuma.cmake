# Helpers for the subsystem libraries and their tests.
#
# varnuma_library(<name> [deps...]) builds src/<name>/*.cpp into the library
# vn_<name>, linked to the given other vn_ libraries, and appends it to
# VARNUMA_LIBS (the list the executable links, lowest layer last).
# varnuma_tests(<name> [libs...]) builds tests/<name>/*_test.cpp into one
# GoogleTest executable test_<name> and registers its tests with CTest;
# every tests/<name>/*_bench.cpp becomes a benchmark executable of its own.
include(GoogleTest)

set(VARNUMA_LIBS "" CACHE INTERNAL "")

function(varnuma_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT srcs)   # a folder that has only just been started
    add_library(vn_${name} INTERFACE)
    target_include_directories(vn_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    return()
  endif()
  add_library(vn_${name} STATIC ${srcs})
  target_include_directories(vn_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  foreach(dep ${ARGN})
    target_link_libraries(vn_${name} PUBLIC ${dep})
  endforeach()
  set(VARNUMA_LIBS vn_${name} ${VARNUMA_LIBS} CACHE INTERNAL "")
endfunction()

function(varnuma_tests name)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    add_executable(test_${name} ${tests} ${CMAKE_SOURCE_DIR}/tests/support/run_tasks.cpp)
    target_link_libraries(test_${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main Threads::Threads)
    target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
    target_compile_definitions(test_${name} PRIVATE
      VARNUMA_BINARY="$<TARGET_FILE:varnuma>"
      VARNUMA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      VARNUMA_SHARED_DIR="${CMAKE_SOURCE_DIR}/tests")   # holds vectors/: captured peer sessions
    if(name STREQUAL "integration" OR name STREQUAL "console")
      add_dependencies(test_${name} varnuma)   # these tests run the real binary
    endif()
    gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  endif()
  if(TARGET benchmark::benchmark)
    file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
    foreach(b ${benches})
      get_filename_component(bn ${b} NAME_WE)
      add_executable(${bn} ${b} ${CMAKE_SOURCE_DIR}/tests/support/run_tasks.cpp)
      target_link_libraries(${bn} PRIVATE ${ARGN} benchmark::benchmark Threads::Threads)
      target_include_directories(${bn} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
      target_compile_definitions(${bn} PRIVATE VARNUMA_BINARY="$<TARGET_FILE:varnuma>"
        VARNUMA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    endforeach()
  endif()
endfunction()
