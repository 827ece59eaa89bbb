# Helpers shared by the folders of the tree.

# telvor_library(NAME [DIRS d1 d2 ...] [DEPS lib ...])
# A static library from every .cpp in the calling folder (and the given subfolders).
function(telvor_library name)
  cmake_parse_arguments(TL "" "" "DIRS;DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(d ${TL_DIRS})
    file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${more})
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(TL_DEPS)
    target_link_libraries(${name} PUBLIC ${TL_DEPS})
  endif()
endfunction()

# telvor_gtest(NAME SOURCES f1.cpp ... LIBS lib ...)
# A GoogleTest program whose cases CTest runs one by one.
function(telvor_gtest name)
  cmake_parse_arguments(TG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${TG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${TG_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
