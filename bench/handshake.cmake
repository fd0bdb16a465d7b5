vestrel_benchmark(handshake DEPS vestrel_connection vestrel_test_doubles)
# The loopback helpers are test support; the benchmark compiles them in directly.
target_sources(bench_handshake PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/loopback.cpp)
