vestrel_benchmark(strangers_own_address DEPS vestrel_connection vestrel_test_doubles)
# The loopback helpers and the test relay server are test support; the
# benchmark compiles them in directly.
target_sources(bench_strangers_own_address PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/loopback.cpp
                                                   ${PROJECT_SOURCE_DIR}/tests/support/test_relay.cpp)
target_include_directories(bench_strangers_own_address PRIVATE ${PROJECT_SOURCE_DIR}/tests)
