vestrel_benchmark(input DEPS vestrel_session PkgConfig::X11LIBS)
