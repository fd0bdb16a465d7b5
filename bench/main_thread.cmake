vestrel_benchmark(main_thread DEPS vestrel_app vestrel_test_doubles)
# The test viewer and the tray are test support; the benchmark compiles them in directly.
target_sources(bench_main_thread PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/test_viewer.cpp
                                         ${PROJECT_SOURCE_DIR}/tests/support/tray_host.cpp)
target_include_directories(bench_main_thread PRIVATE ${PROJECT_SOURCE_DIR}/tests)
