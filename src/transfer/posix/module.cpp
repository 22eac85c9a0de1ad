// The load handler of this host: a constructor that keeps the module
// instance (the base address of the image holding the library) and nothing
// else.
#include "transfer/module.h"

#include <dlfcn.h>

namespace rurida::transfer {
namespace {

std::uintptr_t kept_instance = 0;

__attribute__((constructor)) void on_load() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&on_load), &info) != 0) {
        kept_instance = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    }
}

}  // namespace

std::uintptr_t module_instance() { return kept_instance; }

}  // namespace rurida::transfer
