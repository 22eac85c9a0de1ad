/* Both public headers compile as strict C99. */
#include "rurida32.h"
#include "zedive32.h"

/* Uses types, constants and record fields from both headers in plain C; the array size, 1 or -1,
   turns the typedef into a compile-time check without C11's _Static_assert. */
typedef char xfer_block_is_complete[sizeof(XferControlBlock) > 0 ? 1 : -1];

int rurida_c99_header_check(void);
int rurida_c99_header_check(void) {
    XferControlBlock block;
    SearchRecord record;
    LinkStatus status;
    block.flags = XF_RESUME | XF_FILE_DONE;
    record.find_handle = -1;
    status.words[DL_STATUS_RX_WAITING] = 0;
    return (int)(block.flags & XF_OPTIONS) + record.find_handle + (int)status.words[DL_STATUS_RX_WAITING];
}
