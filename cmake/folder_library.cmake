# folder_sources(OUT PATTERN [RECURSE] [DEPS ...]): the calling folder's files
# matching PATTERN in OUT (with RECURSE, its subfolders' too), and the
# dependencies in "deps" of the caller's scope.
macro(folder_sources out pattern)
  set(deps ${ARGN})
  set(folder_first_dep "")
  if(deps)
    list(GET deps 0 folder_first_dep)
  endif()
  if(folder_first_dep STREQUAL "RECURSE")
    list(REMOVE_AT deps 0)
    file(GLOB_RECURSE ${out} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
  else()
    file(GLOB ${out} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
  endif()
endmacro()

# folder_library(NAME [RECURSE] [DEPS ...]): a static library of every .cpp
# in the calling folder (with RECURSE, in its subfolders too). New files join
# without editing the build.
function(folder_library name)
  folder_sources(sources "*.cpp" ${ARGN})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${deps})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${deps})
  endif()
endfunction()

# folder_tests(NAME [RECURSE] [DEPS ...]): one GoogleTest program of every
# *_test.cpp in the calling folder (with RECURSE, in its subfolders too), each
# test registered with CTest.
function(folder_tests name)
  folder_sources(sources "*_test.cpp" ${ARGN})
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${deps} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# shuffled_program_test(NAME): the test program NAME once more as a single
# CTest entry, NAME_shuffled, running all its tests in one process in an order
# of the run's own (the seed is in its output), so that a test that leaves
# process-wide state behind fails here. It starts early: it is one of the
# longest entries.
function(shuffled_program_test name)
  if(TARGET ${name})
    add_test(NAME ${name}_shuffled COMMAND ${name} --gtest_shuffle)
    set_tests_properties(${name}_shuffled PROPERTIES TIMEOUT 600 COST 10000)
  endif()
endfunction()
