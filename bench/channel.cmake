vestrel_benchmark(channel DEPS vestrel_connection)
# The loopback pair is test support; the benchmark compiles it in directly.
target_sources(bench_channel PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/loopback.cpp)
target_include_directories(bench_channel PRIVATE ${PROJECT_SOURCE_DIR}/tests)
