# xel_library(NAME SOURCES ... DEPENDS ...): one static part of the library, src/NAME, as target xel_NAME.
# Every part joins the shared library; the tests of a folder link the parts they need directly.
function(xel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(xel_${name} STATIC ${ARG_SOURCES})
  target_include_directories(xel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(xel_${name} PUBLIC XEL_BUILDING_LIBRARY)
  target_link_libraries(xel_${name} PUBLIC ${ARG_DEPENDS})
  set_property(GLOBAL APPEND PROPERTY XEL_PARTS xel_${name})
endfunction()

# xel_test(NAME [SHARDS n] SOURCES ... DEPENDS ...): one GoogleTest executable, run by CTest; with SHARDS
# its cases are split over n CTest tests that run side by side (NAME_0 ... NAME_n-1), so that a long suite
# stays well inside the time limit under the sanitizers.
function(xel_test name)
  cmake_parse_arguments(ARG "" "SHARDS" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} xel_gtest)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # At -O3 GCC inlines the standard containers' copies into the tests' long bodies and then warns of
    # bounds that the copies never pass.
    target_compile_options(${name} PRIVATE -Wno-array-bounds)
  endif()
  if(ARG_SHARDS)
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}_${shard} COMMAND ${name})
      set_tests_properties(${name}_${shard} PROPERTIES
                           ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
endfunction()
