vestrel_benchmark(frames DEPS vestrel_connection)
# The loopback pair is test support; the benchmark compiles it in directly.
target_sources(bench_frames PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/loopback.cpp)
target_include_directories(bench_frames PRIVATE ${PROJECT_SOURCE_DIR}/tests)
