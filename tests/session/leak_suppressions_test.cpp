// libx265 keeps a few allocations of every encoder it opens until the process
// ends (released only by x265_cleanup, which can't run while any encoder
// lives). They are the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
