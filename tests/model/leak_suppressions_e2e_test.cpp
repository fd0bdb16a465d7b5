// Libraries the test picture and the encoders use keep allocations until the
// process ends: libx265 keeps a few of every encoder it opens; fontconfig,
// Pango and GLib keep their font caches.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n"
           "leak:libfontconfig.so\n"
           "leak:libpango\n"
           "leak:libglib\n"
           "leak:libgobject\n"
           "leak:libharfbuzz\n";
}
