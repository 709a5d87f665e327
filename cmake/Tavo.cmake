# Shared build helpers. Sources are globbed so that adding a file to a
# library needs no edit of a shared CMake file.

# tavo_library(NAME [PLUGIN] [LINK libs...] [PRIVATE_LINK libs...])
# Sources: src/*.c, src/*.cpp; public headers: include/.
function(tavo_library name)
  cmake_parse_arguments(A "PLUGIN" "" "LINK;PRIVATE_LINK" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  if(NOT srcs)
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${empty} "// no sources yet\n")
    set(srcs ${empty})
  endif()
  if(A_PLUGIN)
    add_library(${name} MODULE ${srcs})
    set_target_properties(${name} PROPERTIES PREFIX "")
  else()
    add_library(${name} SHARED ${srcs})
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_LINK} PRIVATE ${A_PRIVATE_LINK})
endfunction()

# Tests find their data through TAVO_SOURCE_DIR, not __FILE__: a compiler
# cache that rewrites source paths (ccache's base_dir) makes __FILE__ relative.
function(tavo_test_paths target)
  target_compile_definitions(${target} PRIVATE TAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endfunction()

# tavo_tests(NAME LABEL [LINK libs...])
# One GoogleTest program from tests/*.cpp; a tests/main.cpp replaces gtest_main.
# Each test runs in its own process under CTest, so tests must not share
# fixed file names (use a fresh temporary folder: testsupport, which every
# test program links).
function(tavo_tests name label)
  cmake_parse_arguments(A "" "" "LINK" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_tests ${srcs})
  target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src)
  tavo_test_paths(${name}_tests)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/main.cpp)
    target_link_libraries(${name}_tests PRIVATE ${A_LINK} testsupport GTest::gtest GTest::gmock Threads::Threads)
  else()
    target_link_libraries(${name}_tests PRIVATE ${A_LINK} testsupport GTest::gtest_main GTest::gmock Threads::Threads)
  endif()
  gtest_discover_tests(${name}_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} TIMEOUT 300
    # One value per property: a list would lose its second entry on the way
    # through test discovery.
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    ENVIRONMENT_MODIFICATION "TAVO_TEST_DATA=set:${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
endfunction()
