/*
 * The library's C interface: live video, audio and metadata over IP.
 *
 * Everything here is plain C (C99 or later, or C++). Handles are opaque
 * pointers; creates return NULL on failure, other calls return bool, counts,
 * pointers or frame types.
 *
 * Threads. Every call may be made from any thread. On one handle the calls
 * may run at the same time as each other, except its destroy, which must be
 * the last call on the handle and not overlap any other. In detail:
 *   - senders: video sends wait for each other (one frame at a time), audio
 *     sends likewise, metadata likewise; a video, an audio and a metadata
 *     send may run at once on three threads. The status waits, tally and
 *     capture calls may run beside them.
 *   - receivers: capture, free, connect and the control calls may run at
 *     once; a frame may be freed on any thread, in any order, but only
 *     before the receiver is destroyed: destroy frees what is still held, so
 *     a frame must not be touched or freed after it.
 *   - finders and listeners: a listing call's array is valid until the next
 *     listing call on the same handle, so one thread lists at a time.
 *   - frame sync, av sync and genlock objects work on their receiver, which
 *     must outlive them.
 *
 * Times. timecode and timestamp are signed counts of 100 ns. timestamp is
 * UTC since 1970-01-01: a sender given 0 (or INT64_MAX) stamps the frame
 * with the time of the send call; receivers hand out the sender's timestamp
 * unchanged, so receive time minus timestamp is the latency (on clocks in
 * step). timecode is the application's own; INT64_MAX has the sender make
 * one on a steady grid of frame durations.
 *
 * Source names. A sender's source is "MACHINE (name)": MACHINE is the
 * "vyn.machinename" setting or else the host name, upper-cased, with '('
 * and ')' removed; in name the characters \ / : * ? " < > | become blanks.
 * A name already held by another sender on this machine (of any process)
 * makes the create fail; a null or empty name takes the program's name,
 * with " 2", " 3", ... added until one is free. VYNlib_send_get_source_name
 * gives the full name as finders list it.
 *
 * Log. Off by default. The setting "vyn.log.enable" true (for example the
 * environment variable of that name: env vyn.log.enable=true ./app, or the
 * configuration file) writes vyn_log_<pid>.txt into "vyn.log.dir", else
 * into the folder vyn-<uid> (the user's number) that the library makes in
 * $TMPDIR or /tmp; "vyn.log.level" sets the lowest level (info). The
 * file is written every 5 s and when the last sender or receiver goes.
 * Mistakes in the settings (text that is not JSON, unknown keys, values of
 * the wrong type) are ignored and said once on the standard error. Every
 * key: docs/settings.md.
 *
 * Function table and names. VYNlib_v6_3_load returns the table of the older
 * entry points; the create calls that take a JSON text
 * (VYNlib_send_create_v2, VYNlib_routing_create_v2, VYNlib_recv_create_v4,
 * VYNlib_find_create_v3, the *_create_ex calls), the genlock and av-sync
 * calls, and the exports named by a GUID are outside it and found by name
 * (dlsym). The GUID-named exports are:
 *   1166E29F...: waits for a change of a sender's receivers and reports
 *                which streams any of them takes;
 *   8571FA5D...: waits for a change of a sender's whole status;
 *   60923545...: the same as VYNlib_recv_set_enabled_streams;
 *   A6F5FFE3...: drops what a frame sync holds beyond what it needs now.
 */
#ifndef VYN_H
#define VYN_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define VYN_EXPORT __declspec(dllexport)
#else
#define VYN_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Library lifetime and version ------------------------------------ */

/* Optional: keeps the library's process context alive until the matching
 * VYNlib_destroy. Returns false, counting nothing, on an unsupported CPU. */
VYN_EXPORT bool VYNlib_initialize(void);
VYN_EXPORT void VYNlib_destroy(void);
/* "VYN SDK LINUX hh:mm:ss Mon d yyyy 6.3.0.2"; the pointer never changes. */
VYN_EXPORT const char* VYNlib_version(void);
/* x86-64: true when the processor has SSE4.1; arm64: always true. */
VYN_EXPORT bool VYNlib_is_supported_CPU(void);

/* ---- Public records and enumerations ---------------------------------- */

/* Layout checks run wherever the header is compiled (C11 or C++). */
#if defined(__cplusplus)
#define VYN_LAYOUT_CHECK(cond, what) static_assert(cond, what)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VYN_LAYOUT_CHECK(cond, what) _Static_assert(cond, what)
#else
#define VYN_CAT2(a, b) a##b
#define VYN_CAT(a, b) VYN_CAT2(a, b)
#define VYN_LAYOUT_CHECK(cond, what) typedef char VYN_CAT(vyn_layout_check_, __LINE__)[(cond) ? 1 : -1]
#endif
#define VYN_CHECK_SIZE(type, size) VYN_LAYOUT_CHECK(sizeof(type) == (size), #type " size")
#define VYN_CHECK_OFFSET(type, field, at) \
    VYN_LAYOUT_CHECK(offsetof(type, field) == (at), #type "." #field " offset")

/* Initial values apply to C++ objects; C callers set the fields they use. */
#ifdef __cplusplus
#define VYN_INIT(value) = value
#else
#define VYN_INIT(value)
#endif

/* A FourCC: the four characters, lowest byte first. Protected variants have
 * 0x80 added to every byte. */
#define VYNlib_FOURCC(a, b, c, d)                                           \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) |               \
     ((uint32_t)(uint8_t)(c) << 16) | ((uint32_t)(uint8_t)(d) << 24))
#define VYNlib_FOURCC_PROTECTED(fourcc) ((uint32_t)(fourcc) + 0x80808080u)

/* Video FourCCs (VYNlib_video_fourcc_t). Compressed ones are also accepted in
 * lower case, and each of those also protected. */
typedef uint32_t VYNlib_video_fourcc_t;
#define VYNlib_fourcc_UYVY VYNlib_FOURCC('U', 'Y', 'V', 'Y')
#define VYNlib_fourcc_UYVA VYNlib_FOURCC('U', 'Y', 'V', 'A')
#define VYNlib_fourcc_P216 VYNlib_FOURCC('P', '2', '1', '6')
#define VYNlib_fourcc_PA16 VYNlib_FOURCC('P', 'A', '1', '6')
#define VYNlib_fourcc_NV12 VYNlib_FOURCC('N', 'V', '1', '2')
#define VYNlib_fourcc_I420 VYNlib_FOURCC('I', '4', '2', '0')
#define VYNlib_fourcc_YV12 VYNlib_FOURCC('Y', 'V', '1', '2')
#define VYNlib_fourcc_BGRA VYNlib_FOURCC('B', 'G', 'R', 'A')
#define VYNlib_fourcc_BGRX VYNlib_FOURCC('B', 'G', 'R', 'X')
#define VYNlib_fourcc_RGBA VYNlib_FOURCC('R', 'G', 'B', 'A')
#define VYNlib_fourcc_RGBX VYNlib_FOURCC('R', 'G', 'B', 'X')
#define VYNlib_fourcc_V210 VYNlib_FOURCC('V', '2', '1', '0')
#define VYNlib_fourcc_TQC0 VYNlib_FOURCC('T', 'Q', 'C', '0')
#define VYNlib_fourcc_TQC2 VYNlib_FOURCC('T', 'Q', 'C', '2')
#define VYNlib_fourcc_TQC7 VYNlib_FOURCC('T', 'Q', 'C', '7')
#define VYNlib_fourcc_H264 VYNlib_FOURCC('H', '2', '6', '4')
#define VYNlib_fourcc_HEVC VYNlib_FOURCC('H', 'E', 'V', 'C')
#define VYNlib_fourcc_A264 VYNlib_FOURCC('A', '2', '6', '4')
#define VYNlib_fourcc_AEVC VYNlib_FOURCC('A', 'E', 'V', 'C')
#define VYNlib_fourcc_tqc0 VYNlib_FOURCC('t', 'q', 'c', '0')
#define VYNlib_fourcc_tqc2 VYNlib_FOURCC('t', 'q', 'c', '2')
#define VYNlib_fourcc_tqc7 VYNlib_FOURCC('t', 'q', 'c', '7')
#define VYNlib_fourcc_h264 VYNlib_FOURCC('h', '2', '6', '4')
#define VYNlib_fourcc_hevc VYNlib_FOURCC('h', 'e', 'v', 'c')
#define VYNlib_fourcc_a264 VYNlib_FOURCC('a', '2', '6', '4')
#define VYNlib_fourcc_aevc VYNlib_FOURCC('a', 'e', 'v', 'c')

/* Audio FourCCs (VYNlib_audio_fourcc_t); compressed audio carries its size
 * in channel_stride. */
typedef uint32_t VYNlib_audio_fourcc_t;
#define VYNlib_fourcc_FLTp VYNlib_FOURCC('F', 'L', 'T', 'p')
#define VYNlib_fourcc_Opus VYNlib_FOURCC('O', 'p', 'u', 's')
#define VYNlib_fourcc_AAC ((uint32_t)0x000000FFu)
#define VYNlib_fourcc_Opus_protected ((uint32_t)0xF3F5F0CFu)
#define VYNlib_fourcc_AAC_protected ((uint32_t)0x808080FFu)

/* What a capture call returned. */
typedef enum VYNlib_frame_kind_e {
    VYNlib_frame_kind_none = 0,
    VYNlib_frame_kind_video = 1,
    VYNlib_frame_kind_audio = 2,
    VYNlib_frame_kind_metadata = 3,
    VYNlib_frame_kind_error = 4,
    VYNlib_frame_kind_status_change = 100,
    VYNlib_frame_kind_source_change = 101
} VYNlib_frame_kind_t;

typedef enum VYNlib_field_format_e {
    VYNlib_field_format_interleaved = 0,
    VYNlib_field_format_progressive = 1,
    VYNlib_field_format_field_0 = 2,
    VYNlib_field_format_field_1 = 3
} VYNlib_field_format_t;

/* Layout a receiver converts decoded video to: without alpha / with alpha.
 * 300 to 315 (not 306) pass one compressed codec family through. */
typedef enum VYNlib_recv_output_format_e {
    VYNlib_recv_output_BGRX_BGRA = 0,
    VYNlib_recv_output_UYVY_BGRA = 1,
    VYNlib_recv_output_RGBX_RGBA = 2,
    VYNlib_recv_output_UYVY_RGBA = 3,
    VYNlib_recv_output_native = 100,
    VYNlib_recv_output_native_high = 101,
    VYNlib_recv_output_compressed_first = 300,
    VYNlib_recv_output_compressed_last = 315
} VYNlib_recv_output_format_t;

typedef enum VYNlib_recv_bandwidth_e {
    VYNlib_recv_bandwidth_metadata_only = -10,
    VYNlib_recv_bandwidth_lowest = 0,
    VYNlib_recv_bandwidth_audio_only = 10,
    VYNlib_recv_bandwidth_highest = 100
} VYNlib_recv_bandwidth_t;

/* Times are signed counts of 100 ns; a timecode of INT64_MAX asks the library
 * to fill it in. Texts are NUL-terminated UTF-8. */
typedef struct VYNlib_video_frame_v2_t {
    int width VYN_INIT(0);
    int height VYN_INIT(0); /* one field's lines for field formats 2 and 3 */
    VYNlib_video_fourcc_t fourcc VYN_INIT(VYNlib_fourcc_UYVY);
    int rate_numerator VYN_INIT(30000);
    int rate_denominator VYN_INIT(1001);
    float aspect_ratio VYN_INIT(0.0f); /* 0: derived from the size */
    VYNlib_field_format_t field_format VYN_INIT(VYNlib_field_format_progressive);
    int64_t timecode VYN_INIT(INT64_MAX);
    uint8_t* data VYN_INIT(NULL);
    int stride VYN_INIT(0); /* compressed FourCCs: the frame's size in bytes */
    const char* metadata VYN_INIT(NULL);
    int64_t timestamp VYN_INIT(0);
} VYNlib_video_frame_v2_t;

typedef struct VYNlib_video_frame_t {
    int width VYN_INIT(0);
    int height VYN_INIT(0);
    VYNlib_video_fourcc_t fourcc VYN_INIT(VYNlib_fourcc_UYVY);
    int rate_numerator VYN_INIT(30000);
    int rate_denominator VYN_INIT(1001);
    float aspect_ratio VYN_INIT(0.0f);
    VYNlib_field_format_t field_format VYN_INIT(VYNlib_field_format_progressive);
    int64_t timecode VYN_INIT(INT64_MAX);
    uint8_t* data VYN_INIT(NULL);
    int stride VYN_INIT(0);
} VYNlib_video_frame_t;

typedef struct VYNlib_audio_frame_v3_t {
    int sample_rate VYN_INIT(48000);
    int channel_count VYN_INIT(2);
    int sample_count VYN_INIT(0);
    int64_t timecode VYN_INIT(INT64_MAX);
    VYNlib_audio_fourcc_t fourcc VYN_INIT(VYNlib_fourcc_FLTp);
    uint8_t* data VYN_INIT(NULL);
    int channel_stride VYN_INIT(0); /* compressed FourCCs: the frame's size */
    const char* metadata VYN_INIT(NULL);
    int64_t timestamp VYN_INIT(0);
} VYNlib_audio_frame_v3_t;

/* Planar 32-bit float only. */
typedef struct VYNlib_audio_frame_t {
    int sample_rate VYN_INIT(48000);
    int channel_count VYN_INIT(2);
    int sample_count VYN_INIT(0);
    int64_t timecode VYN_INIT(INT64_MAX);
    float* data VYN_INIT(NULL);
    int channel_stride VYN_INIT(0);
} VYNlib_audio_frame_t;

typedef struct VYNlib_audio_frame_v2_t {
    int sample_rate VYN_INIT(48000);
    int channel_count VYN_INIT(2);
    int sample_count VYN_INIT(0);
    int64_t timecode VYN_INIT(INT64_MAX);
    float* data VYN_INIT(NULL);
    int channel_stride VYN_INIT(0);
    const char* metadata VYN_INIT(NULL);
    int64_t timestamp VYN_INIT(0);
} VYNlib_audio_frame_v2_t;

/* Interleaved audio; reference_db is the level that integer full scale
 * stands for. */
typedef struct VYNlib_audio_frame_interleaved_16s_t {
    int sample_rate VYN_INIT(48000);
    int channel_count VYN_INIT(2);
    int sample_count VYN_INIT(0);
    int64_t timecode VYN_INIT(INT64_MAX);
    int reference_db VYN_INIT(0);
    int16_t* data VYN_INIT(NULL);
} VYNlib_audio_frame_interleaved_16s_t;

typedef struct VYNlib_audio_frame_interleaved_32s_t {
    int sample_rate VYN_INIT(48000);
    int channel_count VYN_INIT(2);
    int sample_count VYN_INIT(0);
    int64_t timecode VYN_INIT(INT64_MAX);
    int reference_db VYN_INIT(0);
    int32_t* data VYN_INIT(NULL);
} VYNlib_audio_frame_interleaved_32s_t;

typedef struct VYNlib_audio_frame_interleaved_32f_t {
    int sample_rate VYN_INIT(48000);
    int channel_count VYN_INIT(2);
    int sample_count VYN_INIT(0);
    int64_t timecode VYN_INIT(INT64_MAX);
    float* data VYN_INIT(NULL);
} VYNlib_audio_frame_interleaved_32f_t;

typedef struct VYNlib_metadata_frame_t {
    int length VYN_INIT(0); /* handed out: the text's bytes with its NUL */
    int64_t timecode VYN_INIT(INT64_MAX);
    char* data VYN_INIT(NULL);
} VYNlib_metadata_frame_t;

typedef struct VYNlib_source_t {
    const char* name VYN_INIT(NULL);
    const char* url VYN_INIT(NULL);
} VYNlib_source_t;

typedef struct VYNlib_tally_t {
    bool on_program VYN_INIT(false);
    bool on_preview VYN_INIT(false);
} VYNlib_tally_t;

typedef struct VYNlib_find_create_t {
    bool include_local VYN_INIT(true);
    const char* groups VYN_INIT(NULL);
    const char* extra_hosts VYN_INIT(NULL);
} VYNlib_find_create_t;

/* Pacing. With pace_video, each video send returns only when the frame is
 * due: frames leave at the frame rate they declare, however fast they are
 * given. A send half a frame period or more late restarts the schedule from
 * that moment (no burst to catch up). pace_audio does the same for audio by
 * sample count and rate. Video and audio are paced apart, each on its own
 * schedule (and uncompressed, proxy and full compressed video each on its
 * own). Turn pacing off for a live source that has a clock of its own
 * (a capture card, a camera, a decoder fed in real time): its frames
 * already come when due, and pacing on top of that clock adds waits
 * whenever the two drift. */
typedef struct VYNlib_send_create_t {
    const char* name VYN_INIT(NULL);
    const char* groups VYN_INIT(NULL);
    bool pace_video VYN_INIT(true);
    bool pace_audio VYN_INIT(true);
} VYNlib_send_create_t;

typedef struct VYNlib_routing_create_t {
    const char* name VYN_INIT(NULL);
    const char* groups VYN_INIT(NULL);
} VYNlib_routing_create_t;

typedef struct VYNlib_recv_create_v3_t {
    VYNlib_source_t source;
    VYNlib_recv_output_format_t output_format VYN_INIT(VYNlib_recv_output_UYVY_BGRA);
    VYNlib_recv_bandwidth_t bandwidth VYN_INIT(VYNlib_recv_bandwidth_highest);
    bool allow_fields VYN_INIT(true);
    const char* receiver_name VYN_INIT(NULL);
} VYNlib_recv_create_v3_t;

/* The oldest create call reads source and output_format only (20 bytes). */
typedef struct VYNlib_recv_create_t {
    VYNlib_source_t source;
    VYNlib_recv_output_format_t output_format VYN_INIT(VYNlib_recv_output_UYVY_BGRA);
} VYNlib_recv_create_t;

typedef struct VYNlib_recv_performance_t {
    int64_t video_frames VYN_INIT(0);
    int64_t audio_frames VYN_INIT(0);
    int64_t metadata_frames VYN_INIT(0);
} VYNlib_recv_performance_t;

typedef struct VYNlib_recv_queue_t {
    int video_frames VYN_INIT(0);
    int audio_frames VYN_INIT(0);
    int metadata_frames VYN_INIT(0);
} VYNlib_recv_queue_t;

/* Pieces of one compressed frame, taken in order up to the first null
 * pointer or size 0. */
typedef struct VYNlib_frame_scatter_t {
    uint8_t** data_blocks VYN_INIT(NULL);
    int* data_block_sizes VYN_INIT(NULL);
} VYNlib_frame_scatter_t;

/* Callbacks that travel with these records. */
typedef void (*VYNlib_video_completion_t)(void* opaque, const VYNlib_video_frame_v2_t* frame);
typedef bool (*VYNlib_video_allocate_t)(void* opaque, VYNlib_video_frame_v2_t* frame);
typedef void (*VYNlib_video_free_t)(void* opaque, const VYNlib_video_frame_v2_t* frame);
typedef bool (*VYNlib_audio_allocate_t)(void* opaque, VYNlib_audio_frame_v3_t* frame);
typedef void (*VYNlib_audio_free_t)(void* opaque, const VYNlib_audio_frame_v3_t* frame);

VYN_LAYOUT_CHECK(sizeof(bool) == 1 && sizeof(int) == 4 && sizeof(float) == 4 && sizeof(void*) == 8,
                 "64-bit layout");
VYN_LAYOUT_CHECK(sizeof(VYNlib_field_format_t) == 4 && sizeof(VYNlib_recv_output_format_t) == 4 &&
                     sizeof(VYNlib_recv_bandwidth_t) == 4,
                 "enumerations are 32-bit");
VYN_CHECK_SIZE(VYNlib_video_frame_v2_t, 72);
VYN_CHECK_OFFSET(VYNlib_video_frame_v2_t, width, 0);
VYN_CHECK_OFFSET(VYNlib_video_frame_v2_t, height, 4);
VYN_CHECK_OFFSET(VYNlib_video_frame_v2_t, fourcc, 8);
VYN_CHECK_OFFSET(VYNlib_video_frame_v2_t, rate_numerator, 12);
VYN_CHECK_OFFSET(VYNlib_video_frame_v2_t, rate_denominator, 16);
VYN_CHECK_OFFSET(VYNlib_video_frame_v2_t, aspect_ratio, 20);
VYN_CHECK_OFFSET(VYNlib_video_frame_v2_t, field_format, 24);
VYN_CHECK_OFFSET(VYNlib_video_frame_v2_t, timecode, 32);
VYN_CHECK_OFFSET(VYNlib_video_frame_v2_t, data, 40);
VYN_CHECK_OFFSET(VYNlib_video_frame_v2_t, stride, 48);
VYN_CHECK_OFFSET(VYNlib_video_frame_v2_t, metadata, 56);
VYN_CHECK_OFFSET(VYNlib_video_frame_v2_t, timestamp, 64);
VYN_CHECK_SIZE(VYNlib_video_frame_t, 56);
VYN_CHECK_OFFSET(VYNlib_video_frame_t, timecode, 32);
VYN_CHECK_OFFSET(VYNlib_video_frame_t, data, 40);
VYN_CHECK_OFFSET(VYNlib_video_frame_t, stride, 48);
VYN_CHECK_SIZE(VYNlib_audio_frame_v3_t, 64);
VYN_CHECK_OFFSET(VYNlib_audio_frame_v3_t, sample_rate, 0);
VYN_CHECK_OFFSET(VYNlib_audio_frame_v3_t, channel_count, 4);
VYN_CHECK_OFFSET(VYNlib_audio_frame_v3_t, sample_count, 8);
VYN_CHECK_OFFSET(VYNlib_audio_frame_v3_t, timecode, 16);
VYN_CHECK_OFFSET(VYNlib_audio_frame_v3_t, fourcc, 24);
VYN_CHECK_OFFSET(VYNlib_audio_frame_v3_t, data, 32);
VYN_CHECK_OFFSET(VYNlib_audio_frame_v3_t, channel_stride, 40);
VYN_CHECK_OFFSET(VYNlib_audio_frame_v3_t, metadata, 48);
VYN_CHECK_OFFSET(VYNlib_audio_frame_v3_t, timestamp, 56);
VYN_CHECK_SIZE(VYNlib_audio_frame_t, 40);
VYN_CHECK_OFFSET(VYNlib_audio_frame_t, timecode, 16);
VYN_CHECK_OFFSET(VYNlib_audio_frame_t, data, 24);
VYN_CHECK_OFFSET(VYNlib_audio_frame_t, channel_stride, 32);
VYN_CHECK_SIZE(VYNlib_audio_frame_v2_t, 56);
VYN_CHECK_OFFSET(VYNlib_audio_frame_v2_t, data, 24);
VYN_CHECK_OFFSET(VYNlib_audio_frame_v2_t, channel_stride, 32);
VYN_CHECK_OFFSET(VYNlib_audio_frame_v2_t, metadata, 40);
VYN_CHECK_OFFSET(VYNlib_audio_frame_v2_t, timestamp, 48);
VYN_CHECK_SIZE(VYNlib_audio_frame_interleaved_16s_t, 40);
VYN_CHECK_OFFSET(VYNlib_audio_frame_interleaved_16s_t, timecode, 16);
VYN_CHECK_OFFSET(VYNlib_audio_frame_interleaved_16s_t, reference_db, 24);
VYN_CHECK_OFFSET(VYNlib_audio_frame_interleaved_16s_t, data, 32);
VYN_CHECK_SIZE(VYNlib_audio_frame_interleaved_32s_t, 40);
VYN_CHECK_OFFSET(VYNlib_audio_frame_interleaved_32s_t, reference_db, 24);
VYN_CHECK_OFFSET(VYNlib_audio_frame_interleaved_32s_t, data, 32);
VYN_CHECK_SIZE(VYNlib_audio_frame_interleaved_32f_t, 32);
VYN_CHECK_OFFSET(VYNlib_audio_frame_interleaved_32f_t, timecode, 16);
VYN_CHECK_OFFSET(VYNlib_audio_frame_interleaved_32f_t, data, 24);
VYN_CHECK_SIZE(VYNlib_metadata_frame_t, 24);
VYN_CHECK_OFFSET(VYNlib_metadata_frame_t, timecode, 8);
VYN_CHECK_OFFSET(VYNlib_metadata_frame_t, data, 16);
VYN_CHECK_SIZE(VYNlib_source_t, 16);
VYN_CHECK_OFFSET(VYNlib_source_t, url, 8);
VYN_CHECK_SIZE(VYNlib_tally_t, 2);
VYN_CHECK_OFFSET(VYNlib_tally_t, on_preview, 1);
VYN_CHECK_SIZE(VYNlib_find_create_t, 24);
VYN_CHECK_OFFSET(VYNlib_find_create_t, groups, 8);
VYN_CHECK_OFFSET(VYNlib_find_create_t, extra_hosts, 16);
VYN_CHECK_SIZE(VYNlib_send_create_t, 24);
VYN_CHECK_OFFSET(VYNlib_send_create_t, groups, 8);
VYN_CHECK_OFFSET(VYNlib_send_create_t, pace_video, 16);
VYN_CHECK_OFFSET(VYNlib_send_create_t, pace_audio, 17);
VYN_CHECK_SIZE(VYNlib_routing_create_t, 16);
VYN_CHECK_OFFSET(VYNlib_routing_create_t, groups, 8);
VYN_CHECK_SIZE(VYNlib_recv_create_v3_t, 40);
VYN_CHECK_OFFSET(VYNlib_recv_create_v3_t, output_format, 16);
VYN_CHECK_OFFSET(VYNlib_recv_create_v3_t, bandwidth, 20);
VYN_CHECK_OFFSET(VYNlib_recv_create_v3_t, allow_fields, 24);
VYN_CHECK_OFFSET(VYNlib_recv_create_v3_t, receiver_name, 32);
VYN_CHECK_OFFSET(VYNlib_recv_create_t, output_format, 16);
VYN_LAYOUT_CHECK(offsetof(VYNlib_recv_create_t, output_format) + 4 == 20, "recv_create_t uses 20 bytes");
VYN_CHECK_SIZE(VYNlib_recv_performance_t, 24);
VYN_CHECK_OFFSET(VYNlib_recv_performance_t, audio_frames, 8);
VYN_CHECK_OFFSET(VYNlib_recv_performance_t, metadata_frames, 16);
VYN_CHECK_SIZE(VYNlib_recv_queue_t, 12);
VYN_CHECK_OFFSET(VYNlib_recv_queue_t, audio_frames, 4);
VYN_CHECK_OFFSET(VYNlib_recv_queue_t, metadata_frames, 8);
VYN_CHECK_SIZE(VYNlib_frame_scatter_t, 16);
VYN_CHECK_OFFSET(VYNlib_frame_scatter_t, data_block_sizes, 8);

/* ---- Senders ------------------------------------------------------------ */

/* A sender's state, filled by the status wait: counts of connected
 * receivers and of those taking each stream, whether a keyframe was asked for
 * and not yet sent, the tally, and the change counter (in: the one seen
 * last). */
typedef struct VYNlib_send_status_t {
    uint32_t connections VYN_INIT(0);
    uint32_t proxy_video_connections VYN_INIT(0);
    uint32_t full_video_connections VYN_INIT(0);
    uint32_t audio_connections VYN_INIT(0);
    uint8_t proxy_keyframe_required VYN_INIT(0);
    uint8_t full_keyframe_required VYN_INIT(0);
    uint8_t on_program VYN_INIT(0);
    uint32_t change_id VYN_INIT(0);
} VYNlib_send_status_t;
VYN_CHECK_SIZE(VYNlib_send_status_t, 24);
VYN_CHECK_OFFSET(VYNlib_send_status_t, on_program, 18);
VYN_CHECK_OFFSET(VYNlib_send_status_t, change_id, 20);

typedef struct vynlib_send_instance_type* VYNlib_send_instance_t;
typedef struct vynlib_routing_instance_type* VYNlib_routing_instance_t;

/* Create: a null record sends with both pacing flags on; returns NULL when
 * no name can be held or no server can be started. Destroy waits for every
 * frame still queued. */
VYN_EXPORT VYNlib_send_instance_t VYNlib_send_create(const VYNlib_send_create_t* settings);
VYN_EXPORT VYNlib_send_instance_t VYNlib_send_create_v2(const VYNlib_send_create_t* settings,
                                                        const char* config_json);
VYN_EXPORT void VYNlib_send_destroy(VYNlib_send_instance_t instance);

/* Video. A null frame waits until every frame given before is done. Frames
 * that fail their checks are dropped; the call still paces. */
VYN_EXPORT void VYNlib_send_send_video(VYNlib_send_instance_t instance, const VYNlib_video_frame_t* frame);
VYN_EXPORT void VYNlib_send_send_video_v2(VYNlib_send_instance_t instance, const VYNlib_video_frame_v2_t* frame);
VYN_EXPORT void VYNlib_send_send_video_scatter(VYNlib_send_instance_t instance, const VYNlib_video_frame_v2_t* frame,
                                               const VYNlib_frame_scatter_t* scatter);
/* Asynchronous video: the frame's buffers are the library's until its
 * completion is called, or, without a completion, until the next video send
 * or flush returns. */
VYN_EXPORT void VYNlib_send_set_video_async_completion(VYNlib_send_instance_t instance, void* opaque,
                                                       VYNlib_video_completion_t completion);
VYN_EXPORT void VYNlib_send_send_video_async(VYNlib_send_instance_t instance, const VYNlib_video_frame_t* frame);
VYN_EXPORT void VYNlib_send_send_video_async_v2(VYNlib_send_instance_t instance,
                                                const VYNlib_video_frame_v2_t* frame);
VYN_EXPORT void VYNlib_send_send_video_scatter_async(VYNlib_send_instance_t instance,
                                                     const VYNlib_video_frame_v2_t* frame,
                                                     const VYNlib_frame_scatter_t* scatter);

/* Audio (planar float, Opus, AAC) and metadata (well-formed XML). */
VYN_EXPORT void VYNlib_send_send_audio(VYNlib_send_instance_t instance, const VYNlib_audio_frame_t* frame);
VYN_EXPORT void VYNlib_send_send_audio_v2(VYNlib_send_instance_t instance, const VYNlib_audio_frame_v2_t* frame);
VYN_EXPORT void VYNlib_send_send_audio_v3(VYNlib_send_instance_t instance, const VYNlib_audio_frame_v3_t* frame);
VYN_EXPORT void VYNlib_send_send_audio_scatter(VYNlib_send_instance_t instance, const VYNlib_audio_frame_v3_t* frame,
                                               const VYNlib_frame_scatter_t* scatter);
VYN_EXPORT void VYNlib_send_send_metadata(VYNlib_send_instance_t instance, const VYNlib_metadata_frame_t* frame);

/* Interleaved audio converted to planar float and sent. */
VYN_EXPORT void VYNlib_util_send_send_audio_interleaved_16s(VYNlib_send_instance_t instance,
                                                             const VYNlib_audio_frame_interleaved_16s_t* frame);
VYN_EXPORT void VYNlib_util_send_send_audio_interleaved_32s(VYNlib_send_instance_t instance,
                                                             const VYNlib_audio_frame_interleaved_32s_t* frame);
VYN_EXPORT void VYNlib_util_send_send_audio_interleaved_32f(VYNlib_send_instance_t instance,
                                                             const VYNlib_audio_frame_interleaved_32f_t* frame);

/* Status and control. Timeouts in milliseconds: 0 checks once, 0xFFFFFFFF
 * waits without limit. */
VYN_EXPORT VYNlib_frame_kind_t VYNlib_send_capture(VYNlib_send_instance_t instance, VYNlib_metadata_frame_t* metadata,
                                                   uint32_t timeout_ms);
VYN_EXPORT void VYNlib_send_free_metadata(VYNlib_send_instance_t instance, const VYNlib_metadata_frame_t* metadata);
VYN_EXPORT bool VYNlib_send_get_tally(VYNlib_send_instance_t instance, VYNlib_tally_t* tally, uint32_t timeout_ms);
VYN_EXPORT int VYNlib_send_get_no_connections(VYNlib_send_instance_t instance, uint32_t timeout_ms);
/* Waits for a change; reports which streams any receiver takes. */
VYN_EXPORT int VYNlib_1166E29F_2287_4E15_A6E3_B1163CEDABB2(VYNlib_send_instance_t instance, bool* proxy_video,
                                                           bool* full_video, bool* audio, uint32_t timeout_ms);
/* Waits until the change counter differs from status->change_id; a null
 * status wakes every waiter of this sender. */
VYN_EXPORT bool VYNlib_8571FA5D_0848_411F_8520_11534B394988(VYNlib_send_instance_t instance,
                                                            VYNlib_send_status_t* status, uint32_t timeout_ms);
VYN_EXPORT bool VYNlib_send_is_keyframe_required(VYNlib_send_instance_t instance, const VYNlib_video_frame_v2_t* frame);
VYN_EXPORT bool VYNlib_send_wait_for_keyframe_request(VYNlib_send_instance_t instance, uint32_t timeout_ms,
                                                      const VYNlib_video_frame_v2_t* frame);
VYN_EXPORT bool VYNlib_send_set_tally(VYNlib_send_instance_t instance, const VYNlib_tally_t* tally);
VYN_EXPORT void VYNlib_send_add_connection_metadata(VYNlib_send_instance_t instance,
                                                    const VYNlib_metadata_frame_t* metadata);
VYN_EXPORT void VYNlib_send_clear_connection_metadata(VYNlib_send_instance_t instance);
VYN_EXPORT void VYNlib_send_set_failover(VYNlib_send_instance_t instance, const VYNlib_source_t* source);
VYN_EXPORT const VYNlib_source_t* VYNlib_send_get_source_name(VYNlib_send_instance_t instance);
VYN_EXPORT int VYNlib_send_get_q_factor(VYNlib_send_instance_t instance, const VYNlib_video_frame_v2_t* frame);
VYN_EXPORT int VYNlib_send_get_q_factor_v2(VYNlib_send_instance_t instance, const VYNlib_video_frame_v2_t* frame,
                                           uint32_t use_codec_options, bool* short_dc);
VYN_EXPORT int VYNlib_send_get_target_frame_size(VYNlib_send_instance_t instance, const VYNlib_video_frame_v2_t* frame);
VYN_EXPORT int64_t VYNlib_send_get_target_bit_rate(VYNlib_send_instance_t instance,
                                                   const VYNlib_video_frame_v2_t* frame);

/* Routing senders: named sources that point their receivers at another. */
VYN_EXPORT VYNlib_routing_instance_t VYNlib_routing_create(const VYNlib_routing_create_t* settings);
VYN_EXPORT VYNlib_routing_instance_t VYNlib_routing_create_v2(const VYNlib_routing_create_t* settings,
                                                              const char* config_json);
VYN_EXPORT void VYNlib_routing_destroy(VYNlib_routing_instance_t instance);
VYN_EXPORT bool VYNlib_routing_change(VYNlib_routing_instance_t instance, const VYNlib_source_t* source);
VYN_EXPORT bool VYNlib_routing_clear(VYNlib_routing_instance_t instance);
VYN_EXPORT int VYNlib_routing_get_no_connections(VYNlib_routing_instance_t instance, uint32_t timeout_ms);
VYN_EXPORT const VYNlib_source_t* VYNlib_routing_get_source_name(VYNlib_routing_instance_t instance);
VYN_EXPORT void VYNlib_routing_add_connection_metadata(VYNlib_routing_instance_t instance,
                                                       const VYNlib_metadata_frame_t* metadata);
VYN_EXPORT void VYNlib_routing_clear_connection_metadata(VYNlib_routing_instance_t instance);

/* ---- Receiver ------------------------------------------------------------ */

/* The create record of VYNlib_recv_create_v2 and VYNlib_recv_create2: the
 * version-3 record without receiver_name. */
typedef struct VYNlib_recv_create_v2_t {
    VYNlib_source_t source;
    VYNlib_recv_output_format_t output_format VYN_INIT(VYNlib_recv_output_UYVY_BGRA);
    VYNlib_recv_bandwidth_t bandwidth VYN_INIT(VYNlib_recv_bandwidth_highest);
    bool allow_fields VYN_INIT(true);
} VYNlib_recv_create_v2_t;
VYN_CHECK_OFFSET(VYNlib_recv_create_v2_t, allow_fields, 24);

typedef void* VYNlib_recv_instance_t;

/* A null settings record stands for: no source, output format 1, bandwidth
 * 100, fields allowed, no name. An output format outside the documented
 * values gives NULL. The JSON text configures this receiver only. */
VYN_EXPORT VYNlib_recv_instance_t VYNlib_recv_create_v4(const VYNlib_recv_create_v3_t* settings,
                                                        const char* config_json);
VYN_EXPORT VYNlib_recv_instance_t VYNlib_recv_create_v3(const VYNlib_recv_create_v3_t* settings);
VYN_EXPORT VYNlib_recv_instance_t VYNlib_recv_create_v2(const VYNlib_recv_create_v2_t* settings);
VYN_EXPORT VYNlib_recv_instance_t VYNlib_recv_create2(const VYNlib_recv_create_v2_t* settings);
VYN_EXPORT VYNlib_recv_instance_t VYNlib_recv_create(const VYNlib_recv_create_t* settings);
VYN_EXPORT void VYNlib_recv_destroy(VYNlib_recv_instance_t instance);
/* NULL or an empty source disconnects. */
VYN_EXPORT void VYNlib_recv_connect(VYNlib_recv_instance_t instance, const VYNlib_source_t* source);

/* Waits up to timeout_ms (0xFFFFFFFF: no limit) for one frame of a kind whose
 * record is given; returns its kind (4 for a null handle). Frames handed out
 * belong to the caller until the matching free call.
 * Queue depth: a receiver holds at most 10 video, 65 audio and 65 metadata
 * frames not yet captured; when a queue is full the oldest frame is dropped
 * (counted in VYNlib_recv_get_performance's dropped), and a dropped video
 * frame asks the sender for a keyframe. Capture often enough to keep up. */
VYN_EXPORT VYNlib_frame_kind_t VYNlib_recv_capture_v3(VYNlib_recv_instance_t instance,
                                                      VYNlib_video_frame_v2_t* video,
                                                      VYNlib_audio_frame_v3_t* audio,
                                                      VYNlib_metadata_frame_t* metadata, uint32_t timeout_ms);
VYN_EXPORT VYNlib_frame_kind_t VYNlib_recv_capture_v2(VYNlib_recv_instance_t instance,
                                                      VYNlib_video_frame_v2_t* video,
                                                      VYNlib_audio_frame_v2_t* audio,
                                                      VYNlib_metadata_frame_t* metadata, uint32_t timeout_ms);
VYN_EXPORT VYNlib_frame_kind_t VYNlib_recv_capture(VYNlib_recv_instance_t instance, VYNlib_video_frame_t* video,
                                                   VYNlib_audio_frame_t* audio, VYNlib_metadata_frame_t* metadata,
                                                   uint32_t timeout_ms);
VYN_EXPORT void VYNlib_recv_free_video(VYNlib_recv_instance_t instance, const VYNlib_video_frame_t* frame);
VYN_EXPORT void VYNlib_recv_free_video_v2(VYNlib_recv_instance_t instance, const VYNlib_video_frame_v2_t* frame);
VYN_EXPORT void VYNlib_recv_free_audio(VYNlib_recv_instance_t instance, const VYNlib_audio_frame_t* frame);
VYN_EXPORT void VYNlib_recv_free_audio_v2(VYNlib_recv_instance_t instance, const VYNlib_audio_frame_v2_t* frame);
VYN_EXPORT void VYNlib_recv_free_audio_v3(VYNlib_recv_instance_t instance, const VYNlib_audio_frame_v3_t* frame);
VYN_EXPORT void VYNlib_recv_free_metadata(VYNlib_recv_instance_t instance, const VYNlib_metadata_frame_t* frame);
VYN_EXPORT void VYNlib_recv_free_string(VYNlib_recv_instance_t instance, const char* text);

/* Well-formed XML only. */
VYN_EXPORT bool VYNlib_recv_send_metadata(VYNlib_recv_instance_t instance, const VYNlib_metadata_frame_t* frame);
VYN_EXPORT bool VYNlib_recv_set_tally(VYNlib_recv_instance_t instance, const VYNlib_tally_t* tally);
VYN_EXPORT void VYNlib_recv_get_performance(VYNlib_recv_instance_t instance, VYNlib_recv_performance_t* total,
                                            VYNlib_recv_performance_t* dropped);
VYN_EXPORT void VYNlib_recv_get_queue(VYNlib_recv_instance_t instance, VYNlib_recv_queue_t* queue);
/* Texts sent again on every new connection. */
VYN_EXPORT void VYNlib_recv_clear_connection_metadata(VYNlib_recv_instance_t instance);
VYN_EXPORT void VYNlib_recv_add_connection_metadata(VYNlib_recv_instance_t instance,
                                                    const VYNlib_metadata_frame_t* metadata);
VYN_EXPORT int VYNlib_recv_get_no_connections(VYNlib_recv_instance_t instance);
/* True when the source name changed since the last call; the text, or NULL,
 * is released with VYNlib_recv_free_string. */
VYN_EXPORT bool VYNlib_recv_get_source_name(VYNlib_recv_instance_t instance, const char** source_name,
                                            uint32_t timeout_ms);
/* Both callbacks, or NULL for the library's own; may be set at any time.
 * allocate is called on the receiver's own threads ("vynr:video" and
 * "vynr:audio"), one frame at a time per stream, with the record filled but
 * for data. Video: width, height, FourCC, field format and stride, the
 * bytes of one row of the first plane (compressed frames: the frame's
 * size); the buffer must hold the frame laid out at that stride (later
 * planes follow as in the sender's layouts), and a stride the callback
 * lowers drops the frame. Audio: sample rate, channel and sample counts and
 * FourCC; planar float is written channel after channel, channel_stride
 * bytes apart, which the callback sets (at least 4 x sample count); for
 * compressed audio channel_stride already holds the frame's size. The
 * callback sets data and returns true; false or NULL data drops the frame.
 * Each frame goes back through the free callback and opaque value that
 * allocated it, even after others were installed: on the thread that frees
 * it, or in destroy for frames never freed. Both callbacks and their opaque
 * value must therefore work until destroy returns. */
VYN_EXPORT void VYNlib_recv_set_video_allocator(VYNlib_recv_instance_t instance, void* opaque,
                                                VYNlib_video_allocate_t allocate, VYNlib_video_free_t free);
VYN_EXPORT void VYNlib_recv_set_audio_allocator(VYNlib_recv_instance_t instance, void* opaque,
                                                VYNlib_audio_allocate_t allocate, VYNlib_audio_free_t free);
VYN_EXPORT bool VYNlib_recv_set_enabled_streams(VYNlib_recv_instance_t instance, bool video, bool audio,
                                                bool metadata);
VYN_EXPORT bool VYNlib_60923545_C08E_49F0_9B56_34CCC10153D1(VYNlib_recv_instance_t instance, bool video,
                                                            bool audio, bool metadata);
VYN_EXPORT bool VYNlib_recv_request_keyframe(VYNlib_recv_instance_t instance);
/* 0 (lowest) or 100 (highest); anything else returns false. */
VYN_EXPORT bool VYNlib_recv_set_bandwidth(VYNlib_recv_instance_t instance, int32_t bandwidth);

/* ---- Camera, recording and KVM commands to the source ------------------ */

/* Each command returns true when the connected receiver took it for sending;
 * false for a null handle or while the receiver waits for its source.
 * Numbers travel with a decimal point whatever the process locale. */
VYN_EXPORT bool VYNlib_recv_ptz_is_supported(VYNlib_recv_instance_t instance);
VYN_EXPORT bool VYNlib_recv_ptz_zoom(VYNlib_recv_instance_t instance, float zoom_value);
VYN_EXPORT bool VYNlib_recv_ptz_zoom_speed(VYNlib_recv_instance_t instance, float zoom_speed);
VYN_EXPORT bool VYNlib_recv_ptz_pan_tilt(VYNlib_recv_instance_t instance, float pan_value, float tilt_value);
VYN_EXPORT bool VYNlib_recv_ptz_pan_tilt_speed(VYNlib_recv_instance_t instance, float pan_speed, float tilt_speed);
VYN_EXPORT bool VYNlib_recv_ptz_store_preset(VYNlib_recv_instance_t instance, int preset_no);
VYN_EXPORT bool VYNlib_recv_ptz_recall_preset(VYNlib_recv_instance_t instance, int preset_no, float speed);
VYN_EXPORT bool VYNlib_recv_ptz_auto_focus(VYNlib_recv_instance_t instance);
VYN_EXPORT bool VYNlib_recv_ptz_focus(VYNlib_recv_instance_t instance, float focus_value);
VYN_EXPORT bool VYNlib_recv_ptz_focus_speed(VYNlib_recv_instance_t instance, float focus_speed);
VYN_EXPORT bool VYNlib_recv_ptz_white_balance_auto(VYNlib_recv_instance_t instance);
VYN_EXPORT bool VYNlib_recv_ptz_white_balance_indoor(VYNlib_recv_instance_t instance);
VYN_EXPORT bool VYNlib_recv_ptz_white_balance_outdoor(VYNlib_recv_instance_t instance);
VYN_EXPORT bool VYNlib_recv_ptz_white_balance_oneshot(VYNlib_recv_instance_t instance);
VYN_EXPORT bool VYNlib_recv_ptz_white_balance_manual(VYNlib_recv_instance_t instance, float red, float blue);
VYN_EXPORT bool VYNlib_recv_ptz_exposure_auto(VYNlib_recv_instance_t instance);
VYN_EXPORT bool VYNlib_recv_ptz_exposure_manual(VYNlib_recv_instance_t instance, float exposure_level);
VYN_EXPORT bool VYNlib_recv_ptz_exposure_manual_v2(VYNlib_recv_instance_t instance, float iris, float gain,
                                                   float shutter_speed);

typedef struct VYNlib_recv_recording_time_t {
    int64_t num_frames VYN_INIT(0);
    int64_t start_timecode VYN_INIT(0);
    int64_t last_timecode VYN_INIT(0);
} VYNlib_recv_recording_time_t;

VYN_EXPORT bool VYNlib_recv_recording_is_supported(VYNlib_recv_instance_t instance);
/* The name travels escaped; NULL or a name with control characters is refused. */
VYN_EXPORT bool VYNlib_recv_recording_start(VYNlib_recv_instance_t instance, const char* filename_hint);
VYN_EXPORT bool VYNlib_recv_recording_stop(VYNlib_recv_instance_t instance);
/* Levels below -80 dB are sent as minus infinity. */
VYN_EXPORT bool VYNlib_recv_recording_set_audio_level(VYNlib_recv_instance_t instance, float level_dB);
VYN_EXPORT bool VYNlib_recv_recording_is_recording(VYNlib_recv_instance_t instance);
/* Texts or NULL, released with VYNlib_recv_free_string. */
VYN_EXPORT const char* VYNlib_recv_recording_get_filename(VYNlib_recv_instance_t instance);
VYN_EXPORT const char* VYNlib_recv_recording_get_error(VYNlib_recv_instance_t instance);
VYN_EXPORT bool VYNlib_recv_recording_get_times(VYNlib_recv_instance_t instance, VYNlib_recv_recording_time_t* times);
VYN_EXPORT const char* VYNlib_recv_get_web_control(VYNlib_recv_instance_t instance);

VYN_EXPORT bool VYNlib_recv_kvm_is_supported(VYNlib_recv_instance_t instance);
/* Two floats, x then y. */
VYN_EXPORT bool VYNlib_recv_kvm_send_mouse_position(VYNlib_recv_instance_t instance, const float posn[2]);
VYN_EXPORT bool VYNlib_recv_kvm_send_left_mouse_click(VYNlib_recv_instance_t instance);
VYN_EXPORT bool VYNlib_recv_kvm_send_middle_mouse_click(VYNlib_recv_instance_t instance);
VYN_EXPORT bool VYNlib_recv_kvm_send_right_mouse_click(VYNlib_recv_instance_t instance);
VYN_EXPORT bool VYNlib_recv_kvm_send_left_mouse_release(VYNlib_recv_instance_t instance);
VYN_EXPORT bool VYNlib_recv_kvm_send_middle_mouse_release(VYNlib_recv_instance_t instance);
VYN_EXPORT bool VYNlib_recv_kvm_send_right_mouse_release(VYNlib_recv_instance_t instance);
VYN_EXPORT bool VYNlib_recv_kvm_send_vertical_mouse_wheel(VYNlib_recv_instance_t instance, float no_units);
VYN_EXPORT bool VYNlib_recv_kvm_send_horizontal_mouse_wheel(VYNlib_recv_instance_t instance, float no_units);
VYN_EXPORT bool VYNlib_recv_kvm_send_keyboard_press(VYNlib_recv_instance_t instance, uint32_t key_sym_value);
VYN_EXPORT bool VYNlib_recv_kvm_send_keyboard_release(VYNlib_recv_instance_t instance, uint32_t key_sym_value);
VYN_EXPORT bool VYNlib_recv_kvm_send_clipboard_contents(VYNlib_recv_instance_t instance, const char* clipboard_contents);
/* no_posns pairs of floats (x, y); fewer than one ends the touch. */
VYN_EXPORT bool VYNlib_recv_kvm_send_touch_positions(VYNlib_recv_instance_t instance, int no_posns,
                                                     const float posns[]);
VYN_EXPORT bool VYNlib_recv_kvm_send_touch_finish(VYNlib_recv_instance_t instance);

/* ---- Frame sync: a receiver's media on the application's clock ---------- */

typedef void* VYNlib_framesync_instance_t;

/* NULL for a NULL receiver, which must outlive the frame sync. */
VYN_EXPORT VYNlib_framesync_instance_t VYNlib_framesync_create(VYNlib_recv_instance_t receiver);
VYN_EXPORT void VYNlib_framesync_destroy(VYNlib_framesync_instance_t instance);
/* The frame to show now: the current one again when nothing new came. Each
 * capture is given back with VYNlib_framesync_free_video. */
VYN_EXPORT void VYNlib_framesync_capture_video(VYNlib_framesync_instance_t instance, VYNlib_video_frame_v2_t* frame,
                                               VYNlib_field_format_t field_type);
VYN_EXPORT void VYNlib_framesync_free_video(VYNlib_framesync_instance_t instance, VYNlib_video_frame_v2_t* frame);
/* no_samples samples now, silence while too little is queued; a sample rate
 * or channel count of 0 takes the received one. */
VYN_EXPORT void VYNlib_framesync_capture_audio(VYNlib_framesync_instance_t instance, VYNlib_audio_frame_v2_t* frame,
                                               int sample_rate, int no_channels, int no_samples);
VYN_EXPORT void VYNlib_framesync_capture_audio_v2(VYNlib_framesync_instance_t instance, VYNlib_audio_frame_v3_t* frame,
                                                  int sample_rate, int no_channels, int no_samples);
VYN_EXPORT void VYNlib_framesync_free_audio(VYNlib_framesync_instance_t instance, VYNlib_audio_frame_v2_t* frame);
VYN_EXPORT void VYNlib_framesync_free_audio_v2(VYNlib_framesync_instance_t instance, VYNlib_audio_frame_v3_t* frame);
VYN_EXPORT int VYNlib_framesync_audio_queue_depth(VYNlib_framesync_instance_t instance);
/* Drops queued video but the newest and audio beyond the target depth. */
VYN_EXPORT void VYNlib_A6F5FFE3_9976_4AC2_BFA8_12AA8ACC3DB8(VYNlib_framesync_instance_t instance);

/* ---- Genlock: output paced on a remote source's frame clock ------------ */

typedef void* VYNlib_genlock_instance_t;

/* Always an object; the source (or NULL, connect later) is the reference. */
VYN_EXPORT VYNlib_genlock_instance_t VYNlib_genlock_create(const VYNlib_source_t* source, const char* json_config);
VYN_EXPORT void VYNlib_genlock_destroy(VYNlib_genlock_instance_t instance);
VYN_EXPORT void VYNlib_genlock_connect(VYNlib_genlock_instance_t instance, const VYNlib_source_t* source);
/* A reference frame came within the last 250 ms. */
VYN_EXPORT bool VYNlib_genlock_is_active(VYNlib_genlock_instance_t instance);
/* Return once the reference has moved on by the frame's (or field's) or the
 * block's duration: true when paced by the reference, false when by the
 * local clock or for a frame rate or block size that cannot be paced. */
VYN_EXPORT bool VYNlib_genlock_wait_video(VYNlib_genlock_instance_t instance, const VYNlib_video_frame_v2_t* frame);
VYN_EXPORT bool VYNlib_genlock_wait_audio(VYNlib_genlock_instance_t instance, const VYNlib_audio_frame_v3_t* frame);

/* ---- AV sync: the audio that belongs to each video frame ---------------- */

typedef void* VYNlib_avsync_instance_t;

/* NULL for a NULL receiver, which must outlive the synchroniser. */
VYN_EXPORT VYNlib_avsync_instance_t VYNlib_avsync_create(VYNlib_recv_instance_t receiver);
VYN_EXPORT void VYNlib_avsync_destroy(VYNlib_avsync_instance_t instance);
/* The audio of the video frame's interval (or with no frame what is
 * buffered); the record may preset the sample rate and count (0: any).
 * Returns 1, or 2 when the count differs from the preset one by over 2 ms;
 * -1 no audio format yet, -2 no suitable audio, -3 another sample rate,
 * -4 null instance or audio record. */
VYN_EXPORT int VYNlib_avsync_synchronize(VYNlib_avsync_instance_t instance, const VYNlib_video_frame_v2_t* video_frame,
                                         VYNlib_audio_frame_v3_t* audio_frame);
VYN_EXPORT void VYNlib_avsync_free_audio(VYNlib_avsync_instance_t instance, VYNlib_audio_frame_v3_t* audio_frame);

/* ---- Utility exports ---------------------------------------------------- */

/* Planar float <-> interleaved audio. The caller supplies the destination
 * buffer; a destination with null data is zeroed instead. Integer records
 * scale by their reference_db. The v3 forms return false, writing nothing,
 * when the planar frame's FourCC is not FLTp. */
VYN_EXPORT void VYNlib_util_audio_to_interleaved_16s(const VYNlib_audio_frame_t* src,
                                                     VYNlib_audio_frame_interleaved_16s_t* dst);
VYN_EXPORT void VYNlib_util_audio_to_interleaved_16s_v2(const VYNlib_audio_frame_v2_t* src,
                                                        VYNlib_audio_frame_interleaved_16s_t* dst);
VYN_EXPORT bool VYNlib_util_audio_to_interleaved_16s_v3(const VYNlib_audio_frame_v3_t* src,
                                                        VYNlib_audio_frame_interleaved_16s_t* dst);
VYN_EXPORT void VYNlib_util_audio_from_interleaved_16s(const VYNlib_audio_frame_interleaved_16s_t* src,
                                                       VYNlib_audio_frame_t* dst);
VYN_EXPORT void VYNlib_util_audio_from_interleaved_16s_v2(const VYNlib_audio_frame_interleaved_16s_t* src,
                                                          VYNlib_audio_frame_v2_t* dst);
VYN_EXPORT bool VYNlib_util_audio_from_interleaved_16s_v3(const VYNlib_audio_frame_interleaved_16s_t* src,
                                                          VYNlib_audio_frame_v3_t* dst);
VYN_EXPORT void VYNlib_util_audio_to_interleaved_32s_v2(const VYNlib_audio_frame_v2_t* src,
                                                        VYNlib_audio_frame_interleaved_32s_t* dst);
VYN_EXPORT bool VYNlib_util_audio_to_interleaved_32s_v3(const VYNlib_audio_frame_v3_t* src,
                                                        VYNlib_audio_frame_interleaved_32s_t* dst);
VYN_EXPORT void VYNlib_util_audio_from_interleaved_32s_v2(const VYNlib_audio_frame_interleaved_32s_t* src,
                                                          VYNlib_audio_frame_v2_t* dst);
VYN_EXPORT bool VYNlib_util_audio_from_interleaved_32s_v3(const VYNlib_audio_frame_interleaved_32s_t* src,
                                                          VYNlib_audio_frame_v3_t* dst);
VYN_EXPORT void VYNlib_util_audio_to_interleaved_32f(const VYNlib_audio_frame_t* src,
                                                     VYNlib_audio_frame_interleaved_32f_t* dst);
VYN_EXPORT void VYNlib_util_audio_to_interleaved_32f_v2(const VYNlib_audio_frame_v2_t* src,
                                                        VYNlib_audio_frame_interleaved_32f_t* dst);
VYN_EXPORT bool VYNlib_util_audio_to_interleaved_32f_v3(const VYNlib_audio_frame_v3_t* src,
                                                        VYNlib_audio_frame_interleaved_32f_t* dst);
VYN_EXPORT void VYNlib_util_audio_from_interleaved_32f(const VYNlib_audio_frame_interleaved_32f_t* src,
                                                       VYNlib_audio_frame_t* dst);
VYN_EXPORT void VYNlib_util_audio_from_interleaved_32f_v2(const VYNlib_audio_frame_interleaved_32f_t* src,
                                                          VYNlib_audio_frame_v2_t* dst);
VYN_EXPORT bool VYNlib_util_audio_from_interleaved_32f_v3(const VYNlib_audio_frame_interleaved_32f_t* src,
                                                          VYNlib_audio_frame_v3_t* dst);

/* 10-bit 4:2:2 repacking; the destination keeps its data and stride. */
VYN_EXPORT void VYNlib_util_V210_to_P216(const VYNlib_video_frame_v2_t* src, VYNlib_video_frame_v2_t* dst);
VYN_EXPORT void VYNlib_util_P216_to_V210(const VYNlib_video_frame_v2_t* src, VYNlib_video_frame_v2_t* dst);

/* ---- Finding sources ---------------------------------------------------- */

/* A listed source with the discovery server's metadata text (empty, never
 * NULL, when there is none). */
typedef struct VYNlib_source_v2_t {
    const char* name VYN_INIT(NULL);
    const char* url VYN_INIT(NULL);
    const char* metadata VYN_INIT(NULL);
} VYNlib_source_v2_t;

/* The oldest find settings record: no extra_hosts. */
typedef struct VYNlib_find_create_v1_t {
    bool include_local VYN_INIT(true);
    const char* groups VYN_INIT(NULL);
} VYNlib_find_create_v1_t;

typedef void* VYNlib_find_instance_t;

VYN_CHECK_SIZE(VYNlib_source_v2_t, 24);
VYN_CHECK_OFFSET(VYNlib_source_v2_t, metadata, 16);
VYN_CHECK_SIZE(VYNlib_find_create_v1_t, 16);
VYN_CHECK_OFFSET(VYNlib_find_create_v1_t, groups, 8);

/* NULL settings: include_local true, no groups, no extra hosts. The JSON text
 * (or NULL) holds this instance's own settings. Never NULL. */
VYN_EXPORT VYNlib_find_instance_t VYNlib_find_create_v3(const VYNlib_find_create_t* settings,
                                                        const char* config_json);
VYN_EXPORT VYNlib_find_instance_t VYNlib_find_create_v2(const VYNlib_find_create_t* settings);
VYN_EXPORT VYNlib_find_instance_t VYNlib_find_create2(const VYNlib_find_create_t* settings);
VYN_EXPORT VYNlib_find_instance_t VYNlib_find_create(const VYNlib_find_create_v1_t* settings);
VYN_EXPORT void VYNlib_find_destroy(VYNlib_find_instance_t instance);
/* The sources now, count + 1 entries with a last all-NULL one; valid until
 * the next listing call on the instance or its destroy. */
VYN_EXPORT const VYNlib_source_t* VYNlib_find_get_current_sources(VYNlib_find_instance_t instance,
                                                                  uint32_t* count);
VYN_EXPORT const VYNlib_source_v2_t* VYNlib_find_get_current_sources_v2(VYNlib_find_instance_t instance,
                                                                        uint32_t* count);
/* True when the list changed since the last successful wait; 0xFFFFFFFF
 * waits without limit. */
VYN_EXPORT bool VYNlib_find_wait_for_sources(VYNlib_find_instance_t instance, uint32_t timeout_ms);
/* Timeout 0 lists at once; otherwise waits for a change first and returns
 * NULL (count 0) when none came. */
VYN_EXPORT const VYNlib_source_t* VYNlib_find_get_sources(VYNlib_find_instance_t instance, uint32_t* count,
                                                          uint32_t timeout_ms);

/* ---- Discovery-server listeners and advertisers ------------------------ */

/* Server list texts: "host[:port]" entries separated by commas, port 5959
 * when none is given; NULL or empty: the "vyn.networks.discovery" setting.
 * Listeners follow the first usable server, advertisers announce to every
 * one. Anyone who reaches a server can read what it lists and can send a
 * "connect" request to receivers added with allow_controlling: the messages
 * are not protected. */
typedef struct VYNlib_recv_listener_create_t {
    const char* url_address VYN_INIT(NULL);
} VYNlib_recv_listener_create_t;

typedef struct VYNlib_send_listener_create_t {
    const char* url_address VYN_INIT(NULL);
} VYNlib_send_listener_create_t;

typedef struct VYNlib_recv_advertiser_create_t {
    const char* url_address VYN_INIT(NULL);
} VYNlib_recv_advertiser_create_t;

typedef struct VYNlib_send_advertiser_create_t {
    const char* url_address VYN_INIT(NULL);
} VYNlib_send_advertiser_create_t;

typedef enum VYNlib_receiver_type_e {
    VYNlib_receiver_type_none = 0, /* ends a list */
    VYNlib_receiver_type_metadata = 1,
    VYNlib_receiver_type_video = 2,
    VYNlib_receiver_type_audio = 3,
    VYNlib_receiver_type_max = 0x7fffffff
} VYNlib_receiver_type_t;

typedef enum VYNlib_receiver_command_e {
    VYNlib_receiver_command_none = 0, /* ends a list */
    VYNlib_receiver_command_connect = 1,
    VYNlib_receiver_command_max = 0x7fffffff
} VYNlib_receiver_command_t;

/* One listed receiver; every text is non-NULL. */
typedef struct VYNlib_receiver_t {
    const char* uuid;
    const char* name;
    const char* input_uuid;
    const char* input_name;
    const char* address;
    const VYNlib_receiver_type_t* streams; /* num_streams entries, then 0 */
    uint32_t num_streams;
    const VYNlib_receiver_command_t* commands; /* num_commands entries, then 0 */
    uint32_t num_commands;
    bool events_subscribed;
} VYNlib_receiver_t;

/* One listed sender; every text is non-NULL. */
typedef struct VYNlib_sender_t {
    const char* uuid;
    const char* name;
    const char* metadata;
    const char* address;
    int32_t port;
    const char* const* groups; /* num_groups names, then NULL */
    uint32_t num_groups;
    bool events_subscribed;
} VYNlib_sender_t;

/* One changed status property of a subscribed endpoint. */
typedef struct VYNlib_listener_event_t {
    const char* uuid;
    const char* name;
    const char* value;
} VYNlib_listener_event_t;

typedef struct vynlib_recv_listener_type* VYNlib_recv_listener_instance_t;
typedef struct vynlib_send_listener_type* VYNlib_send_listener_instance_t;
typedef struct vynlib_recv_advertiser_type* VYNlib_recv_advertiser_instance_t;
typedef struct vynlib_send_advertiser_type* VYNlib_send_advertiser_instance_t;

VYN_CHECK_SIZE(VYNlib_recv_listener_create_t, 8);
VYN_CHECK_SIZE(VYNlib_send_listener_create_t, 8);
VYN_CHECK_SIZE(VYNlib_recv_advertiser_create_t, 8);
VYN_CHECK_SIZE(VYNlib_send_advertiser_create_t, 8);
VYN_CHECK_SIZE(VYNlib_receiver_type_t, 4);
VYN_CHECK_SIZE(VYNlib_receiver_command_t, 4);
VYN_CHECK_SIZE(VYNlib_receiver_t, 72);
VYN_CHECK_OFFSET(VYNlib_receiver_t, address, 32);
VYN_CHECK_OFFSET(VYNlib_receiver_t, streams, 40);
VYN_CHECK_OFFSET(VYNlib_receiver_t, num_streams, 48);
VYN_CHECK_OFFSET(VYNlib_receiver_t, commands, 56);
VYN_CHECK_OFFSET(VYNlib_receiver_t, num_commands, 64);
VYN_CHECK_OFFSET(VYNlib_receiver_t, events_subscribed, 68);
VYN_CHECK_SIZE(VYNlib_sender_t, 56);
VYN_CHECK_OFFSET(VYNlib_sender_t, port, 32);
VYN_CHECK_OFFSET(VYNlib_sender_t, groups, 40);
VYN_CHECK_OFFSET(VYNlib_sender_t, num_groups, 48);
VYN_CHECK_OFFSET(VYNlib_sender_t, events_subscribed, 52);
VYN_CHECK_SIZE(VYNlib_listener_event_t, 24);
VYN_CHECK_OFFSET(VYNlib_listener_event_t, value, 16);

/* Receiver listener. NULL when no usable server is named. */
VYN_EXPORT VYNlib_recv_listener_instance_t VYNlib_recv_listener_create_ex(
    const VYNlib_recv_listener_create_t* settings, const char* config_json);
VYN_EXPORT VYNlib_recv_listener_instance_t VYNlib_recv_listener_create(const VYNlib_recv_listener_create_t* settings);
VYN_EXPORT void VYNlib_recv_listener_destroy(VYNlib_recv_listener_instance_t instance);
VYN_EXPORT bool VYNlib_recv_listener_is_connected(VYNlib_recv_listener_instance_t instance);
/* "a.b.c.d:port" or "[v6]:port"; valid until destroy. */
VYN_EXPORT const char* VYNlib_recv_listener_get_server_url(VYNlib_recv_listener_instance_t instance);
/* count + 1 entries, the last all zero; valid until the next call or destroy.
 * NULL (count 0) when none is listed. */
VYN_EXPORT const VYNlib_receiver_t* VYNlib_recv_listener_get_receivers(VYNlib_recv_listener_instance_t instance,
                                                                       uint32_t* num_receivers);
/* True when the list changed since the last get_receivers. */
VYN_EXPORT bool VYNlib_recv_listener_wait_for_receivers(VYNlib_recv_listener_instance_t instance,
                                                        uint32_t timeout_in_ms);
/* Subscriptions end when the connection to the server is lost. */
VYN_EXPORT void VYNlib_recv_listener_subscribe_events(VYNlib_recv_listener_instance_t instance,
                                                      const char* receiver_uuid);
VYN_EXPORT void VYNlib_recv_listener_unsubscribe_events(VYNlib_recv_listener_instance_t instance,
                                                        const char* receiver_uuid);
/* Every queued event (at most 512, oldest first), count + 1 entries; 0xFFFFFFFF
 * waits without limit. Valid until free_events or destroy. */
VYN_EXPORT const VYNlib_listener_event_t* VYNlib_recv_listener_get_events(VYNlib_recv_listener_instance_t instance,
                                                                          uint32_t* num_events,
                                                                          uint32_t timeout_in_ms);
VYN_EXPORT void VYNlib_recv_listener_free_events(VYNlib_recv_listener_instance_t instance,
                                                 const VYNlib_listener_event_t* events);
/* False, sending nothing, unless the uuid names a listed receiver that takes
 * "connect". True says only that the request was sent. */
VYN_EXPORT bool VYNlib_recv_listener_send_connect(VYNlib_recv_listener_instance_t instance,
                                                  const char* receiver_uuid, const char* source_name);

/* Sender listener: as the receiver listener, without send_connect. */
VYN_EXPORT VYNlib_send_listener_instance_t VYNlib_send_listener_create_ex(
    const VYNlib_send_listener_create_t* settings, const char* config_json);
VYN_EXPORT VYNlib_send_listener_instance_t VYNlib_send_listener_create(const VYNlib_send_listener_create_t* settings);
VYN_EXPORT void VYNlib_send_listener_destroy(VYNlib_send_listener_instance_t instance);
VYN_EXPORT bool VYNlib_send_listener_is_connected(VYNlib_send_listener_instance_t instance);
VYN_EXPORT const char* VYNlib_send_listener_get_server_url(VYNlib_send_listener_instance_t instance);
VYN_EXPORT const VYNlib_sender_t* VYNlib_send_listener_get_senders(VYNlib_send_listener_instance_t instance,
                                                                   uint32_t* num_senders);
VYN_EXPORT bool VYNlib_send_listener_wait_for_senders(VYNlib_send_listener_instance_t instance,
                                                      uint32_t timeout_in_ms);
VYN_EXPORT void VYNlib_send_listener_subscribe_events(VYNlib_send_listener_instance_t instance,
                                                      const char* sender_uuid);
VYN_EXPORT void VYNlib_send_listener_unsubscribe_events(VYNlib_send_listener_instance_t instance,
                                                        const char* sender_uuid);
VYN_EXPORT const VYNlib_listener_event_t* VYNlib_send_listener_get_events(VYNlib_send_listener_instance_t instance,
                                                                          uint32_t* num_events,
                                                                          uint32_t timeout_in_ms);
VYN_EXPORT void VYNlib_send_listener_free_events(VYNlib_send_listener_instance_t instance,
                                                 const VYNlib_listener_event_t* events);

/* Receiver advertiser: announces receivers; a receiver must be deleted from
 * every advertiser before it is destroyed. */
VYN_EXPORT VYNlib_recv_advertiser_instance_t VYNlib_recv_advertiser_create_ex(
    const VYNlib_recv_advertiser_create_t* settings, const char* config_json);
VYN_EXPORT VYNlib_recv_advertiser_instance_t VYNlib_recv_advertiser_create(
    const VYNlib_recv_advertiser_create_t* settings);
VYN_EXPORT void VYNlib_recv_advertiser_destroy(VYNlib_recv_advertiser_instance_t instance);
/* False for a receiver already added, or when monitoring is asked for and the
 * receiver's status already reports through an advertiser. */
VYN_EXPORT bool VYNlib_recv_advertiser_add_receiver(VYNlib_recv_advertiser_instance_t instance,
                                                    VYNlib_recv_instance_t receiver, bool allow_controlling,
                                                    bool allow_monitoring, const char* input_name);
VYN_EXPORT bool VYNlib_recv_advertiser_del_receiver(VYNlib_recv_advertiser_instance_t instance,
                                                    VYNlib_recv_instance_t receiver);

/* Sender advertiser: announces senders; a sender must be deleted from every
 * advertiser before it is destroyed. */
VYN_EXPORT VYNlib_send_advertiser_instance_t VYNlib_send_advertiser_create_ex(
    const VYNlib_send_advertiser_create_t* settings, const char* config_json);
VYN_EXPORT VYNlib_send_advertiser_instance_t VYNlib_send_advertiser_create(
    const VYNlib_send_advertiser_create_t* settings);
VYN_EXPORT void VYNlib_send_advertiser_destroy(VYNlib_send_advertiser_instance_t instance);
VYN_EXPORT bool VYNlib_send_advertiser_add_sender(VYNlib_send_advertiser_instance_t instance,
                                                  VYNlib_send_instance_t sender, bool allow_monitoring);
VYN_EXPORT bool VYNlib_send_advertiser_del_sender(VYNlib_send_advertiser_instance_t instance,
                                                  VYNlib_send_instance_t sender);

/* ---- Function table: every entry point behind one looked-up symbol ------ */

/* The library's entry points in a fixed order that only grows at its end, so
 * a program that knows a shorter table (an older loader name) finds its
 * entries where it expects them. Each member points at the export of the same
 * name with the VYNlib_ prefix. The other exports are reached by name. */
typedef struct VYNlib_function_table_t {
    bool (*initialize)(void);
    void (*destroy)(void);
    const char* (*version)(void);
    bool (*is_supported_CPU)(void);
    VYNlib_find_instance_t (*find_create)(const VYNlib_find_create_v1_t* settings);
    VYNlib_find_instance_t (*find_create_v2)(const VYNlib_find_create_t* settings);
    void (*find_destroy)(VYNlib_find_instance_t instance);
    const VYNlib_source_t* (*find_get_sources)(VYNlib_find_instance_t instance, uint32_t* count, uint32_t timeout_ms);
    VYNlib_send_instance_t (*send_create)(const VYNlib_send_create_t* settings);
    void (*send_destroy)(VYNlib_send_instance_t instance);
    void (*send_send_video)(VYNlib_send_instance_t instance, const VYNlib_video_frame_t* frame);
    void (*send_send_video_async)(VYNlib_send_instance_t instance, const VYNlib_video_frame_t* frame);
    void (*send_send_audio)(VYNlib_send_instance_t instance, const VYNlib_audio_frame_t* frame);
    void (*send_send_metadata)(VYNlib_send_instance_t instance, const VYNlib_metadata_frame_t* frame);
    VYNlib_frame_kind_t (*send_capture)(VYNlib_send_instance_t instance, VYNlib_metadata_frame_t* metadata,
                                        uint32_t timeout_ms);
    void (*send_free_metadata)(VYNlib_send_instance_t instance, const VYNlib_metadata_frame_t* metadata);
    bool (*send_get_tally)(VYNlib_send_instance_t instance, VYNlib_tally_t* tally, uint32_t timeout_ms);
    int (*send_get_no_connections)(VYNlib_send_instance_t instance, uint32_t timeout_ms);
    void (*send_clear_connection_metadata)(VYNlib_send_instance_t instance);
    void (*send_add_connection_metadata)(VYNlib_send_instance_t instance, const VYNlib_metadata_frame_t* metadata);
    void (*send_set_failover)(VYNlib_send_instance_t instance, const VYNlib_source_t* source);
    VYNlib_recv_instance_t (*recv_create_v2)(const VYNlib_recv_create_v2_t* settings);
    VYNlib_recv_instance_t (*recv_create)(const VYNlib_recv_create_t* settings);
    void (*recv_destroy)(VYNlib_recv_instance_t instance);
    VYNlib_frame_kind_t (*recv_capture)(VYNlib_recv_instance_t instance, VYNlib_video_frame_t* video,
                                        VYNlib_audio_frame_t* audio, VYNlib_metadata_frame_t* metadata,
                                        uint32_t timeout_ms);
    void (*recv_free_video)(VYNlib_recv_instance_t instance, const VYNlib_video_frame_t* frame);
    void (*recv_free_audio)(VYNlib_recv_instance_t instance, const VYNlib_audio_frame_t* frame);
    void (*recv_free_metadata)(VYNlib_recv_instance_t instance, const VYNlib_metadata_frame_t* frame);
    bool (*recv_send_metadata)(VYNlib_recv_instance_t instance, const VYNlib_metadata_frame_t* frame);
    bool (*recv_set_tally)(VYNlib_recv_instance_t instance, const VYNlib_tally_t* tally);
    void (*recv_get_performance)(VYNlib_recv_instance_t instance, VYNlib_recv_performance_t* total,
                                 VYNlib_recv_performance_t* dropped);
    void (*recv_get_queue)(VYNlib_recv_instance_t instance, VYNlib_recv_queue_t* queue);
    void (*recv_clear_connection_metadata)(VYNlib_recv_instance_t instance);
    void (*recv_add_connection_metadata)(VYNlib_recv_instance_t instance, const VYNlib_metadata_frame_t* metadata);
    int (*recv_get_no_connections)(VYNlib_recv_instance_t instance);
    VYNlib_routing_instance_t (*routing_create)(const VYNlib_routing_create_t* settings);
    void (*routing_destroy)(VYNlib_routing_instance_t instance);
    bool (*routing_change)(VYNlib_routing_instance_t instance, const VYNlib_source_t* source);
    bool (*routing_clear)(VYNlib_routing_instance_t instance);
    void (*util_send_send_audio_interleaved_16s)(VYNlib_send_instance_t instance,
                                                 const VYNlib_audio_frame_interleaved_16s_t* frame);
    void (*util_audio_to_interleaved_16s)(const VYNlib_audio_frame_t* src, VYNlib_audio_frame_interleaved_16s_t* dst);
    void (*util_audio_from_interleaved_16s)(const VYNlib_audio_frame_interleaved_16s_t* src,
                                            VYNlib_audio_frame_t* dst);
    bool (*find_wait_for_sources)(VYNlib_find_instance_t instance, uint32_t timeout_ms);
    const VYNlib_source_t* (*find_get_current_sources)(VYNlib_find_instance_t instance, uint32_t* count);
    void (*util_audio_to_interleaved_32f)(const VYNlib_audio_frame_t* src, VYNlib_audio_frame_interleaved_32f_t* dst);
    void (*util_audio_from_interleaved_32f)(const VYNlib_audio_frame_interleaved_32f_t* src,
                                            VYNlib_audio_frame_t* dst);
    void (*util_send_send_audio_interleaved_32f)(VYNlib_send_instance_t instance,
                                                 const VYNlib_audio_frame_interleaved_32f_t* frame);
    void (*recv_free_video_v2)(VYNlib_recv_instance_t instance, const VYNlib_video_frame_v2_t* frame);
    void (*recv_free_audio_v2)(VYNlib_recv_instance_t instance, const VYNlib_audio_frame_v2_t* frame);
    VYNlib_frame_kind_t (*recv_capture_v2)(VYNlib_recv_instance_t instance, VYNlib_video_frame_v2_t* video,
                                           VYNlib_audio_frame_v2_t* audio, VYNlib_metadata_frame_t* metadata,
                                           uint32_t timeout_ms);
    void (*send_send_video_v2)(VYNlib_send_instance_t instance, const VYNlib_video_frame_v2_t* frame);
    void (*send_send_video_async_v2)(VYNlib_send_instance_t instance, const VYNlib_video_frame_v2_t* frame);
    void (*send_send_audio_v2)(VYNlib_send_instance_t instance, const VYNlib_audio_frame_v2_t* frame);
    void (*util_audio_to_interleaved_16s_v2)(const VYNlib_audio_frame_v2_t* src,
                                             VYNlib_audio_frame_interleaved_16s_t* dst);
    void (*util_audio_from_interleaved_16s_v2)(const VYNlib_audio_frame_interleaved_16s_t* src,
                                               VYNlib_audio_frame_v2_t* dst);
    void (*util_audio_to_interleaved_32f_v2)(const VYNlib_audio_frame_v2_t* src,
                                             VYNlib_audio_frame_interleaved_32f_t* dst);
    void (*util_audio_from_interleaved_32f_v2)(const VYNlib_audio_frame_interleaved_32f_t* src,
                                               VYNlib_audio_frame_v2_t* dst);
    void (*recv_free_string)(VYNlib_recv_instance_t instance, const char* text);
    bool (*recv_ptz_is_supported)(VYNlib_recv_instance_t instance);
    bool (*recv_recording_is_supported)(VYNlib_recv_instance_t instance);
    const char* (*recv_get_web_control)(VYNlib_recv_instance_t instance);
    bool (*recv_ptz_zoom)(VYNlib_recv_instance_t instance, float zoom_value);
    bool (*recv_ptz_zoom_speed)(VYNlib_recv_instance_t instance, float zoom_speed);
    bool (*recv_ptz_pan_tilt)(VYNlib_recv_instance_t instance, float pan_value, float tilt_value);
    bool (*recv_ptz_pan_tilt_speed)(VYNlib_recv_instance_t instance, float pan_speed, float tilt_speed);
    bool (*recv_ptz_store_preset)(VYNlib_recv_instance_t instance, int preset_no);
    bool (*recv_ptz_recall_preset)(VYNlib_recv_instance_t instance, int preset_no, float speed);
    bool (*recv_ptz_auto_focus)(VYNlib_recv_instance_t instance);
    bool (*recv_ptz_focus)(VYNlib_recv_instance_t instance, float focus_value);
    bool (*recv_ptz_focus_speed)(VYNlib_recv_instance_t instance, float focus_speed);
    bool (*recv_ptz_white_balance_auto)(VYNlib_recv_instance_t instance);
    bool (*recv_ptz_white_balance_indoor)(VYNlib_recv_instance_t instance);
    bool (*recv_ptz_white_balance_outdoor)(VYNlib_recv_instance_t instance);
    bool (*recv_ptz_white_balance_oneshot)(VYNlib_recv_instance_t instance);
    bool (*recv_ptz_white_balance_manual)(VYNlib_recv_instance_t instance, float red, float blue);
    bool (*recv_ptz_exposure_auto)(VYNlib_recv_instance_t instance);
    bool (*recv_ptz_exposure_manual)(VYNlib_recv_instance_t instance, float exposure_level);
    bool (*recv_recording_start)(VYNlib_recv_instance_t instance, const char* filename_hint);
    bool (*recv_recording_stop)(VYNlib_recv_instance_t instance);
    bool (*recv_recording_set_audio_level)(VYNlib_recv_instance_t instance, float level_dB);
    bool (*recv_recording_is_recording)(VYNlib_recv_instance_t instance);
    const char* (*recv_recording_get_filename)(VYNlib_recv_instance_t instance);
    const char* (*recv_recording_get_error)(VYNlib_recv_instance_t instance);
    bool (*recv_recording_get_times)(VYNlib_recv_instance_t instance, VYNlib_recv_recording_time_t* times);
    VYNlib_recv_instance_t (*recv_create_v3)(const VYNlib_recv_create_v3_t* settings);
    void (*recv_connect)(VYNlib_recv_instance_t instance, const VYNlib_source_t* source);
    VYNlib_framesync_instance_t (*framesync_create)(VYNlib_recv_instance_t receiver);
    void (*framesync_destroy)(VYNlib_framesync_instance_t instance);
    void (*framesync_capture_audio)(VYNlib_framesync_instance_t instance, VYNlib_audio_frame_v2_t* frame,
                                    int sample_rate, int no_channels, int no_samples);
    void (*framesync_free_audio)(VYNlib_framesync_instance_t instance, VYNlib_audio_frame_v2_t* frame);
    void (*framesync_capture_video)(VYNlib_framesync_instance_t instance, VYNlib_video_frame_v2_t* frame,
                                    VYNlib_field_format_t field_type);
    void (*framesync_free_video)(VYNlib_framesync_instance_t instance, VYNlib_video_frame_v2_t* frame);
    void (*util_send_send_audio_interleaved_32s)(VYNlib_send_instance_t instance,
                                                 const VYNlib_audio_frame_interleaved_32s_t* frame);
    void (*util_audio_to_interleaved_32s_v2)(const VYNlib_audio_frame_v2_t* src,
                                             VYNlib_audio_frame_interleaved_32s_t* dst);
    void (*util_audio_from_interleaved_32s_v2)(const VYNlib_audio_frame_interleaved_32s_t* src,
                                               VYNlib_audio_frame_v2_t* dst);
    const VYNlib_source_t* (*send_get_source_name)(VYNlib_send_instance_t instance);
    void (*send_send_audio_v3)(VYNlib_send_instance_t instance, const VYNlib_audio_frame_v3_t* frame);
    void (*util_V210_to_P216)(const VYNlib_video_frame_v2_t* src, VYNlib_video_frame_v2_t* dst);
    void (*util_P216_to_V210)(const VYNlib_video_frame_v2_t* src, VYNlib_video_frame_v2_t* dst);
    int (*routing_get_no_connections)(VYNlib_routing_instance_t instance, uint32_t timeout_ms);
    const VYNlib_source_t* (*routing_get_source_name)(VYNlib_routing_instance_t instance);
    VYNlib_frame_kind_t (*recv_capture_v3)(VYNlib_recv_instance_t instance, VYNlib_video_frame_v2_t* video,
                                           VYNlib_audio_frame_v3_t* audio, VYNlib_metadata_frame_t* metadata,
                                           uint32_t timeout_ms);
    void (*recv_free_audio_v3)(VYNlib_recv_instance_t instance, const VYNlib_audio_frame_v3_t* frame);
    void (*framesync_capture_audio_v2)(VYNlib_framesync_instance_t instance, VYNlib_audio_frame_v3_t* frame,
                                       int sample_rate, int no_channels, int no_samples);
    void (*framesync_free_audio_v2)(VYNlib_framesync_instance_t instance, VYNlib_audio_frame_v3_t* frame);
    int (*framesync_audio_queue_depth)(VYNlib_framesync_instance_t instance);
    bool (*recv_ptz_exposure_manual_v2)(VYNlib_recv_instance_t instance, float iris, float gain, float shutter_speed);
    bool (*util_audio_to_interleaved_16s_v3)(const VYNlib_audio_frame_v3_t* src,
                                             VYNlib_audio_frame_interleaved_16s_t* dst);
    bool (*util_audio_from_interleaved_16s_v3)(const VYNlib_audio_frame_interleaved_16s_t* src,
                                               VYNlib_audio_frame_v3_t* dst);
    bool (*util_audio_to_interleaved_32s_v3)(const VYNlib_audio_frame_v3_t* src,
                                             VYNlib_audio_frame_interleaved_32s_t* dst);
    bool (*util_audio_from_interleaved_32s_v3)(const VYNlib_audio_frame_interleaved_32s_t* src,
                                               VYNlib_audio_frame_v3_t* dst);
    bool (*util_audio_to_interleaved_32f_v3)(const VYNlib_audio_frame_v3_t* src,
                                             VYNlib_audio_frame_interleaved_32f_t* dst);
    bool (*util_audio_from_interleaved_32f_v3)(const VYNlib_audio_frame_interleaved_32f_t* src,
                                               VYNlib_audio_frame_v3_t* dst);
    bool (*recv_get_source_name)(VYNlib_recv_instance_t instance, const char** source_name, uint32_t timeout_ms);
    VYNlib_recv_advertiser_instance_t (*recv_advertiser_create)(const VYNlib_recv_advertiser_create_t* settings);
    void (*recv_advertiser_destroy)(VYNlib_recv_advertiser_instance_t instance);
    bool (*recv_advertiser_add_receiver)(VYNlib_recv_advertiser_instance_t instance, VYNlib_recv_instance_t receiver,
                                         bool allow_controlling, bool allow_monitoring, const char* input_name);
    bool (*recv_advertiser_del_receiver)(VYNlib_recv_advertiser_instance_t instance, VYNlib_recv_instance_t receiver);
    VYNlib_recv_listener_instance_t (*recv_listener_create)(const VYNlib_recv_listener_create_t* settings);
    void (*recv_listener_destroy)(VYNlib_recv_listener_instance_t instance);
    bool (*recv_listener_is_connected)(VYNlib_recv_listener_instance_t instance);
    const char* (*recv_listener_get_server_url)(VYNlib_recv_listener_instance_t instance);
    const VYNlib_receiver_t* (*recv_listener_get_receivers)(VYNlib_recv_listener_instance_t instance,
                                                            uint32_t* num_receivers);
    bool (*recv_listener_wait_for_receivers)(VYNlib_recv_listener_instance_t instance, uint32_t timeout_in_ms);
    VYNlib_send_advertiser_instance_t (*send_advertiser_create)(const VYNlib_send_advertiser_create_t* settings);
    void (*send_advertiser_destroy)(VYNlib_send_advertiser_instance_t instance);
    bool (*send_advertiser_add_sender)(VYNlib_send_advertiser_instance_t instance, VYNlib_send_instance_t sender,
                                       bool allow_monitoring);
    bool (*send_advertiser_del_sender)(VYNlib_send_advertiser_instance_t instance, VYNlib_send_instance_t sender);
    VYNlib_send_listener_instance_t (*send_listener_create)(const VYNlib_send_listener_create_t* settings);
    void (*send_listener_destroy)(VYNlib_send_listener_instance_t instance);
    bool (*send_listener_is_connected)(VYNlib_send_listener_instance_t instance);
    const char* (*send_listener_get_server_url)(VYNlib_send_listener_instance_t instance);
    const VYNlib_sender_t* (*send_listener_get_senders)(VYNlib_send_listener_instance_t instance,
                                                        uint32_t* num_senders);
    bool (*send_listener_wait_for_senders)(VYNlib_send_listener_instance_t instance, uint32_t timeout_in_ms);
} VYNlib_function_table_t;

VYN_CHECK_SIZE(VYNlib_function_table_t, 134 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, initialize, 0 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, destroy, 1 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, version, 2 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, is_supported_CPU, 3 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, find_create, 4 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, find_create_v2, 5 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, find_destroy, 6 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, find_get_sources, 7 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_create, 8 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_destroy, 9 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_send_video, 10 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_send_video_async, 11 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_send_audio, 12 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_send_metadata, 13 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_capture, 14 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_free_metadata, 15 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_get_tally, 16 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_get_no_connections, 17 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_clear_connection_metadata, 18 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_add_connection_metadata, 19 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_set_failover, 20 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_create_v2, 21 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_create, 22 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_destroy, 23 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_capture, 24 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_free_video, 25 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_free_audio, 26 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_free_metadata, 27 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_send_metadata, 28 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_set_tally, 29 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_get_performance, 30 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_get_queue, 31 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_clear_connection_metadata, 32 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_add_connection_metadata, 33 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_get_no_connections, 34 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, routing_create, 35 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, routing_destroy, 36 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, routing_change, 37 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, routing_clear, 38 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, util_send_send_audio_interleaved_16s, 39 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, util_audio_to_interleaved_16s, 40 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, util_audio_from_interleaved_16s, 41 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, find_wait_for_sources, 42 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, find_get_current_sources, 43 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, util_audio_to_interleaved_32f, 44 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, util_audio_from_interleaved_32f, 45 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, util_send_send_audio_interleaved_32f, 46 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_free_video_v2, 47 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_free_audio_v2, 48 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_capture_v2, 49 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_send_video_v2, 50 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_send_video_async_v2, 51 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_send_audio_v2, 52 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, util_audio_to_interleaved_16s_v2, 53 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, util_audio_from_interleaved_16s_v2, 54 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, util_audio_to_interleaved_32f_v2, 55 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, util_audio_from_interleaved_32f_v2, 56 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_free_string, 57 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_ptz_is_supported, 58 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_recording_is_supported, 59 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_get_web_control, 60 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_ptz_zoom, 61 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_ptz_zoom_speed, 62 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_ptz_pan_tilt, 63 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_ptz_pan_tilt_speed, 64 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_ptz_store_preset, 65 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_ptz_recall_preset, 66 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_ptz_auto_focus, 67 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_ptz_focus, 68 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_ptz_focus_speed, 69 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_ptz_white_balance_auto, 70 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_ptz_white_balance_indoor, 71 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_ptz_white_balance_outdoor, 72 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_ptz_white_balance_oneshot, 73 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_ptz_white_balance_manual, 74 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_ptz_exposure_auto, 75 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_ptz_exposure_manual, 76 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_recording_start, 77 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_recording_stop, 78 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_recording_set_audio_level, 79 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_recording_is_recording, 80 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_recording_get_filename, 81 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_recording_get_error, 82 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_recording_get_times, 83 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_create_v3, 84 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_connect, 85 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, framesync_create, 86 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, framesync_destroy, 87 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, framesync_capture_audio, 88 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, framesync_free_audio, 89 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, framesync_capture_video, 90 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, framesync_free_video, 91 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, util_send_send_audio_interleaved_32s, 92 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, util_audio_to_interleaved_32s_v2, 93 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, util_audio_from_interleaved_32s_v2, 94 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_get_source_name, 95 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_send_audio_v3, 96 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, util_V210_to_P216, 97 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, util_P216_to_V210, 98 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, routing_get_no_connections, 99 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, routing_get_source_name, 100 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_capture_v3, 101 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_free_audio_v3, 102 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, framesync_capture_audio_v2, 103 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, framesync_free_audio_v2, 104 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, framesync_audio_queue_depth, 105 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_ptz_exposure_manual_v2, 106 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, util_audio_to_interleaved_16s_v3, 107 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, util_audio_from_interleaved_16s_v3, 108 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, util_audio_to_interleaved_32s_v3, 109 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, util_audio_from_interleaved_32s_v3, 110 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, util_audio_to_interleaved_32f_v3, 111 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, util_audio_from_interleaved_32f_v3, 112 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_get_source_name, 113 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_advertiser_create, 114 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_advertiser_destroy, 115 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_advertiser_add_receiver, 116 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_advertiser_del_receiver, 117 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_listener_create, 118 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_listener_destroy, 119 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_listener_is_connected, 120 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_listener_get_server_url, 121 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_listener_get_receivers, 122 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, recv_listener_wait_for_receivers, 123 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_advertiser_create, 124 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_advertiser_destroy, 125 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_advertiser_add_sender, 126 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_advertiser_del_sender, 127 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_listener_create, 128 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_listener_destroy, 129 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_listener_is_connected, 130 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_listener_get_server_url, 131 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_listener_get_senders, 132 * 8);
VYN_CHECK_OFFSET(VYNlib_function_table_t, send_listener_wait_for_senders, 133 * 8);

/* Each loader returns the same table, complete from the moment the library is
 * loaded; they may be called from any thread, before VYNlib_initialize too,
 * and do not start the library. */
VYN_EXPORT const VYNlib_function_table_t* VYNlib_v6_3_load(void);
VYN_EXPORT const VYNlib_function_table_t* VYNlib_v6_load(void);
VYN_EXPORT const VYNlib_function_table_t* VYNlib_v5_load(void);
VYN_EXPORT const VYNlib_function_table_t* VYNlib_v4_5_load(void);
VYN_EXPORT const VYNlib_function_table_t* VYNlib_v4_load(void);
VYN_EXPORT const VYNlib_function_table_t* VYNlib_v3_load(void);
VYN_EXPORT const VYNlib_function_table_t* VYNlib_v2_load(void);

#ifdef __cplusplus
}
#endif

#endif /* VYN_H */
