/*
 * rurida32.h - file transfer over serial links: XMODEM, YMODEM, ZMODEM.
 *
 * An application owns an XferControlBlock per transfer, initialises it with
 * TransferFiles operation 0, steps it (operation 1, or zelkxfer_getfiles /
 * zelkxfer_sendfiles) while the status is XFER_RUNNING, and closes it with
 * operation 2. zelkxfer_files and zelkxfer_sfiles run a whole transfer in one
 * call. The dos_ calls are DOS-style file services on the host's files.
 *
 * The control block and the search record are shared with applications at
 * fixed offsets. With 32-bit pointers they are exactly 1272 and 548 bytes;
 * with 64-bit pointers the seven pointer fields grow and every other field
 * keeps its order and width (docs/layout.md lists both).
 *
 * Valid C99 and C++.
 */
#ifndef RURIDA32_H
#define RURIDA32_H

#include <stdint.h>

#include "zedive32.h"

#ifdef __cplusplus
extern "C" {
#endif

/* RURIDA32_API marks the exported calls; RURIDA32_CALL is the calling
 * convention of every exported call and of the progress callbacks. The
 * 32-bit Windows DLL uses the Windows API's (__stdcall) and takes its export
 * list, names and ordinals from its module definition alone; elsewhere the
 * calls use the platform's own convention and hidden visibility hides
 * everything else. */
#if defined(_WIN32)
#define RURIDA32_API
#define RURIDA32_CALL __stdcall
#elif defined(RURIDA32_BUILD)
#define RURIDA32_API __attribute__((visibility("default")))
#define RURIDA32_CALL
#else
#define RURIDA32_API
#define RURIDA32_CALL
#endif

/* No exported call lets a C++ exception escape. */
#ifdef __cplusplus
#define RURIDA32_NOEXCEPT noexcept
#else
#define RURIDA32_NOEXCEPT
#endif

/* Status codes: the values of `status` and of the transfer calls. */
#define XFER_COMPLETE 0     /* every file transferred */
#define XFER_LINE_FAILURE 1 /* no answer within the retry limit, or the link failed */
#define XFER_FILE_ERROR 2   /* a file cannot be created, opened, read or written */
#define XFER_GAVE_UP 3      /* this side gave up: too many errors, unusable data, unexpected reply */
#define XFER_RUNNING 4      /* step again */
#define XFER_CANCELLED 5    /* the peer, the application or the user cancelled */
#define XFER_NO_MEMORY 12   /* returned by calls only; never stored in `status` */

/* Protocol numbers. */
#define XFER_PROTO_XMODEM_CRC 0   /* 128-byte blocks, CRC-16 with checksum fallback */
#define XFER_PROTO_XMODEM_1K 1    /* 1024-byte blocks */
#define XFER_PROTO_XMODEM_1K_2 2  /* same as 1 */
#define XFER_PROTO_YMODEM 3       /* batch with header blocks */
#define XFER_PROTO_XMODEM_1K_G 4  /* 1024-byte blocks, streaming, single file */
#define XFER_PROTO_YMODEM_G 5     /* batch, streaming */
#define XFER_PROTO_ZMODEM 6
#define XFER_PROTO_XMODEM 7       /* 128-byte blocks, checksum only */

/* Directions of TransferFiles and the blocking calls. */
#define XFER_SEND 0
#define XFER_RECEIVE 1

/* TransferFiles operations. */
#define XFER_OP_INIT 0
#define XFER_OP_STEP 1
#define XFER_OP_CLOSE 2

/* Flag bits of `flags`. 0x20000 means one thing to the block engines and
 * another to the ZMODEM engines. */
#define XF_CHECKSUM 0x1u
#define XF_BLOCK_STARTED 0x2u
#define XF_BATCH 0x4u
#define XF_STREAMING 0x8u
#define XF_FRAME_NEW 0x10u
#define XF_FRAME_HEX 0x20u
#define XF_FRAME_CRC 0x40u
#define XF_FRAME_CRC32 0x80u
#define XF_CRC_DUE 0x100u
#define XF_RX_RESTART 0x200u
#define XF_RX_NIBBLE 0x400u
#define XF_RX_REUSE 0x800u
#define XF_RX_CRC_PHASE 0x1000u
#define XF_RX_ESCAPE 0x2000u
#define XF_DOT_NAMES 0x4000u /* receive option: store received names that begin with "." */
#define XF_SEARCH_STARTED 0x8000u
#define XF_RX_SUBPACKET 0x10000u
#define XF_HEADER_REPLY 0x20000u
#define XF_ZM_SENDER 0x20000u
#define XF_PEER_NO_OVERLAP 0x80000u
#define XF_NAME_CUT 0x40000u /* the received name does not fit file_name: a stand-in holds its place */
#define XF_CRC32_AGREED 0x100000u
#define XF_RESUME 0x200000u
#define XF_OVERWRITE 0x400000u
#define XF_UNIQUE_NAME 0x800000u
#define XF_FILE_DONE 0x80000000u
/* The receive options: the only bits that survive the start of a transfer. */
#define XF_OPTIONS (XF_RESUME | XF_OVERWRITE | XF_UNIQUE_NAME | XF_DOT_NAMES)

/* What became of a file, in `file_outcome`. The engines set it when a file
 * ends or is turned away, and end that step there, so the progress callback
 * sees it together with the name of the file it belongs to; it returns to
 * XF_OUTCOME_NONE when the next file is announced (receiving) or selected
 * (sending). A file that came short, or that a ZMODEM receiver refused,
 * does not stop the batch: it goes on, and ends with status XFER_FILE_ERROR
 * once the other files have been transferred. The block protocols cannot
 * pass a file over, so a refused file ends their batch there, with the same
 * status. */
#define XF_OUTCOME_NONE 0    /* the file has not ended (yet) */
#define XF_OUTCOME_DONE 1    /* received whole, or delivered whole */
#define XF_OUTCOME_SKIPPED 2 /* passed over on purpose: by the receive options (a file of that
                                name exists, a resume found it complete), or, sending, the
                                receiver skipped it */
#define XF_OUTCOME_REFUSED 3 /* not stored: the name is not allowed, no free name is left, the
                                file cannot be created; sending: the receiver turned it down */
#define XF_OUTCOME_SHORT 4   /* ended before its announced length (the file shrank while it was
                                sent, or the sender stopped early) */

/* Longest received name kept whole in `received_name`. */
#define XFER_NAME_MAX 255

/* Times to the second. A DOS time word counts seconds in twos; where it is
 * held in 32 bits (found_time, file_time, the time of dos_getfiledatetime,
 * dos_setfdate and dos_setfiledatetime) the low 16 bits are the word and the
 * high 16 bits may hold the exact second when it is odd (1-59): 03:04:05 is
 * the word of 03:04:04 with 5 above it. A high half counts only when it is an
 * odd second of its word's two-second unit; 0, or any other value, leaves the
 * word meaning what it says. The search fills found_time so, and the senders
 * announce that second; a receiver puts the announced odd second above
 * file_time's word (clearing a high half that would read as one when the
 * second is even, and leaving others alone), and zelkxfer_gclose dates the
 * file to it. A copied found_time therefore dates a file to the second, and
 * values that hold the word alone work as they always have. The date words
 * are unchanged; the 16-bit words of dos_getfdate hold no odd second. */

/* DOS attribute bits. */
#define DOS_ATTR_READONLY 0x01u
#define DOS_ATTR_HIDDEN 0x02u
#define DOS_ATTR_SYSTEM 0x04u
#define DOS_ATTR_DIRECTORY 0x10u
#define DOS_ATTR_ARCHIVE 0x20u

/* The state of one wildcard search of dos_getfirstfile / dos_getnextfile.
 * 548 bytes in every build: the search handle is a 32-bit id. */
typedef struct SearchRecord {
    int32_t find_handle;     /*   0: the search's handle; -1 after a failed first search */
    uint32_t attribute_mask; /*   4: attribute bits given, AND 0x37 */
    int32_t started;         /*   8: 0 until the search has been opened, then 1 */
    uint8_t attributes;      /*  12: low byte of the attribute argument */
    uint8_t reserved0[3];
    uint32_t found_time;       /*  16: DOS time of the entry's last write; high half: its odd second */
    uint32_t found_date;       /*  20: DOS date of the same instant */
    uint32_t found_size;       /*  24: size of the entry (low 32 bits) */
    char found_name[260];      /*  28: name of the entry, without directory */
    int32_t directory_length;  /* 288: length of the pattern's directory part */
    char search_path[256];     /* 292: the pattern; after each entry, the entry's path */
} SearchRecord;

/* The record of one transfer. Offsets in the comments hold with 32-bit
 * pointers; fields marked R may be read by the application while the
 * transfer runs. */
typedef struct XferControlBlock {
    char file_name[64];     /*    0 R path, pattern, or receiving directory */
    int32_t port;           /*   64 R */
    int32_t state;          /*   68 R engine state; below 40: receiving */
    uint8_t *buffer;        /*   72   data buffer, see below */
    int32_t buffer_size;    /*   76   bytes it holds */
    int32_t retry_limit;    /*   80 */
    int32_t rx_timeout;     /*   84   ticks */
    int32_t tx_timeout;     /*   88   ticks */
    int32_t block_number;   /*   92 R */
    int32_t block_size;     /*   96 R */
    int32_t byte_count;     /*  100 R */
    int32_t start_offset;   /*  104 R */
    int32_t status;         /*  108 R */
    int32_t link_error;     /*  112 R */
    int32_t total_errors;   /*  116 R */
    int32_t error_count;    /*  120 R */
    int32_t file_handle;    /*  124   -1 when no file is open */
    int32_t exit_status;    /*  128 */
    int32_t error_level;    /*  132 */
    int32_t substate;       /*  136 */
    int32_t block_len;      /*  140 */
    int32_t retry_count;    /*  144 R */
    int32_t crc_requests;   /*  148 R */
    int32_t stream_requests; /* 152 R */
    int32_t recovery_count; /*  156 R */
    uint32_t flags;         /*  160 R XF_ bits */
    TimerSlot timers[3];    /*  164   0 receive, 1 transmit, 2 elapsed time of the file */
    int32_t elapsed_ticks;  /*  200 R */
    uint8_t rx_block_number;     /* 204 */
    uint8_t rx_block_complement; /* 205 */
    uint8_t checksum;            /* 206 */
    uint8_t rx_checksum;         /* 207 */
    uint16_t crc16;              /* 208 */
    uint8_t file_outcome;        /* 210 R XF_OUTCOME_ of the last file that ended */
    uint8_t reserved0[1];        /* 211 */
    int32_t send_window;         /* 212   ZMODEM sender: largest window in bytes, see below */
    uint32_t zfile_conv;      /*  216 R ZF0 of the last ZFILE header */
    uint32_t zfile_manage;    /*  220 R ZF1 */
    uint32_t zfile_transport; /*  224 R ZF2 */
    uint8_t frame_end;        /*  228 */
    uint8_t pending_end;      /*  229 */
    uint8_t reserved1[2];     /*  230 */
    uint32_t tx_crc;          /*  232 */
    int32_t payload_len;      /*  236 */
    int32_t payload_pos;      /*  240 */
    uint8_t *payload;         /*  244 */
    uint8_t escape_bytes[2];  /*  248 */
    uint8_t reserved2[2];     /*  250 */
    int32_t escape_avail;     /*  252 */
    int32_t escape_pos;       /*  256 */
    uint8_t tx_header[20];    /*  260 */
    int32_t prefix_len;       /*  280 */
    int32_t prefix_pos;       /*  284 */
    const uint8_t *prefix;    /*  288 */
    int32_t suffix_len;       /*  292 */
    int32_t suffix_pos;       /*  296 */
    const uint8_t *suffix;    /*  300 */
    int32_t encoded_len;      /*  304 */
    int32_t encoded_pos;      /*  308 */
    uint8_t encoded[8];       /*  312 */
    char *received_name;      /*  320 R see below */
    uint8_t reserved3[12 - sizeof(char *)];
    uint32_t rx_crc;          /*  332 */
    int32_t rx_frame_end;     /*  336 */
    int32_t last_header_type; /*  340 */
    int32_t rx_state;         /*  344 */
    int32_t rx_resume_state;  /*  348 */
    int32_t cancel_count;     /*  352 */
    int32_t rx_format;        /*  356 */
    int32_t rx_limit;         /*  360 */
    uint8_t *rx_dest;         /*  364 */
    int32_t rx_len;           /*  368 */
    uint8_t rx_header[20];    /*  372 */
    int32_t crc_bytes_left;   /*  392 */
    uint32_t tx_limit;        /*  396 */
    uint32_t tx_count;        /*  400 */
    uint8_t tx_buf[50];       /*  404 */
    uint8_t reserved4[2];     /*  454 */
    uint32_t rx_count;        /*  456 */
    uint32_t rx_index;        /*  460 */
    uint8_t rx_buf[50];       /*  464 */
    uint8_t reserved5[2];     /*  514 */
    uint32_t file_time;       /*  516 R DOS time of the file being received; high half: its odd second */
    uint32_t file_date;       /*  520 R DOS date */
    int32_t file_length;      /*  524 R announced length, 0 when none */
    char *search_name;        /*  528   always this block's file_name */
    SearchRecord search;      /*  532 R (found_size) */
    LinkStatus link_status;   /* 1080 */
} XferControlBlock;           /* 1272 */

/* buffer: TransferFiles operation 0 allocates 1024 bytes for sending and
 * 8192 for receiving (any direction but XFER_SEND), and puts the size in
 * buffer_size; operation 2 releases them. Senders put at most 1024 bytes in
 * a block or subpacket, and XMODEM and YMODEM blocks hold 1024 at most. The
 * ZMODEM receiver takes data subpackets of up to buffer_size bytes, 8192 at
 * most (the senders of terminal programs send 8 KiB whatever the receiver
 * announces), and asks again for the data of a longer one. The ZMODEM
 * engines, starting a transfer, lower a larger buffer_size to what they use
 * and take 0 or less as 1024. A block set up by other means needs a buffer
 * of at least 1024 bytes. */

/* received_name: TransferFiles operation 0 allocates XFER_NAME_MAX + 1 bytes
 * for it (operation 2 releases them; a block set up by other means may hold
 * null). A receiver puts there the last component of the name the sender
 * announced, spaces and all, whole, up to XFER_NAME_MAX bytes (empty when the
 * announced name is longer, or when it fills its header block without the
 * ending NUL: the sender cut it). file_name holds 63 characters of path: when
 * the directory and the name do not fit, XF_NAME_CUT is set and the file is
 * stored under a stand-in: the name's beginning, "~", the first digit 1-9 that
 * gives a name no existing entry has, and its extension (from its last "."
 * when that is not its first character, at most 16 characters with the dot and
 * without "~"), as in "a-very-long-na~1.txt". A cut name is never resumed or
 * overwritten onto another file, and when all nine stand-ins are taken (or the
 * directory leaves fewer than 3 characters) the file is refused. Received
 * names that begin with "." are refused unless XF_DOT_NAMES is set; "." and
 * ".." always are. An application may rename the stored file to received_name
 * once its outcome is XF_OUTCOME_DONE, as the rurida command does. */

/* send_window: a ZMODEM sender with send_window above 0 keeps at most that
 * many bytes sent beyond the position of the receiver's last ZACK, and asks
 * for a ZACK by ending a subpacket with ZCRCQ every so often (a quarter of
 * the window or less). Below that limit the window follows the rate at which
 * the receiver confirms data: about two seconds of it (less when rx_timeout
 * is under eight seconds), never under 8 KiB, until the file sees an error;
 * from then on two subpackets and, at that rate, twice the lag its ZACKs
 * show beyond the bytes ahead of them (none until a ZACK has shown it) and
 * half a tick, so that a ZRPOS finds
 * little of the stream still queued where no purge reaches. A link that
 * buffers a lot before a slow part (ssh, TCP through a slow path) then holds
 * a few seconds of data instead of the whole file, the answer to ZEOF comes
 * in time, a ZRPOS takes effect soon, and ZACKs keep the sender from giving
 * up while the receiver takes data. 0 (or less) streams without a window.
 * TransferFiles operation 0 sets it from SetXferParameters index 8 for a
 * send (default 0) and to 0 for a receive; the other engines do not look at
 * it. While such a
 * sender runs, block_len holds the position of the receiver's last ZACK.
 * Windowed or not, after a ZRPOS in the data a ZMODEM sender sends shorter
 * subpackets for a while: a quarter of buffer_size, an eighth after another
 * ZRPOS within 2 KiB of data (128 bytes at least), doubling again after
 * tens of KiB without one (4 KiB from an eighth).
 * It keeps its own bookkeeping in fields of the block engines: file_length,
 * crc16, checksum, rx_block_number, rx_block_complement and rx_checksum.
 * The ZMODEM receiver keeps in crc16 how long it waits for the sender's "OO"
 * after its own ZFIN, in units of 100 microseconds: twice the longest
 * round trip it measured (from a header of its own to the sender's answer)
 * and 2 ms, at most a second; 0, before any, waits the second. In block_len
 * it keeps when its last header's final byte was queued (dl_clock_us), and
 * after its ZFIN when the wait began. */

typedef int32_t (RURIDA32_CALL *ProgressCallback)(int32_t name_changed, const char *display_name,
                                                  int32_t byte_count, int32_t block_number,
                                                  int32_t error_count, int32_t rate);
typedef int32_t (RURIDA32_CALL *ProgressCallbackEx)(int32_t name_changed, const char *display_name,
                                                    int32_t byte_count, int32_t block_number,
                                                    int32_t error_count, int32_t rate,
                                                    XferControlBlock *block);

/* Transfer entry points. */
RURIDA32_API int32_t RURIDA32_CALL zelkxfer_getfiles(int32_t protocol, XferControlBlock *block) RURIDA32_NOEXCEPT; /* 2 */
RURIDA32_API int32_t RURIDA32_CALL zelkxfer_sendfiles(int32_t protocol, XferControlBlock *block) RURIDA32_NOEXCEPT; /* 3 */
RURIDA32_API int32_t RURIDA32_CALL zelkxfer_files(int32_t port, int32_t direction, int32_t protocol,
                                                  const char *name, ProgressCallback callback) RURIDA32_NOEXCEPT; /* 4 */
RURIDA32_API int32_t RURIDA32_CALL zelkxfer_sfiles(int32_t port, int32_t direction, int32_t protocol,
                                                   const char *name, ProgressCallbackEx callback) RURIDA32_NOEXCEPT; /* 5 */
RURIDA32_API int32_t RURIDA32_CALL TransferFiles(int32_t operation, int32_t port, uint32_t direction,
                                                 int32_t protocol, const char *name,
                                                 XferControlBlock *block) RURIDA32_NOEXCEPT; /* 6 */
/* SetXferParameters: the process-wide defaults TransferFiles operation 0
 * copies into a block. 0-3 receiving, 4-7 sending: flags, retry_limit,
 * rx_timeout, tx_timeout; 8: send_window. -1 for any other index. */
RURIDA32_API int32_t RURIDA32_CALL SetXferParameters(uint32_t index, int32_t value) RURIDA32_NOEXCEPT; /* 7 */
RURIDA32_API int32_t RURIDA32_CALL zelkxfer_gclose(XferControlBlock *block) RURIDA32_NOEXCEPT; /* 8 */

/* Statistics window. */
RURIDA32_API int32_t RURIDA32_CALL FileTransferDialog(int32_t port, int32_t enable) RURIDA32_NOEXCEPT; /* 9 */
RURIDA32_API int32_t RURIDA32_CALL ZelkXferCreateDialog(XferControlBlock *block) RURIDA32_NOEXCEPT; /* 10 */
RURIDA32_API int32_t RURIDA32_CALL ZelkXferDestroyDialog(XferControlBlock *block) RURIDA32_NOEXCEPT; /* 11 */
RURIDA32_API int32_t RURIDA32_CALL ZelkXferUpdateDialog(XferControlBlock *block) RURIDA32_NOEXCEPT; /* 12 */

/* DOS-style file calls. Handles are host file descriptors (on Windows the
 * file's HANDLE); -1 is no file. Dates and times are DOS words that stand for
 * UTC; 32-bit times carry an odd second in their high half (see "Times to the
 * second" above). On Windows every read and write is one ReadFile or
 * WriteFile; on POSIX a handle on a regular file keeps a buffer of 16 KiB: it
 * reads ahead, and
 * it writes behind while the handle may write. Written bytes reach the file
 * when the buffer fills, before any other call on the handle uses the file,
 * and at dos_close; a write the file refuses then fails that call, every
 * later dos_write on the handle and the dos_close, which returns -1. While
 * the handle is open, other readers may see its last bytes up to 16 KiB
 * late. */
RURIDA32_API int32_t RURIDA32_CALL dos_close(int32_t handle) RURIDA32_NOEXCEPT; /* 13 */
RURIDA32_API int32_t RURIDA32_CALL dos_commit(int32_t handle) RURIDA32_NOEXCEPT; /* 14 */
RURIDA32_API int32_t RURIDA32_CALL dos_create(const char *path, int32_t kind) RURIDA32_NOEXCEPT; /* 15 */
RURIDA32_API int32_t RURIDA32_CALL dos_createdir(const char *path) RURIDA32_NOEXCEPT; /* 16 */
RURIDA32_API int32_t RURIDA32_CALL dos_delete(const char *path) RURIDA32_NOEXCEPT; /* 17 */
RURIDA32_API int32_t RURIDA32_CALL dos_deletedir(const char *path) RURIDA32_NOEXCEPT; /* 18 */
RURIDA32_API void RURIDA32_CALL dos_getdate(int32_t *year, int32_t *month, int32_t *day,
                                            int32_t *weekday) RURIDA32_NOEXCEPT; /* 19 */
RURIDA32_API int32_t RURIDA32_CALL dos_getdir(char *buffer) RURIDA32_NOEXCEPT; /* 20 */
RURIDA32_API int32_t RURIDA32_CALL dos_getfdate(int32_t handle, uint16_t *date, uint16_t *time) RURIDA32_NOEXCEPT; /* 21 */
RURIDA32_API int32_t RURIDA32_CALL dos_getfileattribute(const char *path, uint32_t *attributes) RURIDA32_NOEXCEPT; /* 22 */
RURIDA32_API int32_t RURIDA32_CALL dos_getfiledatetime(const char *path, uint32_t *date,
                                                       uint32_t *time) RURIDA32_NOEXCEPT; /* 23 */
RURIDA32_API int32_t RURIDA32_CALL dos_getfirstfile(SearchRecord *record, uint32_t attributes,
                                                    const char *pattern) RURIDA32_NOEXCEPT; /* 24 */
RURIDA32_API int32_t RURIDA32_CALL dos_getnextfile(SearchRecord *record) RURIDA32_NOEXCEPT; /* 25 */
RURIDA32_API void RURIDA32_CALL dos_gettime(int32_t *hour, int32_t *minute, int32_t *second,
                                            int32_t *hundredths) RURIDA32_NOEXCEPT; /* 26 */
RURIDA32_API int32_t RURIDA32_CALL dos_open(const char *path, uint32_t mode) RURIDA32_NOEXCEPT; /* 27 */
RURIDA32_API int32_t RURIDA32_CALL dos_read(int32_t handle, void *buffer, uint32_t count) RURIDA32_NOEXCEPT; /* 28 */
RURIDA32_API int32_t RURIDA32_CALL dos_rename(const char *existing_path, const char *new_path) RURIDA32_NOEXCEPT; /* 29 */
RURIDA32_API int32_t RURIDA32_CALL dos_seek(int32_t handle, int32_t origin, int32_t offset) RURIDA32_NOEXCEPT; /* 30 */
RURIDA32_API int32_t RURIDA32_CALL dos_setfdate(int32_t handle, uint32_t date, uint32_t time) RURIDA32_NOEXCEPT; /* 31 */
RURIDA32_API int32_t RURIDA32_CALL dos_setfileattribute(const char *path, uint32_t attributes) RURIDA32_NOEXCEPT; /* 32 */
RURIDA32_API int32_t RURIDA32_CALL dos_setfiledatetime(const char *path, uint32_t date,
                                                       uint32_t time) RURIDA32_NOEXCEPT; /* 33 */
RURIDA32_API int32_t RURIDA32_CALL dos_write(int32_t handle, const void *buffer, uint32_t count) RURIDA32_NOEXCEPT; /* 34 */

#ifdef __cplusplus
}
#endif

#endif /* RURIDA32_H */
