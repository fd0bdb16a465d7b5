vestrel_benchmark(encode DEPS vestrel_session)
