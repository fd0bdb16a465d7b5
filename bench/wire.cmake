vestrel_benchmark(wire DEPS vestrel_wire)
