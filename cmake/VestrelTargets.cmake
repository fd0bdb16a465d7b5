# One static library per folder under src/, one test program per folder under
# tests/. Sources are picked up by glob so adding a file needs no CMake edit.

# vestrel_library(<folder> [DEPS targets...])
# Builds src/<folder>/**/*.cpp into the static library vestrel_<folder>.
function(vestrel_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  if(sources)
    vestrel_unity_sources(compiled vestrel_${folder} ${PROJECT_SOURCE_DIR}/src ${sources})
    add_library(vestrel_${folder} STATIC ${compiled})
    target_include_directories(vestrel_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vestrel_${folder} PUBLIC ${ARG_DEPS})
  else()
    # Nothing compiled yet (or headers only): an interface library keeps dependents linking.
    add_library(vestrel_${folder} INTERFACE)
    target_include_directories(vestrel_${folder} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vestrel_${folder} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vestrel_folder_tests(<folder> <programs...>): the phony target
# <folder>_test_programs builds every test program whose tests carry the
# folder's label, so `ctest -L <folder>` finds them all built.
function(vestrel_folder_tests folder)
  if(NOT TARGET ${folder}_test_programs)
    add_custom_target(${folder}_test_programs)
  endif()
  add_dependencies(${folder}_test_programs ${ARGN})
endfunction()

# vestrel_tests(<folder> [DEPS targets...])
# tests/<folder>/*_test.cpp become <folder>_tests (label <folder>);
# tests/<folder>/*_e2e_test.cpp become <folder>_e2e_tests (labels <folder>, e2e).
function(vestrel_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_test.cpp)
  file(GLOB_RECURSE e2e CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*_e2e_test.cpp)
  set(unit ${all})
  # Tests find their data files through this, never through a compiled-in path.
  set(tests_env "VESTREL_TESTS_FOLDER=${CMAKE_CURRENT_SOURCE_DIR}")
  if(e2e)
    list(REMOVE_ITEM unit ${e2e})
  endif()
  if(unit)
    vestrel_unity_sources(compiled ${folder}_tests ${CMAKE_CURRENT_SOURCE_DIR} ${unit})
    add_executable(${folder}_tests ${compiled} ${CMAKE_CURRENT_SOURCE_DIR}/test_main.cpp)
    target_include_directories(${folder}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${folder}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
    gtest_discover_tests(${folder}_tests DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS "${folder}" TIMEOUT 120 ENVIRONMENT "${tests_env}")
    vestrel_folder_tests(${folder} ${folder}_tests)
  endif()
  if(e2e)
    vestrel_unity_sources(compiled ${folder}_e2e_tests ${CMAKE_CURRENT_SOURCE_DIR} ${e2e})
    add_executable(${folder}_e2e_tests ${compiled} ${CMAKE_CURRENT_SOURCE_DIR}/test_main.cpp)
    target_include_directories(${folder}_e2e_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${folder}_e2e_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
    # A list given to PROPERTIES loses its separator on the way through the
    # discovery script, so the two labels are set by a script of our own that
    # CTest runs after the discovered tests are loaded.
    gtest_discover_tests(${folder}_e2e_tests DISCOVERY_TIMEOUT 60 TEST_LIST ${folder}_e2e_discovered
                         PROPERTIES TIMEOUT 180 ENVIRONMENT "${tests_env}")
    set(labels ${CMAKE_CURRENT_BINARY_DIR}/${folder}_e2e_labels.cmake)
    file(WRITE ${labels}
         "if(${folder}_e2e_discovered)\n"
         "  set_tests_properties(\${${folder}_e2e_discovered} PROPERTIES LABELS \"${folder};e2e\")\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels})
    vestrel_folder_tests(${folder} ${folder}_e2e_tests)
  endif()
endfunction()

# vestrel_benchmark(<name> [DEPS targets...]): bench/<name>.cpp, labelled bench.
function(vestrel_benchmark name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(bench_${name} ${PROJECT_SOURCE_DIR}/bench/${name}.cpp)
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()
