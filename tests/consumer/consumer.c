/* A C program that uses the installed library: compresses report.txt of the fixture directory
 * given as argument, compares the result with the golden file, checks the message of a
 * damaged input, and decompresses the golden file again through a coder stepped over buffers of
 * one byte. */
#include <narvo/narvo_c.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char* readFile(const char* dir, const char* name, size_t* size) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    FILE* file = fopen(path, "rb");
    if (file == NULL) return NULL;
    unsigned char* data = malloc(1 << 20);
    *size = data != NULL ? fread(data, 1, 1 << 20, file) : 0;
    fclose(file);
    return data;
}

static int fail(const char* what) {
    fprintf(stderr, "consumer_c: %s\n", what);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage: consumer_c FIXTURE_DIRECTORY");
    size_t textSize = 0, goldenSize = 0, outSize = 0;
    unsigned char* text = readFile(argv[1], "report.txt", &textSize);
    unsigned char* golden = readFile(argv[1], "report.txt.spk", &goldenSize);
    if (text == NULL || golden == NULL) return fail("fixtures missing");
    narvo_options options;
    narvo_options_init(&options);
    unsigned char* out = NULL;
    if (narvo_compress(text, textSize, &options, &out, &outSize) != 0)
        return fail(narvo_last_error());
    if (outSize != goldenSize || memcmp(out, golden, outSize) != 0)
        return fail("compression differs");
    narvo_free(out);
    static const unsigned char damaged[] = {5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xF0, 0};
    if (narvo_decompress(damaged, sizeof damaged, NULL, &out, &outSize) != -1 || out != NULL)
        return fail("damage not detected");
    if (strcmp(narvo_last_error(), "Invalid Code In Compressed Data") != 0)
        return fail(narvo_last_error());
    {
        /* The same bytes as the buffer call, stepped over buffers of one byte. */
        unsigned char* whole = NULL;
        size_t wholeSize = 0, produced = 0;
        narvo_in_buffer in = {NULL, 0, 0};
        narvo_coder* coder = narvo_coder_create(&options, NARVO_DIRECTION_DECOMPRESS);
        int status;
        if (narvo_decompress(golden, goldenSize, &options, &whole, &wholeSize) != 0)
            return fail(narvo_last_error());
        if (coder == NULL) return fail(narvo_last_error());
        in.src = golden;
        do {
            unsigned char byte;
            narvo_out_buffer room = {NULL, 1, 0};
            room.dst = &byte;
            if (in.pos == in.size && in.size < goldenSize) ++in.size;
            status = narvo_coder_step(coder, &in, &room, in.size == goldenSize);
            if (status < 0) return fail(narvo_last_error());
            if (room.pos == 1) {
                if (produced >= wholeSize || byte != whole[produced])
                    return fail("stepped decompression differs");
                ++produced;
            }
        } while (status != NARVO_DONE);
        if (produced != wholeSize) return fail("stepped decompression too short");
        narvo_coder_free(coder);
        narvo_free(whole);
    }
    free(text);
    free(golden);
    printf("consumer_c: works\n");
    return 0;
}
