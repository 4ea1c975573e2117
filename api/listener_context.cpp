/*
 * Turns a listener's snapshots and event batches into plain C arrays and keeps what they point to
 * alive. A listing takes a snapshot, build_records fills the array with pointers into it, and the
 * listener then keeps the snapshot under the array's address. Events follow the same path, with
 * the set of live arrays guarded by a mutex. To let go, the listener first drops its side and then
 * the array is deleted, so the listener has to be the last thing destroyed.
 */
#include "api/listener_context.h"

#include <cstring>

#include "core/net/address_parse.h"
#include "core/settings/settings.h"

namespace {

using vyn::common::endpoint_snapshot;

// The returned pointer is stored in records while more strings are added, so the container must
// not move its elements when it grows.
const char* keep(endpoint_snapshot& s, std::string text) {
    s.strings.push_back(std::move(text));
    return s.strings.back().c_str();
}

std::string address_text(const asio::ip::address& a) { return a.to_string(); }

// Appends n + 1 values (the last zero) to the list bytes; the offset of the
// first is returned, since the buffer may still move while records are built.
template <class T>
size_t append_list(endpoint_snapshot& s, const std::vector<T>& values) {
    // Rounds the current size up to T's alignment: 12 bytes with an alignment of 8 give (12 + 7) /
    // 8 * 8 = 16. Only the offset is aligned, so the buffer's start must suit T as well.
    size_t at = (s.lists.size() + alignof(T) - 1) / alignof(T) * alignof(T);
    s.lists.resize(at + (values.size() + 1) * sizeof(T), 0);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty()) std::memcpy(s.lists.data() + at, values.data(), values.size() * sizeof(T));
    return at;
}

// The pointer holds only until the next append_list, which may move the buffer.
template <class T>
const T* list_at(endpoint_snapshot& s, size_t offset) {
    return reinterpret_cast<const T*>(s.lists.data() + offset);
}

}  // namespace

void build_records(endpoint_snapshot& s, VYNlib_receiver_t* records) {
    std::vector<std::pair<size_t, size_t>> offsets;
    size_t i = 0;
    for (const auto& e : s.endpoints) {
        VYNlib_receiver_t& r = records[i++];
        std::vector<VYNlib_receiver_type_t> streams;
        // The type is a set of bits, so one endpoint can yield several streams, listed as
        // metadata, video, audio.
        if (e->type() & vyn::tdns::endpoint_type_metadata) streams.push_back(VYNlib_receiver_type_metadata);
        if (e->type() & vyn::tdns::endpoint_type_video) streams.push_back(VYNlib_receiver_type_video);
        if (e->type() & vyn::tdns::endpoint_type_audio) streams.push_back(VYNlib_receiver_type_audio);
        std::vector<VYNlib_receiver_command_t> commands;
        for (const auto& c : e->control_capabilities_const())
            if (c.name == "connect") commands.push_back(VYNlib_receiver_command_connect);
        // to_string returns a temporary, so its text is stored in the snapshot. The name below is
        // pointed at directly and relies on the endpoint staying alive in the snapshot.
        r.uuid = keep(s, e->id().to_string());
        r.name = e->name().c_str();
        r.input_uuid = keep(s, e->input_id().to_string());
        r.input_name = e->input_name().c_str();
        r.address = keep(s, address_text(e->address()));
        r.num_streams = uint32_t(streams.size());
        r.num_commands = uint32_t(commands.size());
        r.events_subscribed = s.subscribed.count(e->id()) != 0;
        // With four-byte values, three streams and their closing zero fill 16 bytes, so the first
        // endpoint's commands start at offset 16.
        offsets.push_back({append_list(s, streams), append_list(s, commands)});
    }
    // Offsets become pointers only now that the last list has been appended and the buffer no
    // longer moves.
    for (size_t k = 0; k < offsets.size(); ++k) {
        records[k].streams = list_at<VYNlib_receiver_type_t>(s, offsets[k].first);
        records[k].commands = list_at<VYNlib_receiver_command_t>(s, offsets[k].second);
    }
}

void build_records(endpoint_snapshot& s, VYNlib_sender_t* records) {
    std::vector<size_t> offsets;
    size_t i = 0;
    for (const auto& e : s.endpoints) {
        VYNlib_sender_t& r = records[i++];
        std::vector<const char*> groups;
        // The list stores pointers to these kept strings, so both the strings and the list bytes
        // must last as long as the record.
        for (const auto& g : e->groups_const()) groups.push_back(keep(s, g));
        r.uuid = keep(s, e->id().to_string());
        r.name = e->name().c_str();
        r.metadata = e->metadata().c_str();
        r.address = keep(s, address_text(e->address()));
        r.port = int32_t(e->port());
        r.num_groups = uint32_t(groups.size());
        r.events_subscribed = s.subscribed.count(e->id()) != 0;
        offsets.push_back(append_list(s, groups));
    }
    for (size_t k = 0; k < offsets.size(); ++k) records[k].groups = list_at<const char*>(s, offsets[k]);
}

// The address is read through listener_ because l has been moved from by then; this needs
// listener_ declared before server_url_.
template <class L, class R>
vynlib_listener_context<L, R>::vynlib_listener_context(std::unique_ptr<L> l)
    : listener_(std::move(l)),
      server_url_(endpoint_to_string(listener_->server_endpoint().address(), listener_->server_endpoint().port())) {}

template <class L, class R>
vynlib_listener_context<L, R>* vynlib_listener_context<L, R>::create(const char* url_address,
                                                                       const char* config_json) {
    std::unique_ptr<L> l;
    {
        // The store only names the server.
        Processing::VYN::Config::settings store(config_json);
        // The store is gone before the context is made, so the listener must not hold on to it.
        l = L::create(store, url_address);
    }
    return l ? new vynlib_listener_context(std::move(l)) : nullptr;
}

template <class L, class R>
vynlib_listener_context<L, R>::~vynlib_listener_context() {
    // Records and event arrays go back while the listener still exists, since the release calls
    // are made on it.
    release_records();
    {
        std::lock_guard<std::mutex> g(events_mutex_);
        for (const auto* a : event_arrays_) {
            listener_->release_event_list(a);
            delete[] a;
        }
        event_arrays_.clear();
    }
    listener_.reset();
}

// No mutex guards last_records_, so listings on one handle must not overlap.
template <class L, class R>
void vynlib_listener_context<L, R>::release_records() {
    if (!last_records_) return;
    listener_->release_snapshot(last_records_);
    delete[] last_records_;
    last_records_ = nullptr;
}

template <class L, class R>
const R* vynlib_listener_context<L, R>::get_records(uint32_t* count) {
    if (count) *count = 0;
    // The previous array is freed before the new snapshot is taken, so the caller loses it even
    // when this call returns null.
    release_records();
    auto snapshot = listener_->take_snapshot();
    if (!snapshot) return nullptr;
    const size_t n = snapshot->endpoints.size();
    // The extra zeroed record closes the array and makes an empty listing non-null with a count of
    // 0; null means there was no snapshot.
    R* records = new R[n + 1]();
    build_records(*snapshot, records);
    snapshot->records = records;
    listener_->keep_snapshot(std::move(snapshot));
    last_records_ = records;
    if (count) *count = uint32_t(n);
    return records;
}

template <class L, class R>
const VYNlib_listener_event_t* vynlib_listener_context<L, R>::get_events(uint32_t* count, uint32_t timeout_ms) {
    if (count) *count = 0;
    auto batch = listener_->wait_for_event(timeout_ms);
    if (!batch || batch->events.empty()) return nullptr;
    const size_t n = batch->events.size();
    auto* array = new VYNlib_listener_event_t[n + 1]();
    size_t i = 0;
    // The texts stay in the batch, which is why the listener keeps it until the array is released.
    for (const auto& e : batch->events) array[i++] = {e.id.c_str(), e.name.c_str(), e.value.c_str()};
    batch->array = array;
    listener_->keep_event_list(std::move(batch));
    if (count) *count = uint32_t(n);
    // The lock is taken only after the wait, so another thread can free arrays while this one is
    // blocked.
    std::lock_guard<std::mutex> g(events_mutex_);
    event_arrays_.insert(array);
    return array;
}

template <class L, class R>
void vynlib_listener_context<L, R>::free_events(const VYNlib_listener_event_t* events) {
    {
        std::lock_guard<std::mutex> g(events_mutex_);
        // Only an array this handle gave out and has not taken back.
        if (!events || !event_arrays_.erase(events)) return;
    }
    // The erase above lets just one caller past for each array, so this can run without the lock.
    listener_->release_event_list(events);
    delete[] events;
}

// The member bodies live in this source file, so other files can link only against the pairs
// instantiated here.
template class vynlib_listener_context<vyn::common::receiver::listener, VYNlib_receiver_t>;
template class vynlib_listener_context<vyn::common::sender::listener, VYNlib_sender_t>;
