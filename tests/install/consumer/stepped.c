/* A program built against an installed RURIDA32 with pkg-config: sends one
 * file with ZMODEM over an in-memory null-modem cable to a receiver in the
 * same process, both control blocks stepped in turn on the manual clock, and
 * compares what arrived with what was sent.
 *
 *   stepped FILE DIRECTORY/   (short relative names: file_name holds 63) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <rurida32.h>
#include <zedive32.h>

static long read_whole(const char *path, char **data) {
    FILE *f = fopen(path, "rb");
    long size = -1;
    *data = NULL;
    if (f == NULL) return -1;
    if (fseek(f, 0, SEEK_END) == 0 && (size = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
        *data = malloc((size_t)size + 1);
        if (*data == NULL || fread(*data, 1, (size_t)size, f) != (size_t)size) size = -1;
    }
    fclose(f);
    return size;
}

int main(int argc, char **argv) {
    XferControlBlock tx, rx, tx_before, rx_before;
    char received[512];
    char *sent_data, *received_data;
    long sent_size, received_size;
    const char *base;
    int rounds = 0;
    if (argc != 3) {
        fprintf(stderr, "usage: stepped FILE DIRECTORY/\n");
        return 64;
    }
    dl_clock_manual(1);
    if (dl_open_null_modem(1, 2, NULL) != DL_OK) {
        fprintf(stderr, "stepped: no cable\n");
        return 1;
    }
    if (TransferFiles(XFER_OP_INIT, 1, XFER_SEND, XFER_PROTO_ZMODEM, argv[1], &tx) != 0 ||
        TransferFiles(XFER_OP_INIT, 2, XFER_RECEIVE, XFER_PROTO_ZMODEM, argv[2], &rx) != 0) {
        fprintf(stderr, "stepped: TransferFiles could not start\n");
        return 1;
    }
    while ((tx.status == XFER_RUNNING || rx.status == XFER_RUNNING) && rounds < 1000000) {
        tx_before = tx;
        rx_before = rx;
        if (tx.status == XFER_RUNNING) zelkxfer_sendfiles(XFER_PROTO_ZMODEM, &tx);
        if (rx.status == XFER_RUNNING) zelkxfer_getfiles(XFER_PROTO_ZMODEM, &rx);
        /* A round in which neither side moved waits for time to pass. */
        if (memcmp(&tx, &tx_before, sizeof tx) == 0 && memcmp(&rx, &rx_before, sizeof rx) == 0) {
            dl_clock_advance(1);
        }
        ++rounds;
    }
    printf("sender status %d, receiver status %d after %d rounds\n", (int)tx.status, (int)rx.status,
           rounds);
    if (tx.status != XFER_COMPLETE || rx.status != XFER_COMPLETE) return 1;
    TransferFiles(XFER_OP_CLOSE, 1, XFER_SEND, XFER_PROTO_ZMODEM, "", &tx);
    TransferFiles(XFER_OP_CLOSE, 2, XFER_RECEIVE, XFER_PROTO_ZMODEM, "", &rx);
    dl_close(1);
    dl_close(2);

    base = strrchr(argv[1], '/');
    base = base == NULL ? argv[1] : base + 1;
    snprintf(received, sizeof received, "%s%s", argv[2], base);
    sent_size = read_whole(argv[1], &sent_data);
    received_size = read_whole(received, &received_data);
    if (sent_size < 0 || received_size != sent_size ||
        memcmp(sent_data, received_data, (size_t)sent_size) != 0) {
        fprintf(stderr, "stepped: %s (%ld bytes) differs from %s (%ld bytes)\n", received,
                received_size, argv[1], sent_size);
        return 1;
    }
    printf("%s: %ld bytes received intact\n", received, received_size);
    free(sent_data);
    free(received_data);
    return 0;
}
