vestrel_benchmark(inbound DEPS vestrel_session)
# The loopback pair is test support; the benchmark compiles it in directly.
target_sources(bench_inbound PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/loopback.cpp)
target_include_directories(bench_inbound PRIVATE ${PROJECT_SOURCE_DIR}/tests)
