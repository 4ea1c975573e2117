// The function table and its seven loaders. The table is complete when the
// library is loaded (its entries are link-time constants), so callers racing
// on first use can never see a part-filled one, and the loaders need no
// context.
#include "vyn.h"

// Listener and advertiser exports not yet in the library: weak references,
// null until they are built, when they bind like every other entry.
extern "C" {
// A weak symbol with no definition links cleanly and has address zero, so the table entry that
// names it is null and a program has to test the entry before calling it. With C linkage the
// symbol carries no parameter types, so the linker would not notice a signature here that had
// drifted from the definition.
VYNlib_recv_listener_instance_t VYNlib_recv_listener_create(const VYNlib_recv_listener_create_t*) __attribute__((weak));
// Each weak name binds on its own: a non-null create entry does not prove that the matching
// destroy entry is bound too.
void VYNlib_recv_listener_destroy(VYNlib_recv_listener_instance_t) __attribute__((weak));
// Without the weak attribute, taking this address in the table would be a hard reference, and
// linking or loading would fail wherever no definition exists.
bool VYNlib_recv_listener_is_connected(VYNlib_recv_listener_instance_t) __attribute__((weak));
// The text that vynlib_listener_context::server_url gives belongs to the context, so a definition
// that forwards it hands out a pointer that dies with the handle.
const char* VYNlib_recv_listener_get_server_url(VYNlib_recv_listener_instance_t) __attribute__((weak));
// vynlib_listener_context::get_records has the same shape: it returns an array the context owns,
// writes the count, and frees that array at the next listing. A definition built on it passes this
// lifetime rule on to the caller.
const VYNlib_receiver_t* VYNlib_recv_listener_get_receivers(VYNlib_recv_listener_instance_t,
                                                            uint32_t*) __attribute__((weak));
bool VYNlib_recv_listener_wait_for_receivers(VYNlib_recv_listener_instance_t, uint32_t) __attribute__((weak));
// The sender side has its own handle and record types. Its names are separate symbols from the
// receiver side, so one set can be null while the other is usable.
VYNlib_send_listener_instance_t VYNlib_send_listener_create(const VYNlib_send_listener_create_t*) __attribute__((weak));
void VYNlib_send_listener_destroy(VYNlib_send_listener_instance_t) __attribute__((weak));
bool VYNlib_send_listener_is_connected(VYNlib_send_listener_instance_t) __attribute__((weak));
const char* VYNlib_send_listener_get_server_url(VYNlib_send_listener_instance_t) __attribute__((weak));
// The sender context's get_records allocates one zeroed record past the count, so a count of 2
// comes with an array of three.
const VYNlib_sender_t* VYNlib_send_listener_get_senders(VYNlib_send_listener_instance_t,
                                                        uint32_t*) __attribute__((weak));
bool VYNlib_send_listener_wait_for_senders(VYNlib_send_listener_instance_t, uint32_t) __attribute__((weak));
// The definition in api/recv_advertiser_exports.cpp fills this entry when its object is linked in.
// A weak reference alone does not pull an object out of a static archive, so the object has to be
// linked directly or be needed by something else.
VYNlib_recv_advertiser_instance_t VYNlib_recv_advertiser_create(const VYNlib_recv_advertiser_create_t*) __attribute__((weak));
// Its definition deletes the advertiser behind the handle, so a null handle is accepted and a
// handle must not be used after this call.
void VYNlib_recv_advertiser_destroy(VYNlib_recv_advertiser_instance_t) __attribute__((weak));
// The first bool allows controlling and the second allows monitoring. Both have the same type, so
// swapping them at a call compiles without complaint.
bool VYNlib_recv_advertiser_add_receiver(VYNlib_recv_advertiser_instance_t, VYNlib_recv_instance_t, bool, bool,
                                         const char*) __attribute__((weak));
// The receiver is identified by its own handle, the one given to the add call; add returns only a
// bool, so there is no registration number to keep.
bool VYNlib_recv_advertiser_del_receiver(VYNlib_recv_advertiser_instance_t,
                                         VYNlib_recv_instance_t) __attribute__((weak));
// Leaving the entry null, rather than pointing it at a stub that returns null, lets a program tell
// an absent feature from a create call that was refused.
VYNlib_send_advertiser_instance_t VYNlib_send_advertiser_create(const VYNlib_send_advertiser_create_t*) __attribute__((weak));
void VYNlib_send_advertiser_destroy(VYNlib_send_advertiser_instance_t) __attribute__((weak));
// This takes one bool and no input name, unlike the receiver's add call, so the two entries have
// different function types and cannot stand in for each other.
bool VYNlib_send_advertiser_add_sender(VYNlib_send_advertiser_instance_t, VYNlib_send_instance_t,
                                       bool) __attribute__((weak));
bool VYNlib_send_advertiser_del_sender(VYNlib_send_advertiser_instance_t,
                                       VYNlib_send_instance_t) __attribute__((weak));
}

namespace {

// Each entry is a function address or a weak null; nothing is computed at run time. Designated
// initialisers must follow the field order of the struct, and a field with no line here would be
// null, so a new field needs its line in the matching place. Old and new forms sit side by side:
// find_create takes the v1 record and find_create_v2 the current one, framesync_capture_audio
// fills a v2 frame and framesync_capture_audio_v2 a v3 frame. Pointing an old entry at the newer
// function would make programs pass the wrong struct.
const VYNlib_function_table_t function_table = {
    .initialize = VYNlib_initialize,
    .destroy = VYNlib_destroy,
    .version = VYNlib_version,
    .is_supported_CPU = VYNlib_is_supported_CPU,
    .find_create = VYNlib_find_create,
    .find_create_v2 = VYNlib_find_create_v2,
    .find_destroy = VYNlib_find_destroy,
    .find_get_sources = VYNlib_find_get_sources,
    .send_create = VYNlib_send_create,
    .send_destroy = VYNlib_send_destroy,
    .send_send_video = VYNlib_send_send_video,
    .send_send_video_async = VYNlib_send_send_video_async,
    .send_send_audio = VYNlib_send_send_audio,
    .send_send_metadata = VYNlib_send_send_metadata,
    .send_capture = VYNlib_send_capture,
    .send_free_metadata = VYNlib_send_free_metadata,
    .send_get_tally = VYNlib_send_get_tally,
    .send_get_no_connections = VYNlib_send_get_no_connections,
    .send_clear_connection_metadata = VYNlib_send_clear_connection_metadata,
    .send_add_connection_metadata = VYNlib_send_add_connection_metadata,
    .send_set_failover = VYNlib_send_set_failover,
    .recv_create_v2 = VYNlib_recv_create_v2,
    .recv_create = VYNlib_recv_create,
    .recv_destroy = VYNlib_recv_destroy,
    .recv_capture = VYNlib_recv_capture,
    .recv_free_video = VYNlib_recv_free_video,
    .recv_free_audio = VYNlib_recv_free_audio,
    .recv_free_metadata = VYNlib_recv_free_metadata,
    .recv_send_metadata = VYNlib_recv_send_metadata,
    .recv_set_tally = VYNlib_recv_set_tally,
    .recv_get_performance = VYNlib_recv_get_performance,
    .recv_get_queue = VYNlib_recv_get_queue,
    .recv_clear_connection_metadata = VYNlib_recv_clear_connection_metadata,
    .recv_add_connection_metadata = VYNlib_recv_add_connection_metadata,
    .recv_get_no_connections = VYNlib_recv_get_no_connections,
    .routing_create = VYNlib_routing_create,
    .routing_destroy = VYNlib_routing_destroy,
    .routing_change = VYNlib_routing_change,
    .routing_clear = VYNlib_routing_clear,
    .util_send_send_audio_interleaved_16s = VYNlib_util_send_send_audio_interleaved_16s,
    .util_audio_to_interleaved_16s = VYNlib_util_audio_to_interleaved_16s,
    .util_audio_from_interleaved_16s = VYNlib_util_audio_from_interleaved_16s,
    .find_wait_for_sources = VYNlib_find_wait_for_sources,
    .find_get_current_sources = VYNlib_find_get_current_sources,
    .util_audio_to_interleaved_32f = VYNlib_util_audio_to_interleaved_32f,
    .util_audio_from_interleaved_32f = VYNlib_util_audio_from_interleaved_32f,
    .util_send_send_audio_interleaved_32f = VYNlib_util_send_send_audio_interleaved_32f,
    .recv_free_video_v2 = VYNlib_recv_free_video_v2,
    .recv_free_audio_v2 = VYNlib_recv_free_audio_v2,
    .recv_capture_v2 = VYNlib_recv_capture_v2,
    .send_send_video_v2 = VYNlib_send_send_video_v2,
    .send_send_video_async_v2 = VYNlib_send_send_video_async_v2,
    .send_send_audio_v2 = VYNlib_send_send_audio_v2,
    .util_audio_to_interleaved_16s_v2 = VYNlib_util_audio_to_interleaved_16s_v2,
    .util_audio_from_interleaved_16s_v2 = VYNlib_util_audio_from_interleaved_16s_v2,
    .util_audio_to_interleaved_32f_v2 = VYNlib_util_audio_to_interleaved_32f_v2,
    .util_audio_from_interleaved_32f_v2 = VYNlib_util_audio_from_interleaved_32f_v2,
    .recv_free_string = VYNlib_recv_free_string,
    .recv_ptz_is_supported = VYNlib_recv_ptz_is_supported,
    .recv_recording_is_supported = VYNlib_recv_recording_is_supported,
    .recv_get_web_control = VYNlib_recv_get_web_control,
    .recv_ptz_zoom = VYNlib_recv_ptz_zoom,
    .recv_ptz_zoom_speed = VYNlib_recv_ptz_zoom_speed,
    .recv_ptz_pan_tilt = VYNlib_recv_ptz_pan_tilt,
    .recv_ptz_pan_tilt_speed = VYNlib_recv_ptz_pan_tilt_speed,
    .recv_ptz_store_preset = VYNlib_recv_ptz_store_preset,
    .recv_ptz_recall_preset = VYNlib_recv_ptz_recall_preset,
    .recv_ptz_auto_focus = VYNlib_recv_ptz_auto_focus,
    .recv_ptz_focus = VYNlib_recv_ptz_focus,
    .recv_ptz_focus_speed = VYNlib_recv_ptz_focus_speed,
    .recv_ptz_white_balance_auto = VYNlib_recv_ptz_white_balance_auto,
    .recv_ptz_white_balance_indoor = VYNlib_recv_ptz_white_balance_indoor,
    .recv_ptz_white_balance_outdoor = VYNlib_recv_ptz_white_balance_outdoor,
    .recv_ptz_white_balance_oneshot = VYNlib_recv_ptz_white_balance_oneshot,
    .recv_ptz_white_balance_manual = VYNlib_recv_ptz_white_balance_manual,
    .recv_ptz_exposure_auto = VYNlib_recv_ptz_exposure_auto,
    .recv_ptz_exposure_manual = VYNlib_recv_ptz_exposure_manual,
    .recv_recording_start = VYNlib_recv_recording_start,
    .recv_recording_stop = VYNlib_recv_recording_stop,
    .recv_recording_set_audio_level = VYNlib_recv_recording_set_audio_level,
    .recv_recording_is_recording = VYNlib_recv_recording_is_recording,
    .recv_recording_get_filename = VYNlib_recv_recording_get_filename,
    .recv_recording_get_error = VYNlib_recv_recording_get_error,
    .recv_recording_get_times = VYNlib_recv_recording_get_times,
    .recv_create_v3 = VYNlib_recv_create_v3,
    .recv_connect = VYNlib_recv_connect,
    .framesync_create = VYNlib_framesync_create,
    .framesync_destroy = VYNlib_framesync_destroy,
    .framesync_capture_audio = VYNlib_framesync_capture_audio,
    .framesync_free_audio = VYNlib_framesync_free_audio,
    .framesync_capture_video = VYNlib_framesync_capture_video,
    .framesync_free_video = VYNlib_framesync_free_video,
    .util_send_send_audio_interleaved_32s = VYNlib_util_send_send_audio_interleaved_32s,
    .util_audio_to_interleaved_32s_v2 = VYNlib_util_audio_to_interleaved_32s_v2,
    .util_audio_from_interleaved_32s_v2 = VYNlib_util_audio_from_interleaved_32s_v2,
    .send_get_source_name = VYNlib_send_get_source_name,
    .send_send_audio_v3 = VYNlib_send_send_audio_v3,
    .util_V210_to_P216 = VYNlib_util_V210_to_P216,
    .util_P216_to_V210 = VYNlib_util_P216_to_V210,
    .routing_get_no_connections = VYNlib_routing_get_no_connections,
    .routing_get_source_name = VYNlib_routing_get_source_name,
    .recv_capture_v3 = VYNlib_recv_capture_v3,
    .recv_free_audio_v3 = VYNlib_recv_free_audio_v3,
    .framesync_capture_audio_v2 = VYNlib_framesync_capture_audio_v2,
    .framesync_free_audio_v2 = VYNlib_framesync_free_audio_v2,
    .framesync_audio_queue_depth = VYNlib_framesync_audio_queue_depth,
    .recv_ptz_exposure_manual_v2 = VYNlib_recv_ptz_exposure_manual_v2,
    .util_audio_to_interleaved_16s_v3 = VYNlib_util_audio_to_interleaved_16s_v3,
    .util_audio_from_interleaved_16s_v3 = VYNlib_util_audio_from_interleaved_16s_v3,
    .util_audio_to_interleaved_32s_v3 = VYNlib_util_audio_to_interleaved_32s_v3,
    .util_audio_from_interleaved_32s_v3 = VYNlib_util_audio_from_interleaved_32s_v3,
    .util_audio_to_interleaved_32f_v3 = VYNlib_util_audio_to_interleaved_32f_v3,
    .util_audio_from_interleaved_32f_v3 = VYNlib_util_audio_from_interleaved_32f_v3,
    .recv_get_source_name = VYNlib_recv_get_source_name,
    .recv_advertiser_create = VYNlib_recv_advertiser_create,
    .recv_advertiser_destroy = VYNlib_recv_advertiser_destroy,
    .recv_advertiser_add_receiver = VYNlib_recv_advertiser_add_receiver,
    .recv_advertiser_del_receiver = VYNlib_recv_advertiser_del_receiver,
    .recv_listener_create = VYNlib_recv_listener_create,
    .recv_listener_destroy = VYNlib_recv_listener_destroy,
    .recv_listener_is_connected = VYNlib_recv_listener_is_connected,
    .recv_listener_get_server_url = VYNlib_recv_listener_get_server_url,
    .recv_listener_get_receivers = VYNlib_recv_listener_get_receivers,
    .recv_listener_wait_for_receivers = VYNlib_recv_listener_wait_for_receivers,
    .send_advertiser_create = VYNlib_send_advertiser_create,
    .send_advertiser_destroy = VYNlib_send_advertiser_destroy,
    .send_advertiser_add_sender = VYNlib_send_advertiser_add_sender,
    .send_advertiser_del_sender = VYNlib_send_advertiser_del_sender,
    .send_listener_create = VYNlib_send_listener_create,
    .send_listener_destroy = VYNlib_send_listener_destroy,
    .send_listener_is_connected = VYNlib_send_listener_is_connected,
    .send_listener_get_server_url = VYNlib_send_listener_get_server_url,
    .send_listener_get_senders = VYNlib_send_listener_get_senders,
    .send_listener_wait_for_senders = VYNlib_send_listener_wait_for_senders,
};

}  // namespace

extern "C" {

// The loaders return the address of one static object, which stays valid while the library is
// loaded and must not be freed by the caller. Programs built against different headers thus share
// one layout: a field inserted, removed or moved in the middle would make an older program call
// the wrong function, so new fields belong at the end.
VYN_EXPORT const VYNlib_function_table_t* VYNlib_v6_3_load(void) { return &function_table; }
VYN_EXPORT const VYNlib_function_table_t* VYNlib_v6_load(void) { return &function_table; }
VYN_EXPORT const VYNlib_function_table_t* VYNlib_v5_load(void) { return &function_table; }
// The name selects nothing: there is no version check and no cut-down table, so the weak entries
// can be null through this loader as well.
VYN_EXPORT const VYNlib_function_table_t* VYNlib_v4_5_load(void) { return &function_table; }
VYN_EXPORT const VYNlib_function_table_t* VYNlib_v4_load(void) { return &function_table; }
VYN_EXPORT const VYNlib_function_table_t* VYNlib_v3_load(void) { return &function_table; }
// A program that knows only the leading fields can use this pointer as it stands, since later
// fields lie beyond the ones it reads.
VYN_EXPORT const VYNlib_function_table_t* VYNlib_v2_load(void) { return &function_table; }

}
