# One function declares an engine component: a static library from src/*.cpp with
# its public headers in include/, and one GoogleTest program from tests/*_test.cpp
# registered with CTest one entry per test suite (TestSuites.cmake).
#
#   quorvel_component(core-geometry DEPENDS core_base LIBS TBB::tbb TEST_LIBS ...)
include(${CMAKE_CURRENT_LIST_DIR}/TestSuites.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Unity.cmake)

function(quorvel_component name)
  cmake_parse_arguments(C "" "" "DEPENDS;LIBS;TEST_LIBS" ${ARGN})
  string(REPLACE "-" "_" lib ${name})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(sources)
    add_library(${lib} STATIC ${sources})
    target_include_directories(${lib} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${lib} PUBLIC ${C_DEPENDS} ${C_LIBS})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${lib} INTERFACE ${C_DEPENDS} ${C_LIBS})
  endif()
  quorvel_tests(${lib} ${CMAKE_CURRENT_SOURCE_DIR}/tests LIBS ${C_TEST_LIBS})
endfunction()

# The test program of a library: every tests/*_test.cpp in one executable.
function(quorvel_tests lib dir)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  if(NOT QUORVEL_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  if(NOT tests)
    return()
  endif()
  add_executable(${lib}_tests ${tests})
  target_link_libraries(${lib}_tests PRIVATE ${lib} core_base_testing ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${lib}_tests PRIVATE
    QUORVEL_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/testdata"
    QUORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUORVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  quorvel_unity(${lib}_tests BATCH 6)
  quorvel_test_suites(${lib}_tests PREFIX "${lib}.")
endfunction()
