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

# xel_test(NAME SOURCES ... DEPENDS ...): one GoogleTest executable, run by CTest.
function(xel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} xel_gtest)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # At -O3 GCC inlines the standard containers' copies into the tests' long bodies and then warns of
    # bounds that the copies never pass.
    target_compile_options(${name} PRIVATE -Wno-array-bounds)
  endif()
  add_test(NAME ${name} COMMAND ${name})
endfunction()
