// The module instance kept when the library is loaded; the statistics window
// registers its class and creates its dialogs with it.
#pragma once

#include <cstdint>

namespace rurida::transfer {

[[nodiscard]] std::uintptr_t module_instance();

}  // namespace rurida::transfer
