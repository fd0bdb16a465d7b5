// Libraries that keep allocations until the process ends: libx265 keeps a few
// of every encoder it opens (x265_cleanup, which frees them, can't run while
// any encoder lives); fontconfig, Pango and GLib keep their font caches.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n"
           "leak:libfontconfig.so\n"
           "leak:libpango\n"
           "leak:libglib\n"
           "leak:libgobject\n"
           "leak:libharfbuzz\n";
}
