/*
 * Forwards the calls on two movable handles to the shared implementation objects behind them. A
 * handle closes what it holds when it is destroyed or assigned over, and a move leaves the source
 * empty, so its destructor closes nothing. The `impl_ &&` tests give an empty handle its false
 * answer without reaching the implementation.
 */
#include "platform/quic/connection.h"

#include "platform/quic/connection_impl.h"

namespace qor_quic {

connection_type::connection_type(std::shared_ptr<details::connection_impl> impl) : impl_(std::move(impl)) {}
connection_type::~connection_type() {
    if (impl_) impl_->close();
}
connection_type::connection_type(connection_type&& o) noexcept : impl_(std::move(o.impl_)) {}
connection_type& connection_type::operator=(connection_type&& o) noexcept {
    // Without this test a self-assignment would close the connection it is meant to keep.
    if (this != &o) {
        if (impl_) impl_->close();
        impl_ = std::move(o.impl_);
    }
    return *this;
}

connection_type connection_type::outgoing(details::registration_type& registration,
                                          const connection_settings_type& settings) {
    // The loop picked here stays the connection's loop: its socket, timers and posted work all run
    // there.
    return connection_type(details::make_connection(registration, settings, registration.next_loop()));
}

bool connection_type::open(connected_handler a, closed_handler b, peer_stream_handler c) {
    return impl_ && impl_->open(std::move(a), std::move(b), std::move(c));
}
bool connection_type::close() { return impl_ && impl_->close(); }
bool connection_type::shutdown() { return impl_ && impl_->shutdown(); }
bool connection_type::update_settings(const connection_settings_type& s) { return impl_ && impl_->update_settings(s); }
bool connection_type::statistics(connection_statistics_type& out) const { return impl_ && impl_->statistics(out); }
const connection_settings_type& connection_type::settings() const {
    return impl_ ? impl_->settings() : connection_settings_type::default_instance();
}

stream_type::stream_type(std::shared_ptr<details::stream_impl> impl) : impl_(std::move(impl)) {}
stream_type::stream_type(connection_type& connection) {
    // The stream has no id yet, hence -1; attach_stream stores the real one once ngtcp2 has opened
    // it.
    if (connection) impl_ = details::make_stream(connection.impl(), -1, nullptr);
}
stream_type::~stream_type() {
    if (impl_) {
        // The stream is closed before its owner lets go; move assignment keeps the same order for
        // the stream it replaces.
        impl_->close();
        impl_->release_owner();
    }
}
stream_type::stream_type(stream_type&& o) noexcept : impl_(std::move(o.impl_)) {}
stream_type& stream_type::operator=(stream_type&& o) noexcept {
    if (this != &o) {
        if (impl_) {
            impl_->close();
            impl_->release_owner();
        }
        impl_ = std::move(o.impl_);
    }
    return *this;
}

bool stream_type::open(closed_handler a, data_handler b) { return impl_ && impl_->open(std::move(a), std::move(b)); }
bool stream_type::close() { return impl_ && impl_->close(); }
bool stream_type::shutdown() { return impl_ && impl_->shutdown(); }
bool stream_type::send(uint32_t count, const uint8_t* const* buffers, const uint32_t* lengths, completion done) {
    if (!impl_) {
        // The completion runs here too, so a caller can release its buffers in one place whether
        // or not there is a stream.
        if (done) done(false);
        return false;
    }
    return impl_->send(count, buffers, lengths, std::move(done));
}
bool stream_type::connection_statistics(connection_statistics_type& out) const {
    return impl_ && impl_->connection().statistics(out);
}
const connection_settings_type& stream_type::settings() const {
    return impl_ ? impl_->connection().settings() : connection_settings_type::default_instance();
}

}  // namespace qor_quic
