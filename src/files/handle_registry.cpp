#include "files/handle_registry.h"

#include <unistd.h>

#include <mutex>
#include <unordered_map>

namespace rurida::files {
namespace {

std::unordered_map<std::int32_t, std::unique_ptr<ReadAhead>>& handles() {
    static std::unordered_map<std::int32_t, std::unique_ptr<ReadAhead>> open;
    return open;
}

}  // namespace

ReadAhead& read_ahead_of(std::int32_t handle) { return *handles().at(handle); }

std::shared_mutex& handle_lock() {
    static std::shared_mutex lock;
    return lock;
}

bool handle_registered(std::int32_t handle) { return handle >= 0 && handles().count(handle) != 0; }

bool register_handle(int descriptor) {
    try {
        std::unique_lock<std::shared_mutex> guard(handle_lock());
        // A descriptor number closed behind this layer's back and opened
        // again starts with nothing read ahead.
        handles().insert_or_assign(descriptor, std::make_unique<ReadAhead>());
        return true;
    } catch (...) {
        ::close(descriptor);
        return false;
    }
}

int close_handle(std::int32_t handle) {
    std::unique_lock<std::shared_mutex> guard(handle_lock());
    if (!handle_registered(handle)) return -1;
    handles().erase(handle);
    // The descriptor is released even when close reports an error.
    return ::close(handle) == 0 ? 0 : -1;
}

}  // namespace rurida::files
