/*
 * Looks a port up afresh on each call through its service table, keeping no pointer between calls.
 */
#include "link/port.h"

#include "zedive32.h"

namespace rurida::link {

PortRecord* find_port(std::int32_t port) {
    const DlServices* services = dl_services(port);
    // A table without a lookup entry gives null, just like no table.
    if (services == nullptr || services->find_port == nullptr) return nullptr;
    return services->find_port(port);
}

PortState* port_state(std::int32_t port) {
    PortRecord* record = find_port(port);
    return record == nullptr ? nullptr : record->state;
}

}  // namespace rurida::link
