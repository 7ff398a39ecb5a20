#include "platform/foundation/LazyLibraries.h"

#include "platform/foundation/BackgroundThreads.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include <dlfcn.h>

// Written for audio-wendle alone by cmake/LazyStubs.cmake; absent (null) everywhere else.
extern "C" {
extern const unsigned wendleLazyLibraryCount __attribute__((weak));
extern const char* const wendleLazyLibraries[] __attribute__((weak));
extern const unsigned char wendleLazyLibraryGroup[] __attribute__((weak));
extern const char* const wendleLazySymbols[] __attribute__((weak));
extern const unsigned char wendleLazySymbolLibrary[] __attribute__((weak));
extern void* wendleLazySlots[] __attribute__((weak));
extern const unsigned wendleLazyLoadOrderCount __attribute__((weak));
extern const char* const wendleLazyLoadOrder[] __attribute__((weak));
extern const unsigned char wendleLazyLoadOrderGroup[] __attribute__((weak));
void* wendleLazyResolve(unsigned index);
}

namespace platform::lazyLibraries {

namespace {

// As many as cmake/LazyStubs.cmake allows.
constexpr unsigned maximumLibraries = 16;

struct Library {
    std::once_flag once;
    std::atomic<void*> handle{nullptr};
};

Library libraries[maximumLibraries];
std::once_flag groupsLoadedInOrder[2];

unsigned libraryCount()
{
    if (!&wendleLazyLibraryCount)
        return 0;
    return wendleLazyLibraryCount < maximumLibraries ? wendleLazyLibraryCount : maximumLibraries;
}

// The program cannot go on without a library it was built with: it ends as the dynamic
// loader ends it when one is missing at start.
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "audio-wendle: error while loading shared libraries: %s\n",
                 what ? what : "a library could not be loaded");
    std::fflush(stderr);
    std::_Exit(127);
}

// A dlopen holds the dynamic loader's lock until everything it loads is relocated and
// initialised, and the interface's thread takes that lock to start a thread or load a
// plugin: one dlopen of a group (a hundred libraries) held the first window back for as long.
// One library at a time, dependencies first, it waits for one at most. A library that does
// not load so (another system's, or one that needs a library it does not name) is left to
// the dlopen of the library that needs it, as before.
void loadInOrder(unsigned char group)
{
    if (!&wendleLazyLoadOrderCount || group >= std::size(groupsLoadedInOrder))
        return;
    std::call_once(groupsLoadedInOrder[group], [group] {
        for (unsigned i = 0; i < wendleLazyLoadOrderCount; ++i)
            if (wendleLazyLoadOrderGroup[i] == group)
                (void)::dlopen(wendleLazyLoadOrder[i], RTLD_NOW | RTLD_LOCAL);
    });
}

void* load(unsigned index)
{
    Library& library = libraries[index];
    std::call_once(library.once, [&library, index] {
        loadInOrder(wendleLazyLibraryGroup[index]);
        void* handle = ::dlopen(wendleLazyLibraries[index], RTLD_LAZY | RTLD_LOCAL);
        if (!handle)
            fail(::dlerror());
        library.handle.store(handle, std::memory_order_release);
    });
    return library.handle.load(std::memory_order_acquire);
}

} // namespace

bool enabled()
{
    return libraryCount() > 0;
}

void preload(Group group, std::function<void()> done)
{
    if (!enabled()) {
        if (done)
            done();
        return;
    }
    backgroundThreads::start([group, done = std::move(done)] {
        for (unsigned i = 0; i < libraryCount(); ++i)
            if (wendleLazyLibraryGroup[i] == static_cast<unsigned char>(group))
                load(i);
        if (done)
            done();
    });
}

bool loaded(Group group)
{
    for (unsigned i = 0; i < libraryCount(); ++i)
        if (wendleLazyLibraryGroup[i] == static_cast<unsigned char>(group) &&
            !libraries[i].handle.load(std::memory_order_acquire))
            return false;
    return true;
}

} // namespace platform::lazyLibraries

// Called by an entry point's first use, on whatever thread makes it.
void* wendleLazyResolve(unsigned index)
{
    using namespace platform::lazyLibraries;
    const unsigned owner = wendleLazySymbolLibrary[index];
    if (owner >= libraryCount())
        fail("a library of the program is missing from its table");
    void* address = ::dlsym(load(owner), wendleLazySymbols[index]);
    if (!address)
        fail(::dlerror());
    __atomic_store_n(&wendleLazySlots[index], address, __ATOMIC_RELEASE);
    return address;
}
