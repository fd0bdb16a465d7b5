vestrel_benchmark(stream DEPS vestrel_session)
# The loopback pair is test support; the benchmark compiles it in directly.
target_sources(bench_stream PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/loopback.cpp)
target_include_directories(bench_stream PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_stream PRIVATE X11)
