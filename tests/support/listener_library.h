// The listener and advertiser exports of libvyn.so, with the sender and
// receiver calls their tests need, loaded with dlopen in a process of the
// test's own (a child), never linked in.
#pragma once

#include <dlfcn.h>

#include <type_traits>

#include "tests/support/find_library.h"
#include "vyn.h"

namespace vyn::test {

// An X-macro: X is applied to each name in turn, so the pointer, its lookup and its check all come
// from one list. These are the 23 listener exports, 12 for receivers and 11 for senders;
// has_listeners tests just these.
#define VYN_LISTENING_CALLS(X)                                                                                  \
    X(VYNlib_recv_listener_create_ex) X(VYNlib_recv_listener_create) X(VYNlib_recv_listener_destroy)          \
    X(VYNlib_recv_listener_is_connected) X(VYNlib_recv_listener_get_server_url)                               \
    X(VYNlib_recv_listener_get_receivers) X(VYNlib_recv_listener_wait_for_receivers)                          \
    X(VYNlib_recv_listener_subscribe_events) X(VYNlib_recv_listener_unsubscribe_events)                       \
    X(VYNlib_recv_listener_get_events) X(VYNlib_recv_listener_free_events) X(VYNlib_recv_listener_send_connect) \
    X(VYNlib_send_listener_create_ex) X(VYNlib_send_listener_create) X(VYNlib_send_listener_destroy)          \
    X(VYNlib_send_listener_is_connected) X(VYNlib_send_listener_get_server_url)                               \
    X(VYNlib_send_listener_get_senders) X(VYNlib_send_listener_wait_for_senders)                              \
    X(VYNlib_send_listener_subscribe_events) X(VYNlib_send_listener_unsubscribe_events)                       \
    X(VYNlib_send_listener_get_events) X(VYNlib_send_listener_free_events)
// Adds 10 advertiser exports and 10 plain sender and receiver calls, 43 names in all. A name added
// here or above also needs the constants at the end of listener_calls changed, or a complete
// library no longer equals `all`.
#define VYN_LISTENER_CALLS(X)                                                                                   \
    VYN_LISTENING_CALLS(X)                                                                                      \
    X(VYNlib_recv_advertiser_create_ex) X(VYNlib_recv_advertiser_create) X(VYNlib_recv_advertiser_destroy)    \
    X(VYNlib_recv_advertiser_add_receiver) X(VYNlib_recv_advertiser_del_receiver)                             \
    X(VYNlib_send_advertiser_create_ex) X(VYNlib_send_advertiser_create) X(VYNlib_send_advertiser_destroy)    \
    X(VYNlib_send_advertiser_add_sender) X(VYNlib_send_advertiser_del_sender)                                 \
    X(VYNlib_send_create) X(VYNlib_send_destroy) X(VYNlib_send_send_video_v2) X(VYNlib_send_get_tally)        \
    X(VYNlib_recv_create_v3) X(VYNlib_recv_destroy) X(VYNlib_recv_capture_v2) X(VYNlib_recv_free_video_v2)    \
    X(VYNlib_recv_set_tally) X(VYNlib_recv_connect)

// A table of function pointers named like the exports, so that a call reads as it would with the
// library linked in. Pointers are null until load() and stay null for an export the library lacks.
// The library is not closed again here.
struct listener_calls {
    void* library = nullptr;
// decltype only reads the type from the declaration in vyn.h, so no symbol has to be linked. The
// leading :: picks that declaration and not the member of the same name.
#define VYN_DECLARE_CALL(name) decltype(&::name) name = nullptr;
    VYN_LISTENER_CALLS(VYN_DECLARE_CALL)
#undef VYN_DECLARE_CALL

    // The number of the exports above that the library has.
    int load() {
        // RTLD_NOW makes a library with unresolved functions fail here and not at some later call;
        // RTLD_LOCAL keeps its symbols from serving libraries loaded afterwards. VYN_BINARY_DIR
        // has to be a string literal, as it is joined to the file name by the preprocessor's
        // neighbouring literals.
        library = ::dlopen(VYN_BINARY_DIR "/libvyn.so", RTLD_NOW | RTLD_LOCAL);
        if (!library) return 0;
        int found = 0;
// Each name found adds 1 to the count, so a caller compares the result with `all` to learn whether
// the table is complete.
#define VYN_LOAD_CALL(name)                                                                   \
    name = reinterpret_cast<std::remove_reference_t<decltype(name)>>(::dlsym(library, #name)); \
    found += name != nullptr;
        VYN_LISTENER_CALLS(VYN_LOAD_CALL)
#undef VYN_LOAD_CALL
        return found;
    }
    // The listeners' own exports are there.
    bool has_listeners() const {
        // Starting from the library handle gives false before load() and after a failed one.
        bool all = library != nullptr;
#define VYN_HAS_CALL(name) all = all && name != nullptr;
        VYN_LISTENING_CALLS(VYN_HAS_CALL)
#undef VYN_HAS_CALL
        return all;
    }
    // The 23 listening calls and the 10 advertiser calls: 12 + 11 + 10 = 33.
    static constexpr int listener_exports = 33;
    // The 10 more are 4 sender calls and 6 receiver calls, which gives 43.
    static constexpr int all = listener_exports + 10;
};

}  // namespace vyn::test
