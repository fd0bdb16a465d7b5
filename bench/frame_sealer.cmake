vestrel_benchmark(frame_sealer DEPS vestrel_connection OpenSSL::Crypto)
