vestrel_benchmark(strangers DEPS vestrel_connection vestrel_test_doubles)
# The loopback helpers are test support; the benchmark compiles them in directly.
target_sources(bench_strangers PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/loopback.cpp)
