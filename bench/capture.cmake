vestrel_benchmark(capture DEPS vestrel_session)
