# vestrel_test_doubles: the doubles of the base and platform ports
# (tests/support/base, tests/support/platform). Only tests and benchmarks link
# it; no product library may.
file(GLOB double_sources CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_LIST_DIR}/base/*.cpp ${CMAKE_CURRENT_LIST_DIR}/platform/*.cpp)
vestrel_unity_sources(double_compiled vestrel_test_doubles ${PROJECT_SOURCE_DIR}/tests ${double_sources})
add_library(vestrel_test_doubles STATIC ${double_compiled})
target_include_directories(vestrel_test_doubles PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(vestrel_test_doubles PUBLIC vestrel_base vestrel_platform)
