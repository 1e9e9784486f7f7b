/* The floor of a run that fills buffers: the least a process can do to write the same
 * bytes into buffers of the same sizes. bench/measure.py times it against /bin/true and
 * against mmtest (the tones of a wave run, the recordings of an interactive capture run).
 *
 *     floor_bytes FILE     FILE: the buffer sizes in bytes, one per line, in run order
 *
 * Each buffer is taken from the C heap, written whole by copying from one block filled
 * once (as the tone and the recordings are copies of kept samples) and given back. The
 * heap keeps blocks under 1 MiB and its top up to 2 MiB, as mmtest's process heap does, so
 * that a buffer reuses the pages the last one faulted in. Prints nothing; exit 0, or 1 with
 * a line on standard error when the file cannot be read or memory cannot be had. */
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: floor_bytes FILE\n");
        return 1;
    }
    FILE* in = fopen(argv[1], "r");
    if (in == NULL) {
        perror(argv[1]);
        return 1;
    }
    size_t count = 0, room = 256, largest = 0;
    unsigned long* sizes = malloc(room * sizeof *sizes);
    unsigned long size;
    while (sizes != NULL && fscanf(in, "%lu", &size) == 1) {
        if (count == room) {
            room *= 2;
            unsigned long* grown = realloc(sizes, room * sizeof *sizes);
            if (grown == NULL) {
                free(sizes);
                sizes = NULL;
                break;
            }
            sizes = grown;
        }
        sizes[count++] = size;
        if (size > largest) largest = size;
    }
    fclose(in);
    if (sizes == NULL) {
        fprintf(stderr, "floor_bytes: no memory for the list\n");
        return 1;
    }

    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 2 << 20);
    unsigned char* source = malloc(largest ? largest : 1);
    if (source == NULL) {
        fprintf(stderr, "floor_bytes: no memory for %lu bytes\n", largest);
        return 1;
    }
    for (size_t i = 0; i < largest; ++i) source[i] = (unsigned char)(i * 7);

    for (size_t i = 0; i < count; ++i) {
        unsigned char* buffer = malloc(sizes[i] ? sizes[i] : 1);
        if (buffer == NULL) {
            fprintf(stderr, "floor_bytes: no memory for %lu bytes\n", sizes[i]);
            return 1;
        }
        memcpy(buffer, source, sizes[i]);
        /* The buffer escapes here, so the copy cannot be left out. */
        __asm__ __volatile__("" : : "r"(buffer) : "memory");
        free(buffer);
    }
    free(source);
    free(sizes);
    return 0;
}
