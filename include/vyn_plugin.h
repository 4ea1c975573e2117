/*
 * The interface between the library and its plug-ins: shared libraries that
 * add sources, receivers and senders of their own. A plug-in exports one
 * function, `vyn_plugin_v2`, and implements the abstract classes below.
 *
 * Rules for plug-in authors:
 * - Build with the same C++ standard library as the library (on Linux,
 *   libstdc++ with its default ABI): the entry point receives a
 *   std::shared_ptr, whose layout and control block both sides must share.
 * - Keep every class's virtual operations exactly in the order declared here.
 *   No class of the family has a virtual destructor, and nothing is ever
 *   deleted through these interfaces: the root object is released through the
 *   shared pointer the plug-in made (its deleter runs plug-in code, so the
 *   library releases it before closing the plug-in library); receive and
 *   send instances go back through the `destroy` of the factory that made
 *   them; listeners through `remove_changed_listener`; source arrays through
 *   `release_sources`.
 * - Every call may arrive on any thread, several at a time. A plug-in may
 *   call `changed` and the callbacks from any thread, also from inside a call
 *   into it. A listener's `changed` must not ask for the source list on the
 *   thread that still holds an earlier list.
 * - Compressed frames (H.264, HEVC with or without alpha, AAC) travel in one
 *   buffer: a 44-byte header, the payload, then the extra data (parameter
 *   sets or decoder configuration). A compressed frame's `data_size` in its
 *   description counts payload and extra data together: the buffer handed
 *   back holds 44 + data_size bytes. A committed frame whose header says more
 *   than that is dropped.
 */
#ifndef VYN_PLUGIN_H
#define VYN_PLUGIN_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vyn.h"

class VYN_plugin_interface_v2;
class VYN_recv_callbacks;
struct VYN_plugin_send_settings;
struct VYN_plugin_recv_settings;

/* A pointer-sized value that the host relays without reading it. */
typedef std::intptr_t VYN_plugin_value_t;

/* Completion of one frame handed to a sender instance. */
class VYN_send_async_completion {
public:
    /* Slot 0: the instance no longer needs the frame. Called once per frame. */
    virtual void completed() = 0;

protected:
    ~VYN_send_async_completion() = default;
};

/* The root object of a plug-in. */
class VYN_plugin_interface_v2 {
public:
    /* A plug-in's list of sources. */
    class find_interface {
    public:
        /* A listener: the list changed and should be asked for again. */
        class find_changed_interface {
        public:
            virtual void changed() = 0; /* slot 0 */

        protected:
            ~find_changed_interface() = default;
        };

        virtual void add_changed_listener(find_changed_interface* listener) = 0;    /* slot 0 */
        virtual void remove_changed_listener(find_changed_interface* listener) = 0; /* slot 1 */
        /* Slot 2: `count` entries (count written), or null when there are
         * none. Array and texts stay valid until release_sources. */
        virtual const VYNlib_source_t* get_sources(std::uint32_t* count) = 0;
        /* Slot 3: after every non-null get_sources, and never otherwise. */
        virtual void release_sources() = 0;

    protected:
        ~find_interface() = default;
    };

    /* A plug-in's receiver factory. */
    class recv_interface {
    public:
        /* A receive instance, as `create` hands it back. */
        class recv_inst_interface {
        public:
            /* Slot 0: a metadata text for the source (timecode 0 for texts the
             * library makes itself). May be called from inside the plug-in's
             * own callbacks. */
            virtual void send_metadata(const char* xml, std::int64_t timecode) = 0;

        protected:
            ~recv_inst_interface() = default;
        };

        /* Slot 0: on success stores a recv_inst_interface* in *instance;
         * false leaves it null. */
        virtual bool create(void** instance, const VYN_plugin_recv_settings* settings) = 0;
        /* Slot 1: stops calling back before it returns. */
        virtual void destroy(void* instance) = 0;

    protected:
        ~recv_interface() = default;
    };

    /* A plug-in's sender factory. */
    class send_interface {
    public:
        /* Where a sender instance reports back. */
        class send_data_callbacks_type {
        public:
            virtual void on_data(void* value) = 0;                                      /* slot 0 */
            virtual void on_tally(std::uint32_t program, std::uint32_t preview) = 0;    /* slot 1: absolute */
            /* Slot 2: current consumers of video kind 0, video kind 1 and audio. */
            virtual void on_connections(std::uint32_t video0, std::uint32_t video1, std::uint32_t audio) = 0;

        protected:
            ~send_data_callbacks_type() = default;
        };

        /* One sender instance. A frame stays valid until its completion is
         * called; a non-null completion is called exactly once per call. */
        class send_inst_interface {
        public:
            /* Slot 0: the frame's u32 at byte offset 12 is its stream kind, 0 or 1. */
            virtual void send_video(const void* frame, VYN_send_async_completion* completion) = 0;
            virtual void send_audio(const void* frame, VYN_send_async_completion* completion) = 0;    /* slot 1 */
            virtual void send_metadata(const void* frame, VYN_send_async_completion* completion) = 0; /* slot 2 */

        protected:
            ~send_inst_interface() = default;
        };

        virtual bool create(send_inst_interface** instance, const VYN_plugin_send_settings* settings) = 0; /* slot 0 */
        virtual void destroy(send_inst_interface* instance) = 0;                                          /* slot 1 */

    protected:
        ~send_interface() = default;
    };

    virtual bool is_valid() = 0;                                       /* slot 0 */
    virtual recv_interface* get_recv_interface() = 0;                  /* slot 1: null without receivers */
    virtual send_interface* get_send_interface() = 0;                  /* slot 2: null without senders */
    virtual find_interface* get_find_interface() = 0;                  /* slot 3: null without sources */
    virtual VYN_plugin_value_t query(VYN_plugin_value_t request) = 0;  /* slot 4: 0 for no answer */

protected:
    ~VYN_plugin_interface_v2() = default;
};

/* The library's own side: the host, and the handle its users hold. */
class VYN_plugin_interface_v2_ex : public VYN_plugin_interface_v2 {
public:
    /* Slot 5: registers a plug-in that lives in the process already; false
     * when it is null, not valid, or its name is taken (ignoring case). */
    virtual bool add_plugin(const char* name, std::shared_ptr<VYN_plugin_interface_v2> plugin) = 0;
    /* Slot 6: the first non-zero answer of the named plug-in (ignoring case),
     * or of every plug-in in load order when the name is null. */
    virtual VYN_plugin_value_t query_plugin(const char* name, VYN_plugin_value_t request) = 0;

protected:
    ~VYN_plugin_interface_v2_ex() = default;
};

struct VYN_plugin_send_settings {
    VYN_plugin_value_t context; /* passed through unchanged to every plug-in sender */
    VYN_plugin_interface_v2::send_interface::send_data_callbacks_type* callbacks; /* non-null */
};

/* Valid only during recv_interface::create: a plug-in copies what it keeps. */
struct VYN_plugin_recv_settings {
    const char* source_name;
    const char* source_url; /* may be the empty text */
    VYN_recv_callbacks* callbacks; /* never null */
    std::uint32_t version;         /* always 1 */
    std::uint32_t reserved_gap;
    std::uint64_t reserved0; /* always 0 */
    std::uint64_t reserved1; /* always 0 */
};

/* A video frame as the plug-in describes it. */
struct VYN_plugin_video_desc {
    std::uint32_t size;
    std::uint32_t data_size; /* compressed: payload + extra data, in bytes */
    std::uint32_t fourcc;
    std::int32_t width;
    std::int32_t height;
    std::uint8_t has_alpha;
    std::uint8_t reserved_gap[3];
    std::int32_t frame_rate_n;
    std::int32_t frame_rate_d;
    float aspect_ratio;
    std::int32_t frame_format; /* 0 progressive, 1 first field, 2 second field, 3 interleaved */
    std::int64_t timecode;     /* 100 ns units */
    std::int64_t timestamp;    /* 100 ns units */
    std::int32_t stream_kind;  /* compressed: 1 full quality, other values low quality */
    std::uint8_t reserved[12];
    const char* metadata; /* the frame's metadata text, or null; copied at allocation */
};

/* An audio frame as the plug-in describes it (note: samples, channels, rate). */
struct VYN_plugin_audio_desc {
    std::uint32_t size;
    std::uint32_t data_size; /* compressed: payload (+ extra data for AAC), in bytes */
    std::uint32_t fourcc;    /* "Opus", AAC 0x000000FF, anything else planar float */
    std::int32_t samples;
    std::int32_t channels;
    std::int32_t sample_rate;
    std::int64_t timecode;
    std::int64_t timestamp;
    const char* metadata; /* copied at allocation */
};

struct VYN_plugin_metadata_desc {
    std::uint32_t size;
    std::int32_t length; /* bytes of text without its NUL; negative gets no buffer */
    std::int64_t timecode;
};

/* The library's receive end, handed to a plug-in's receive instance. */
class VYN_recv_callbacks {
public:
    /* Slot 0: a buffer for one video frame; hands back the layout to write
     * (FourCC, line stride; a compressed frame: its own FourCC and 0) and
     * the data pointer (null when no memory was had: commit it discarded). */
    virtual void* alloc_video(const VYN_plugin_video_desc* desc, std::uint32_t* fourcc, std::uint32_t* stride,
                              void** data) = 0;
    /* Slot 1: the same for audio (stride: the channel stride of planar float). */
    virtual void* alloc_audio(const VYN_plugin_audio_desc* desc, std::uint32_t* fourcc, std::uint32_t* stride,
                              void** data) = 0;
    /* Slot 2: room for length + 1 bytes of text, or null. */
    virtual void* alloc_metadata(const VYN_plugin_metadata_desc* desc, char** text) = 0;
    /* Slots 3-5: hand the frame over, or give it back with discard set. */
    virtual void commit_video(void* handle, bool discard, const VYN_plugin_video_desc* desc) = 0;
    virtual void commit_audio(void* handle, bool discard, const VYN_plugin_audio_desc* desc) = 0;
    virtual void commit_metadata(char* text, bool discard, const VYN_plugin_metadata_desc* desc) = 0;
    /* Slot 6: may be called from inside recv_interface::create. */
    virtual void connection_changed(bool connected) = 0;
    virtual void reserved() = 0; /* slot 7 */

protected:
    ~VYN_recv_callbacks() = default;
};

/* The compressed-frame header as the plug-in fills it (offsets in bytes). */
enum : std::uint32_t {
    VYN_plugin_header_size = 44,
    VYN_plugin_header_flags_offset = 24,  /* u32, bit 0 keyframe */
    VYN_plugin_header_payload_offset = 28, /* u32 payload bytes */
    VYN_plugin_header_extra_offset = 32,   /* u32 extra-data bytes */
    VYN_plugin_audio_fourcc_aac = 0x000000FFu,
};

/* The entry point every plug-in library exports (plain symbol name). */
typedef bool (*VYN_plugin_entry_t)(std::shared_ptr<VYN_plugin_interface_v2>* plugin);
#define VYN_PLUGIN_ENTRY extern "C" __attribute__((visibility("default"))) bool vyn_plugin_v2

static_assert(sizeof(VYN_plugin_send_settings) == 16, "VYN_plugin_send_settings size");
static_assert(sizeof(VYN_plugin_recv_settings) == 48, "VYN_plugin_recv_settings size");
static_assert(offsetof(VYN_plugin_recv_settings, callbacks) == 16, "recv settings callbacks offset");
static_assert(offsetof(VYN_plugin_recv_settings, version) == 24, "recv settings version offset");
static_assert(offsetof(VYN_plugin_recv_settings, reserved0) == 32, "recv settings reserved0 offset");
static_assert(sizeof(VYN_plugin_video_desc) == 80, "VYN_plugin_video_desc size");
static_assert(offsetof(VYN_plugin_video_desc, frame_rate_n) == 24, "video desc frame rate offset");
static_assert(offsetof(VYN_plugin_video_desc, frame_format) == 36, "video desc frame format offset");
static_assert(offsetof(VYN_plugin_video_desc, timecode) == 40, "video desc timecode offset");
static_assert(offsetof(VYN_plugin_video_desc, stream_kind) == 56, "video desc stream kind offset");
static_assert(offsetof(VYN_plugin_video_desc, metadata) == 72, "video desc metadata offset");
static_assert(sizeof(VYN_plugin_audio_desc) == 48, "VYN_plugin_audio_desc size");
static_assert(offsetof(VYN_plugin_audio_desc, sample_rate) == 20, "audio desc sample rate offset");
static_assert(offsetof(VYN_plugin_audio_desc, timecode) == 24, "audio desc timecode offset");
static_assert(offsetof(VYN_plugin_audio_desc, metadata) == 40, "audio desc metadata offset");
static_assert(sizeof(VYN_plugin_metadata_desc) == 16, "VYN_plugin_metadata_desc size");
static_assert(offsetof(VYN_plugin_metadata_desc, timecode) == 8, "metadata desc timecode offset");
static_assert(sizeof(VYNlib_source_t) == 16, "source entry size");

#endif /* VYN_PLUGIN_H */
