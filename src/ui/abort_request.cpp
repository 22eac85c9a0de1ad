/*
 * Finds the port through the block on each call and ORs in one bit, keeping its other flags.
 */
#include "ui/abort_request.h"

#include "link/port.h"

namespace rurida::ui {

bool request_abort(const XferControlBlock* block) {
    if (block == nullptr) return false;
    PortState* state = link::port_state(block->port);
    if (state == nullptr) return false;
    state->flags |= DL_PORT_ABORT;
    return true;
}

}  // namespace rurida::ui
