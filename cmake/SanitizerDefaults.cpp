// The options our sanitized executables start with; ASAN_OPTIONS still overrides each of them.
//
// The leak check of clang 14's runtime (and gcc 12's) takes a block of a loaded library's
// thread-local storage that starts 16 bytes past a page for one laid out by glibc 2.19, and reads
// its bounds from the 16 bytes before it. Under today's glibc those bytes are the allocator's own
// header, so the check scans from a wild address and dies at exit ("Tracer caught signal 11"),
// whatever the program did. Such a block is an ordinary allocation that the thread's own storage
// keeps reachable, so it is scanned all the same when the runtime does not track it.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
