/* Exports not in the library yet: the export audit and the table test expect
 * each one absent (and its table slot empty), so a name comes off this list
 * as soon as its export is built. */
#define VYN_EXPORTS_NOT_YET_BUILT(X) \
    X(VYNlib_recv_listener_create_ex) \
    X(VYNlib_recv_listener_create) \
    X(VYNlib_recv_listener_destroy) \
    X(VYNlib_recv_listener_is_connected) \
    X(VYNlib_recv_listener_get_server_url) \
    X(VYNlib_recv_listener_get_receivers) \
    X(VYNlib_recv_listener_wait_for_receivers) \
    X(VYNlib_recv_listener_subscribe_events) \
    X(VYNlib_recv_listener_unsubscribe_events) \
    X(VYNlib_recv_listener_get_events) \
    X(VYNlib_recv_listener_free_events) \
    X(VYNlib_recv_listener_send_connect) \
    X(VYNlib_send_listener_create_ex) \
    X(VYNlib_send_listener_create) \
    X(VYNlib_send_listener_destroy) \
    X(VYNlib_send_listener_is_connected) \
    X(VYNlib_send_listener_get_server_url) \
    X(VYNlib_send_listener_get_senders) \
    X(VYNlib_send_listener_wait_for_senders) \
    X(VYNlib_send_listener_subscribe_events) \
    X(VYNlib_send_listener_unsubscribe_events) \
    X(VYNlib_send_listener_get_events) \
    X(VYNlib_send_listener_free_events) \
    X(VYNlib_recv_advertiser_create_ex) \
    X(VYNlib_recv_advertiser_create) \
    X(VYNlib_recv_advertiser_destroy) \
    X(VYNlib_recv_advertiser_add_receiver) \
    X(VYNlib_recv_advertiser_del_receiver) \
    X(VYNlib_send_advertiser_create_ex) \
    X(VYNlib_send_advertiser_create) \
    X(VYNlib_send_advertiser_destroy) \
    X(VYNlib_send_advertiser_add_sender) \
    X(VYNlib_send_advertiser_del_sender)
