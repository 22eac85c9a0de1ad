// Handles of the DOS-style calls and the HANDLEs they stand for: in this
// 32-bit DLL a HANDLE is 32 bits wide, and INVALID_HANDLE_VALUE is -1.
#pragma once

#include <windows.h>

#include <cstdint>

namespace rurida::files {

static_assert(sizeof(HANDLE) == sizeof(std::int32_t), "handles cross the interface as 32-bit values");

inline HANDLE host_handle(int handle) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle)); }

inline std::int32_t dos_handle(HANDLE handle) {
    return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(handle));
}

}  // namespace rurida::files
