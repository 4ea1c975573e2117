/*
 * Sends raw UYVY video read from standard input as a vyn source.
 *
 *   ffmpeg -re -i input.mp4 -f rawvideo -pix_fmt uyvy422 - | ./send_uyvy "My camera" 1920x1080 30000/1001
 *
 * Every frame on standard input is width x height x 2 bytes (UYVY 4:2:2,
 * 8 bits). The sender waits up to ten seconds for a first receiver, then
 * sends each frame as it comes; it ends at the end of its input. It sends
 * video only: no audio.
 *
 *   cc send_uyvy.c $(pkg-config --cflags --libs vyn) -o send_uyvy
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vyn.h>

static int usage(void) {
    fprintf(stderr, "usage: send_uyvy NAME WIDTHxHEIGHT [RATE_N/RATE_D] [JSON settings]\n"
                    "Raw UYVY frames on standard input, e.g. from ffmpeg -f rawvideo -pix_fmt uyvy422 -\n");
    return 2;
}

/* Reads exactly n bytes; 0 at the end of the input. */
static int read_frame(unsigned char* into, size_t n) {
    size_t got = 0;
    while (got < n) {
        size_t r = fread(into + got, 1, n - got, stdin);
        if (r == 0) return 0;
        got += r;
    }
    return 1;
}

int main(int argc, char** argv) {
    int width = 0, height = 0, rate_n = 30000, rate_d = 1001;
    if (argc < 3 || sscanf(argv[2], "%dx%d", &width, &height) != 2 || width < 2 || height < 2 ||
        (width & 1) != 0 || width > 16384 || height > 16384)
        return usage();
    if (argc >= 4 && (sscanf(argv[3], "%d/%d", &rate_n, &rate_d) != 2 || rate_n <= 0 || rate_d <= 0))
        return usage();
    const char* json = argc >= 5 ? argv[4] : NULL;

    VYNlib_send_create_t create;
    memset(&create, 0, sizeof create);
    create.name = argv[1];
    /* Frames from a pipe come as fast as they are made: the sender holds
     * each until it is due. A capture device with a clock of its own would
     * turn this off. */
    create.pace_video = true;
    create.pace_audio = true;
    VYNlib_send_instance_t sender = VYNlib_send_create_v2(&create, json);
    if (sender == NULL) {
        fprintf(stderr, "send_uyvy: no sender could be made (is the name taken?)\n");
        return 1;
    }
    const VYNlib_source_t* source = VYNlib_send_get_source_name(sender);
    printf("sending as \"%s\"\n", source->name);
    fflush(stdout);
    if (VYNlib_send_get_no_connections(sender, 10000) == 0)
        fprintf(stderr, "send_uyvy: no receiver yet, sending anyway\n");

    const size_t frame_bytes = (size_t)width * 2 * (size_t)height;
    unsigned char* picture = malloc(frame_bytes);
    if (picture == NULL) {
        VYNlib_send_destroy(sender);
        return 1;
    }
    long frames = 0;
    while (read_frame(picture, frame_bytes)) {
        VYNlib_video_frame_v2_t frame;
        memset(&frame, 0, sizeof frame);
        frame.width = width;
        frame.height = height;
        frame.fourcc = VYNlib_fourcc_UYVY;
        frame.rate_numerator = rate_n;
        frame.rate_denominator = rate_d;
        frame.field_format = VYNlib_field_format_progressive;
        frame.timecode = INT64_MAX; /* the sender makes one */
        frame.timestamp = 0;        /* now */
        frame.data = picture;
        frame.stride = width * 2;
        /* Returns when the frame is taken: the buffer is free to refill. */
        VYNlib_send_send_video_v2(sender, &frame);
        ++frames;
    }
    printf("sent %ld frames\n", frames);
    free(picture);
    VYNlib_send_destroy(sender);
    return 0;
}
