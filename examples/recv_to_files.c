/*
 * Finds a vyn source by name and writes what it sends to two files: the
 * video as raw UYVY, the audio as a 16-bit WAV file.
 *
 *   ./recv_to_files "My camera" out.uyvy out.wav
 *   ffmpeg -f rawvideo -pix_fmt uyvy422 -s 1920x1080 -r 30000/1001 -i out.uyvy -i out.wav out.mp4
 *
 * NAME is a source's full name, "MACHINE (name)", or the name alone. It
 * stops after FRAMES video frames (default 300), or ten seconds after the
 * last frame. It prints the video's size and rate for the ffmpeg line.
 * JSON, when given, is the finder's and the receiver's JSON configuration
 * text, e.g. '{"vyn.tcp.recv.enable":false}'.
 *
 * The receiver asks for UYVY, and for UYVA from a source with alpha, whose
 * first plane is the UYVY picture; a frame in any other layout (a 10-bit
 * source arrives as P216), or of another size than the first, is skipped
 * and said once.
 *
 *   cc recv_to_files.c $(pkg-config --cflags --libs vyn) -o recv_to_files
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vyn.h>

/* The full name, or the part in parentheses, equals the name asked for. */
static int names_match(const char* full, const char* wanted) {
    const char* open = strchr(full, '(');
    if (strcmp(full, wanted) == 0) return 1;
    return open != NULL && strncmp(open + 1, wanted, strlen(wanted)) == 0 && strcmp(open + 1 + strlen(wanted), ")") == 0;
}

/* The FourCC as text, for messages. */
static const char* fourcc_text(uint32_t code, char text[5]) {
    for (int i = 0; i < 4; ++i) {
        const char c = (char)((code >> (8 * i)) & 0xFF);
        text[i] = c >= 32 && c < 127 ? c : '?';
    }
    text[4] = 0;
    return text;
}

static void put_le(FILE* f, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) fputc((int)((v >> (8 * i)) & 0xFF), f);
}

/* A 44-byte PCM header; called again at the end with the real sizes. */
static void wav_header(FILE* f, int rate, int channels, uint32_t data_bytes) {
    fseek(f, 0, SEEK_SET);
    fwrite("RIFF", 1, 4, f), put_le(f, 36 + data_bytes, 4), fwrite("WAVEfmt ", 1, 8, f);
    put_le(f, 16, 4), put_le(f, 1, 2), put_le(f, (uint32_t)channels, 2), put_le(f, (uint32_t)rate, 4);
    put_le(f, (uint32_t)(rate * channels * 2), 4), put_le(f, (uint32_t)(channels * 2), 2), put_le(f, 16, 2);
    fwrite("data", 1, 4, f), put_le(f, data_bytes, 4);
}

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        fprintf(stderr, "usage: recv_to_files NAME VIDEO.uyvy AUDIO.wav [FRAMES [JSON]]\n");
        return 2;
    }
    const long wanted_frames = argc >= 5 ? atol(argv[4]) : 300;
    const char* json = argc >= 6 ? argv[5] : NULL;
    FILE* video_out = fopen(argv[2], "wb");
    FILE* audio_out = fopen(argv[3], "wb");
    if (video_out == NULL || audio_out == NULL) {
        fprintf(stderr, "recv_to_files: cannot write the output files\n");
        return 1;
    }

    /* Look for the source for up to thirty seconds. */
    VYNlib_find_instance_t finder = VYNlib_find_create_v3(NULL, json);
    VYNlib_recv_instance_t receiver = NULL;
    for (int tries = 0; tries < 30 && receiver == NULL; ++tries) {
        VYNlib_find_wait_for_sources(finder, 1000);
        uint32_t count = 0;
        const VYNlib_source_t* sources = VYNlib_find_get_current_sources(finder, &count);
        for (uint32_t i = 0; i < count && receiver == NULL; ++i) {
            if (!names_match(sources[i].name, argv[1])) continue;
            printf("receiving \"%s\"\n", sources[i].name);
            VYNlib_recv_create_v3_t create;
            memset(&create, 0, sizeof create);
            create.source = sources[i]; /* copied by the create call */
            /* UYVY, or UYVA with alpha; never BGRA, never compressed. */
            create.output_format = VYNlib_recv_output_native;
            create.bandwidth = VYNlib_recv_bandwidth_highest;
            create.allow_fields = false;
            receiver = VYNlib_recv_create_v4(&create, json);
        }
    }
    VYNlib_find_destroy(finder);
    if (receiver == NULL) {
        fprintf(stderr, "recv_to_files: no source named \"%s\" was found\n", argv[1]);
        return 1;
    }

    long frames = 0, skipped = 0;
    int width = 0, height = 0, rate = 48000, channels = 2;
    time_t last_written = time(NULL);
    uint32_t audio_bytes = 0;
    wav_header(audio_out, rate, channels, 0);
    while (frames < wanted_frames && time(NULL) - last_written < 10) {
        VYNlib_video_frame_v2_t video;
        VYNlib_audio_frame_v3_t audio;
        switch (VYNlib_recv_capture_v3(receiver, &video, &audio, NULL, 1000)) {
        case VYNlib_frame_kind_video: {
            const int uyvy = video.fourcc == VYNlib_fourcc_UYVY || video.fourcc == VYNlib_fourcc_UYVA;
            if (frames == 0 && uyvy) {
                width = video.width, height = video.height;
                printf("video %dx%d at %d/%d\n", width, height, video.rate_numerator, video.rate_denominator);
            }
            if (uyvy && video.width == width && video.height == height && video.stride >= 2 * width) {
                for (int y = 0; y < height; ++y) fwrite(video.data + (size_t)y * video.stride, 2, (size_t)width, video_out);
                ++frames;
                last_written = time(NULL);
            } else if (skipped++ == 0) {
                char text[5];
                fprintf(stderr, "recv_to_files: skipping %s frames of %dx%d: the file takes UYVY",
                        fourcc_text((uint32_t)video.fourcc, text), video.width, video.height);
                if (frames > 0) fprintf(stderr, " of %dx%d", width, height);
                fprintf(stderr, " only\n");
            }
            VYNlib_recv_free_video_v2(receiver, &video);
            break;
        }
        case VYNlib_frame_kind_audio: {
            VYNlib_audio_frame_interleaved_16s_t pcm;
            memset(&pcm, 0, sizeof pcm);
            pcm.reference_db = 0;
            pcm.data = malloc((size_t)audio.sample_count * (size_t)audio.channel_count * 2);
            if (audio_bytes == 0) rate = audio.sample_rate, channels = audio.channel_count;
            if (pcm.data != NULL && audio.channel_count == channels &&
                VYNlib_util_audio_to_interleaved_16s_v3(&audio, &pcm))
                audio_bytes += (uint32_t)fwrite(pcm.data, 2, (size_t)pcm.sample_count * (size_t)pcm.channel_count, audio_out) * 2;
            free(pcm.data);
            VYNlib_recv_free_audio_v3(receiver, &audio);
            break;
        }
        default:
            break;
        }
    }
    wav_header(audio_out, rate, channels, audio_bytes);
    printf("wrote %ld video frames and %u bytes of audio\n", frames, audio_bytes);
    if (skipped > 0) fprintf(stderr, "recv_to_files: %ld video frames were skipped\n", skipped);
    if (audio_bytes == 0) fprintf(stderr, "recv_to_files: the source sent no audio: %s holds none\n", argv[3]);
    VYNlib_recv_destroy(receiver);
    fclose(video_out);
    fclose(audio_out);
    return frames > 0 ? 0 : 1;
}
