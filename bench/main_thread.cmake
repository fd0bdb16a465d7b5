vestrel_benchmark(main_thread DEPS vestrel_app vestrel_test_doubles)
# The test viewer is test support; the benchmark compiles it in directly.
target_sources(bench_main_thread PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/test_viewer.cpp)
target_include_directories(bench_main_thread PRIVATE ${PROJECT_SOURCE_DIR}/tests)
