// A library with thread-local storage of its own, loaded at run time: each thread that uses it
// gets its block of that storage from the allocator, on first use.
thread_local char storage[40];

extern "C" char* threadStorage()
{
    storage[0] = 1;
    return storage;
}
