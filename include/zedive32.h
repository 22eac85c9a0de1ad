/*
 * zedive32.h - the data-link library: ports, their queues and tick timers.
 *
 * A port is a non-negative number chosen by the application and bound to a
 * transport: a serial device, any pair of file descriptors (a connected
 * socket on Windows), or one end of an in-memory null-modem cable. The
 * transfer library reaches ports through the eight services below (its
 * blocking loop also waits on the port and asks for gathered writes, and its
 * byte layer takes received bytes in place, and its senders form their runs
 * of line bytes in place with dl_reserve and dl_commit);
 * applications open and close them with the port API further down.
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

/* DL_CALL is the calling convention of every call and of find_port: the
 * Windows API's (__stdcall) in the Windows edition, the C default elsewhere.
 * ZEDIVE32_API marks the exported calls; on Windows the module definition
 * file exports them, by ordinal. */
#if defined(_WIN32)
#define DL_CALL __stdcall
#define ZEDIVE32_API
#elif defined(ZEDIVE32_BUILD)
#define DL_CALL
#define ZEDIVE32_API __attribute__((visibility("default")))
#else
#define DL_CALL
#define ZEDIVE32_API
#endif

/* Error codes. Small positive numbers; 0 is success. A bad argument changes
 * nothing. */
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

/* Size of every port's transmit queue, in bytes. dl_write queues all of its
 * bytes or, with DL_EQUEUEFULL, none. */
#define DL_TX_QUEUE_SIZE 4096

/* Ticks per second of every timer. */
#define DL_TICKS_PER_SECOND 18

/* A tick timer slot. Opaque: only the dl_timer_ calls read or write it. It
 * holds the 32-bit tick it was started at, its length and a started mark, so
 * an all-zero slot (never started) is not running and has 0 elapsed ticks.
 * Tick differences are taken modulo 2^32: a timer started just before the
 * counter wraps runs out on time. */
typedef struct TimerSlot {
    uint32_t opaque[3];
} TimerSlot;

/* Port status, filled by dl_status. Four words are public; the others are 0.
 * Received bytes waiting are those the library holds plus those the kernel
 * held when the library last looked, so dl_read of that many succeeds. */
typedef struct LinkStatus {
    uint32_t words[48];
} LinkStatus;
#define DL_STATUS_TX_QUEUE_SIZE 11 /* byte offset 44: size of the transmit queue */
#define DL_STATUS_RX_WAITING 18    /* byte offset 72: received bytes waiting */
#define DL_STATUS_TX_WAITING 19    /* byte offset 76: bytes waiting to be transmitted */
/* Byte offset 80: bytes written and not yet sent on the line as far as the
 * port can tell: its transmit queue plus, on descriptors, what the kernel
 * still holds for the device or the peer (looked up again after 2 ms or
 * 256 more bytes written; on a unix socket the kernel counts its buffers'
 * whole size, so this can be about twice the bytes).
 * A sender that may have to take data back keeps this small. */
#define DL_STATUS_TX_UNSENT 20
/* Byte offset 84: microseconds from the last time the transmit queue went
 * out whole to the first input after it, for the last such exchange; 0
 * before the first, and on ports other than descriptor ports. After a
 * header the other side answers at once (a closing ZFIN) it is the line's
 * round trip, the other side's reaction included. */
#define DL_STATUS_ROUND_TRIP_US 21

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

typedef PortRecord *(DL_CALL *DlFindPort)(int32_t port);

/* The service table. find_port sits at byte 224 with 32-bit pointers
 * (entry 56), at byte 448 with 64-bit pointers; the other entries are null. */
typedef struct DlServices {
    void (*reserved[56])(void);
    DlFindPort find_port;
    void (*reserved_tail[7])(void);
} DlServices;

/* The eight services, as the transfer library imports them.
 *
 * dl_status    DL_EHUNGUP once the peer has gone and nothing received is left
 *              (bytes that arrived before the hang-up are still delivered).
 * dl_read      takes exactly `count` bytes or nothing (DL_EUNDERRUN). A count
 *              of 0 refills an empty receive buffer from the device; it
 *              returns 0.
 * dl_write     DL_EQUEUEFULL when the queue lacks room for all the bytes.
 *              The bytes reach the device during the call, as far as it has
 *              room; the rest drain from the queue by themselves as room
 *              opens, with no further call on the port (see also
 *              dl_gather_writes).
 * dl_purge     empties the receive side (0), the transmit side (1) or both (2),
 *              the device's own buffers included; DL_EINVAL for another value.
 *              The device's output is left alone when all that was written
 *              since the last purge of the transmit side were writes of
 *              fewer than 50 bytes onto an empty queue (text an application
 *              puts on the line before a transfer, headers, answers): they
 *              went to the device whole, and a pty would discard what its
 *              master has not read yet.
 * dl_timer_start  a zero or negative length runs out at once (negative gives
 *              DL_EINVAL); a null slot is DL_EINVAL and not running. */
ZEDIVE32_API const DlServices *DL_CALL dl_services(int32_t port);                       /* ordinal 23 */
ZEDIVE32_API int32_t DL_CALL dl_status(int32_t port, LinkStatus *status);               /* ordinal 9 */
ZEDIVE32_API int32_t DL_CALL dl_read(int32_t port, int32_t count, void *buffer);        /* ordinal 8 */
ZEDIVE32_API int32_t DL_CALL dl_write(int32_t port, int32_t count, const void *buffer); /* ordinal 14 */
ZEDIVE32_API int32_t DL_CALL dl_purge(int32_t port, int32_t which);                     /* ordinal 6: 0 rx, 1 tx, 2 both */
ZEDIVE32_API int32_t DL_CALL dl_timer_start(int32_t ticks, TimerSlot *slot);            /* ordinal 25 */
ZEDIVE32_API int32_t DL_CALL dl_timer_running(const TimerSlot *slot);                   /* ordinal 24 */
ZEDIVE32_API int32_t DL_CALL dl_timer_elapsed(const TimerSlot *slot);                   /* ordinal 26 */

/* Port API for applications. Port numbers are any non-negative int32;
 * opening a number already open is DL_EINUSE, a negative one DL_EINVAL.
 *
 * dl_open_fd   any pair of descriptors (the same one twice for a pty, a socket
 *              or a terminal). Non-socket descriptors are made non-blocking and
 *              terminals raw for the time the port is open; dl_close puts back
 *              their flags and settings and leaves them open: they stay the
 *              caller's. DL_EINVAL for a descriptor that is not open.
 * dl_open_device  a serial device: a path such as /dev/ttyS0 or a pty's
 *              slave; on Windows "COMn" or "\\.\COMn". Settings are
 *              "speed[,frame][,flow]": speed one of the standard speeds from 50
 *              to 4000000, frame data bits 5-8, parity N/E/O and stop bits 1/2
 *              ("8N1"), flow none, rtscts or xonxoff. Null or "" keeps the
 *              device's speed and sets 8N1 without flow control. The device is
 *              raw, ignores modem lines, and generates parity without checking
 *              it. DL_ESETTINGS for a string it cannot parse or settings the
 *              device does not take (a pty keeps 8N1), DL_EOPEN when it cannot
 *              be opened or is not a serial device. dl_close restores its
 *              settings and closes it.
 * dl_open_socket  (Windows) a connected stream socket (a SOCKET); it is made
 *              non-blocking while the port is open and stays the caller's, as
 *              dl_open_fd's descriptors do. DL_EINVAL for a handle that is not
 *              a socket.
 * dl_open_null_modem  two ports joined by an in-memory cable; each end may be
 *              used by its own thread. Each end receives into a buffer of
 *              16 KiB; when it is full the line stops (flow control) and the
 *              sender's queue fills. `line` null or "" is a perfect cable;
 *              otherwise comma-separated key=value items, any left out being 0:
 *                rate=N     bytes per second (0: unpaced)
 *                latency=N  milliseconds from the end of a byte to its arrival
 *                ber=P      probability that a bit is flipped, 0..1
 *                drop=P     probability that a byte is lost, 0..1
 *                seed=N     seed of the damage (default 1), unsigned decimal
 *                queue=N    bytes (up to 2^30) the line takes at once ahead of
 *                           its paced part, as an ssh channel or a TCP path
 *                           does; a purge does not reach them
 *              The model runs on the tick clock: on the manual clock it paces
 *              and delays by whole ticks. DL_ESETTINGS for a bad string.
 *              Closing an end delivers what it still queues at once; the other
 *              end then reads what it holds and gets DL_EHUNGUP.
 * dl_close     writes out what is queued first, waiting at most 2 seconds.
 * dl_wait      blocks at most `ticks` ticks and returns at once when input is
 *              waiting (while the transmit queue is full, only input that
 *              no earlier wait returned for and that is still unread: a
 *              caller with no room that leaves its input unread is waiting
 *              for room) or the peer has gone; it also returns when bytes held
 *              in the transmit queue drain (room opens), and on a cable when
 *              the other end writes. On the manual clock it returns when the
 *              clock has been advanced by `ticks` or after 2 ms of real time a
 *              tick (at most 100 ms), so it never hangs.
 * A peer that hangs up (end of file, EPIPE, EIO on a pty, a closed cable end)
 * is DL_EHUNGUP from the next call that looks at the line, for the rest of
 * the port's life; it never raises SIGPIPE. */
#if defined(_WIN32)
ZEDIVE32_API int32_t DL_CALL dl_open_socket(int32_t port, uintptr_t socket);
#else
ZEDIVE32_API int32_t DL_CALL dl_open_fd(int32_t port, int read_fd, int write_fd);
#endif
ZEDIVE32_API int32_t DL_CALL dl_open_device(int32_t port, const char *path, const char *settings);
ZEDIVE32_API int32_t DL_CALL dl_open_null_modem(int32_t port_a, int32_t port_b, const char *line);
ZEDIVE32_API int32_t DL_CALL dl_close(int32_t port);
ZEDIVE32_API int32_t DL_CALL dl_wait(int32_t port, int32_t ticks);
/* dl_wait_gather  as dl_wait, except that input arriving during the wait
 *              ends it only once `bytes` are waiting or `gather_us`
 *              microseconds after the first of them arrived, whichever comes
 *              first, so that a caller that takes input in runs wakes once a
 *              run rather than once a byte. Input already waiting ends it at
 *              once. With `bytes` above 65535 a descriptor port does not look
 *              at input at all until `gather_us` after the wait began (or its
 *              ticks) have passed or its transmit queue has drained: a sender
 *              that reads the answers to its stream in one go sleeps through
 *              them. On the manual clock it gathers nothing. DL_EINVAL for a
 *              negative argument. */
ZEDIVE32_API int32_t DL_CALL dl_wait_gather(int32_t port, int32_t ticks, int32_t bytes, int32_t gather_us);
/* dl_wait_rest as dl_wait_gather, for the rest of a run whose first bytes
 *              were read (a header's): with no input waiting, a descriptor
 *              port that has seen the pace its input comes at sleeps the
 *              line time of `bytes` at that pace (at most `gather_us`)
 *              before it looks, instead of waking for each piece the line
 *              delivers; if nothing came by then it waits as dl_wait_gather.
 *              Other ports, and the manual clock, treat it as dl_wait_gather. */
ZEDIVE32_API int32_t DL_CALL dl_wait_rest(int32_t port, int32_t ticks, int32_t bytes, int32_t gather_us);
/* dl_wait_us   as dl_wait, for at most `us` microseconds: for waits shorter
 *              than a tick. On the manual clock it lasts the ticks that
 *              cover `us` (rounded up), as dl_wait of them does. DL_EINVAL
 *              for a negative `us`. */
ZEDIVE32_API int32_t DL_CALL dl_wait_us(int32_t port, int32_t us);

/* dl_peek      the received bytes waiting at the front of the port's receive
 *              buffer, in place: `*bytes` points at the first (null when none
 *              wait) and `*count` says how many lie there in one piece (more
 *              may wait behind them, as at a ring buffer's end; dl_status
 *              counts them all). A dry buffer is refilled from
 *              the device first, as a zero-length dl_read does. The bytes stay
 *              where they are, unchanged, until the next call on the port
 *              from any thread; only dl_consume (or a read or purge) removes
 *              them. With nothing waiting `*count` is 0 and the result that
 *              of dl_status (DL_EHUNGUP once the peer has gone). DL_EINVAL for
 *              a null pointer.
 * dl_consume   removes the first `count` received bytes waiting, as a read
 *              of them would without copying them; DL_EUNDERRUN, removing
 *              nothing, when fewer than `count` wait in the buffer. */
ZEDIVE32_API int32_t DL_CALL dl_peek(int32_t port, const uint8_t **bytes, int32_t *count);
ZEDIVE32_API int32_t DL_CALL dl_consume(int32_t port, int32_t count);

/* dl_gather_writes  for a caller that writes a stream in many small pieces
 *              and looks for input in between (the transfer library's
 *              blocking loop uses it). With `on` nonzero, a write of fewer
 *              than 50 bytes onto an empty queue still reaches the device
 *              during the call, except a dl_commit right after one that
 *              filled a window smaller than asked for (the rest of the
 *              same frame); other writes on a descriptor port are
 *              gathered and written in large writes: once 4046 bytes are
 *              queued, at the eighth read or status query after the last
 *              write, by a wait or close, and at the latest about 20 ms (at
 *              most 40 ms) after the queue last moved (unless the caller
 *              moves it itself, dl_drain_in_waits). With `on` 0 (as every
 *              port opens) what is held goes out now and later writes go out
 *              during the call. Cables carry written bytes on by themselves
 *              and ignore it. */
ZEDIVE32_API int32_t DL_CALL dl_gather_writes(int32_t port, int32_t on);

/* dl_drain_in_waits  for a caller that waits on the port whenever it has
 *              nothing else to do (the transfer library's blocking loop):
 *              with `on` nonzero its waits, reads, writes and its close move
 *              what dl_gather_writes holds, and a descriptor port starts no
 *              thread of its own to write it out (one already started goes
 *              on as before). With `on` 0 (as every port opens) what is held
 *              goes out by itself again, by the time dl_gather_writes gives.
 *              Ports without such a thread ignore it. */
ZEDIVE32_API int32_t DL_CALL dl_drain_in_waits(int32_t port, int32_t on);

/* dl_reserve  a window onto the free room of the transmit queue, for a
 *              writer that forms its bytes in place instead of copying them
 *              in: *bytes points at *room bytes, at most `want`, in one
 *              piece (0 when the queue is full). They go nowhere until
 *              dl_commit; another dl_reserve closes the window it replaces.
 *              DL_EINVAL for a negative `want` or a null pointer; with any
 *              error *bytes is null and *room 0.
 * dl_commit    queues the first `count` bytes of the open window, as a
 *              dl_write of them would, and closes it; a count of 0 closes it
 *              with nothing queued. DL_EINVAL for more bytes than the window
 *              has, or when none is open (a dl_write or a purge of the
 *              transmit side between the two calls closes it); after a
 *              failure of the line, that failure's code. One writer at a
 *              time per port. */
ZEDIVE32_API int32_t DL_CALL dl_reserve(int32_t port, int32_t want, void **bytes, int32_t *room);
ZEDIVE32_API int32_t DL_CALL dl_commit(int32_t port, int32_t count);

/* What a null-modem cable did, both directions together; either end's port
 * number gives the same counts. DL_EINVAL for a port that is not a cable. */
typedef struct DlLineCounts {
    uint64_t bytes_carried; /* bytes delivered to the far end, damaged or not */
    uint64_t bits_flipped;
    uint64_t bytes_damaged; /* bytes with at least one flipped bit */
    uint64_t bytes_dropped; /* bytes lost on the way */
} DlLineCounts;
ZEDIVE32_API int32_t DL_CALL dl_line_counts(int32_t port, DlLineCounts *counts);

/* Clock. 18 ticks a second from the host's monotonic clock. Manual mode freezes the tick
 * clock for every timer and every line model until dl_clock_advance moves it
 * (by positive amounts only); tests use it so that no test sleeps through a
 * protocol timeout. Leaving manual mode resumes from the tick it reached.
 * dl_clock_now gives the current tick, modulo 2^32; dl_clock_us the same
 * clock in microseconds, modulo 2^32 (on the manual clock the microseconds
 * of the ticks reached, 1e6/18 a tick), for timing an exchange shorter than
 * a tick. */
ZEDIVE32_API void DL_CALL dl_clock_manual(int on);
ZEDIVE32_API void DL_CALL dl_clock_advance(int32_t ticks);
ZEDIVE32_API uint32_t DL_CALL dl_clock_now(void);
ZEDIVE32_API uint32_t DL_CALL dl_clock_us(void);

#ifdef __cplusplus
}
#endif

#endif /* ZEDIVE32_H */
