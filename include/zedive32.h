/*
 * zedive32.h - the data-link library: ports, their queues and tick timers.
 *
 * A port is a non-negative number chosen by the application and bound to a
 * transport: a serial device, any pair of file descriptors, or one end of an
 * in-memory null-modem cable. The transfer library reaches ports only through
 * the eight services below; applications open and close them with the port
 * API further down.
 *
 * Every call returns 0 or one of the DL_E... codes unless it says otherwise.
 * Nothing here raises a signal: a peer that hangs up is DL_EHUNGUP.
 *
 * Valid C99 and C++.
 */
#ifndef ZEDIVE32_H
#define ZEDIVE32_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZEDIVE32_BUILD)
#define ZEDIVE32_API __attribute__((visibility("default")))
#else
#define ZEDIVE32_API
#endif

/* Error codes. Small positive numbers; 0 is success. */
#define DL_OK 0
#define DL_ENOPORT 1     /* no port of that number is open */
#define DL_EHUNGUP 2     /* the peer hung up (EOF, EPIPE, EIO on a pty, closed cable end) */
#define DL_EDEVICE 3     /* the device or descriptor reported an error */
#define DL_EQUEUEFULL 4  /* the transmit queue cannot take all the bytes of a write */
#define DL_EINVAL 5      /* bad argument: negative count, null buffer, bad timer slot */
#define DL_EINUSE 6      /* the port number is already open */
#define DL_ESETTINGS 7   /* a settings or line-model string that cannot be honoured */
#define DL_EOPEN 8       /* the device cannot be opened */
#define DL_ENOMEM 9      /* out of memory */
#define DL_EUNDERRUN 10  /* a read asked for more bytes than are waiting */

/* Size of every port's transmit queue, in bytes. */
#define DL_TX_QUEUE_SIZE 4096

/* Ticks per second of every timer. */
#define DL_TICKS_PER_SECOND 18

/* A tick timer slot. Opaque: only the dl_timer_ calls read or write it. */
typedef struct TimerSlot {
    uint32_t opaque[3];
} TimerSlot;

/* Port status, filled by dl_status. Three words are public. */
typedef struct LinkStatus {
    uint32_t words[48];
} LinkStatus;
#define DL_STATUS_TX_QUEUE_SIZE 11 /* byte offset 44: size of the transmit queue */
#define DL_STATUS_RX_WAITING 18    /* byte offset 72: received bytes waiting */
#define DL_STATUS_TX_WAITING 19    /* byte offset 76: bytes waiting to be transmitted */

/* Per-port state shared with the transfer library. The library keeps the
 * statistics dialog's handle and two bits of the flags word here. */
typedef struct PortState {
    uint8_t reserved0[232];
    uint32_t dialog; /* offset 232: statistics dialog handle, 0 for none */
    uint8_t reserved1[24];
    uint32_t flags; /* offset 260: DL_PORT_WINDOW, DL_PORT_ABORT and the library's own bits */
    uint8_t reserved2[60];
} PortState;
#define DL_PORT_WINDOW 0x40u /* the statistics window is enabled for the port */
#define DL_PORT_ABORT 0x80u  /* an abort of the running transfer has been requested */

/* Per-port record; the transfer library reads only the PortState pointer. */
typedef struct PortRecord {
    uint8_t reserved0[160];
    PortState *state; /* offset 160 */
    uint8_t reserved1[32];
} PortRecord;

typedef PortRecord *(*DlFindPort)(int32_t port);

/* The service table. find_port sits at byte 224 with 32-bit pointers
 * (entry 56), at byte 448 with 64-bit pointers; the other entries are null. */
typedef struct DlServices {
    void (*reserved[56])(void);
    DlFindPort find_port;
    void (*reserved_tail[7])(void);
} DlServices;

/* The eight services, as the transfer library imports them. */
ZEDIVE32_API const DlServices *dl_services(int32_t port);                    /* ordinal 23 */
ZEDIVE32_API int32_t dl_status(int32_t port, LinkStatus *status);           /* ordinal 9 */
ZEDIVE32_API int32_t dl_read(int32_t port, int32_t count, void *buffer);     /* ordinal 8 */
ZEDIVE32_API int32_t dl_write(int32_t port, int32_t count, const void *buffer); /* ordinal 14 */
ZEDIVE32_API int32_t dl_purge(int32_t port, int32_t which);                 /* ordinal 6: 0 rx, 1 tx, 2 both */
ZEDIVE32_API int32_t dl_timer_start(int32_t ticks, TimerSlot *slot);        /* ordinal 25 */
ZEDIVE32_API int32_t dl_timer_running(const TimerSlot *slot);               /* ordinal 24 */
ZEDIVE32_API int32_t dl_timer_elapsed(const TimerSlot *slot);               /* ordinal 26 */

/* Port API for applications. */
ZEDIVE32_API int32_t dl_open_fd(int32_t port, int read_fd, int write_fd);
ZEDIVE32_API int32_t dl_open_device(int32_t port, const char *path, const char *settings);
ZEDIVE32_API int32_t dl_open_null_modem(int32_t port_a, int32_t port_b, const char *line);
ZEDIVE32_API int32_t dl_close(int32_t port);
ZEDIVE32_API int32_t dl_wait(int32_t port, int32_t ticks);

/* What the line model of a null-modem cable did, both directions together. */
typedef struct DlLineCounts {
    uint64_t bytes_carried;
    uint64_t bits_flipped;
    uint64_t bytes_damaged; /* bytes with at least one flipped bit */
    uint64_t bytes_dropped;
} DlLineCounts;
ZEDIVE32_API int32_t dl_line_counts(int32_t port, DlLineCounts *counts);

/* Clock. Manual mode freezes the tick clock for every timer of every port
 * until dl_clock_advance moves it; tests use it so that no test sleeps
 * through a protocol timeout. */
ZEDIVE32_API void dl_clock_manual(int on);
ZEDIVE32_API void dl_clock_advance(int32_t ticks);
ZEDIVE32_API uint32_t dl_clock_now(void);

#ifdef __cplusplus
}
#endif

#endif /* ZEDIVE32_H */
