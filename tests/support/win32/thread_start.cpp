// Compiled into every Windows test program (an interface source of
// gtest_main): at exit, waits until each thread of the process has started.
//
// Wine cannot end a process while one of its threads is still starting: the
// thread is killed inside its first call to the wine server and the process
// dies with SIGSEGV after main has returned, whatever the tests said.
// GoogleTest starts such threads on Windows: the first thread-local value it
// keeps for a thread (a skipped test's result, a SCOPED_TRACE, a failure)
// starts a thread that waits for that thread's end, and a test program that
// runs one short test exits a moment later.
//
// A thread has started once the loader has called the TLS callbacks for it:
// the callback below counts those calls, and the wait lasts while the
// process has more threads than the callback has seen start and not end.
#include <windows.h>

#include <tlhelp32.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<long> started{0};
std::atomic<long> ended{0};

void NTAPI on_thread(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH) started.fetch_add(1);
    if (reason == DLL_THREAD_DETACH) ended.fetch_add(1);
}

// The CRT's TLS directory calls everything between .CRT$XLA and .CRT$XLZ.
extern "C" const PIMAGE_TLS_CALLBACK rurida_test_thread_callback __attribute__((section(".CRT$XLF"), used)) =
    on_thread;

// Threads of this process that the system knows, the main one included;
// -1 when it cannot say.
long threads_of_process() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    const DWORD self = GetCurrentProcessId();
    long count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self) ++count;
    }
    CloseHandle(snapshot);
    return count;
}

void wait_for_starting_threads() {
    // Bounded: a thread that never starts must not hang the test run.
    const ULONGLONG deadline = GetTickCount64() + 5000;
    for (;;) {
        const long known = threads_of_process();
        if (known < 0 || known - 1 <= started.load() - ended.load()) return;
        if (GetTickCount64() >= deadline) return;
        Sleep(1);
    }
}

// Registered before main runs, so it runs after main has returned.
[[maybe_unused]] const int registered = std::atexit(wait_for_starting_threads);

}  // namespace
