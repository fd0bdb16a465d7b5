vestrel_benchmark(relay DEPS vestrel_connection)
# The test relay server is test support; the benchmark compiles it in directly.
target_sources(bench_relay PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/test_relay.cpp)
target_include_directories(bench_relay PRIVATE ${PROJECT_SOURCE_DIR}/tests)
