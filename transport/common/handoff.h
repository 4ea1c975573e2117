#pragma once
// The contracts between the transports and the rest of the library: where a
// receiving transport pushes a reassembled message, where a sender pulls the
// bytes of a message from, and how a sender says it is finished with one.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

namespace VYN_multicast::handoff {

// Receives one message at a time, piece by piece, on one thread per transport.
class buffer_destination {
public:
    // A message of exactly `total` bytes follows; false skips it.
    virtual bool start(size_t total) = 0;
    // Offers the next bytes; returns how many were consumed (a prefix).
    virtual size_t write(const uint8_t* data, size_t size) = 0;
    // Every byte announced by the last accepted start has been written.
    virtual void end() = 0;
    virtual ~buffer_destination() = default;
};

// A message the UDP sender copies before it sends it.
class buffer_source {
public:
    virtual size_t size() = 0;
    virtual size_t read(uint8_t* dst, size_t max) = 0;
    virtual void done() = 0;

protected:
    ~buffer_source() = default;
};

// Block b of message m of one send; a null pointer past the last one.
using block = std::pair<const uint8_t*, size_t>;
using block_source = std::function<block(size_t message, size_t block)>;

// Called once when a sender is finished with a message.
using completion = std::function<void(bool ok)>;

// Offers `size` bytes until the destination has consumed all of them. False
// when the destination breaks its contract (consumes nothing, or more than
// offered): the caller then abandons the message without calling end, so a
// message the destination did not take whole is never handed on.
inline bool offer_all(buffer_destination& destination, const uint8_t* data, size_t size) {
    while (size > 0) {
        const size_t used = destination.write(data, size);
        if (used == 0 || used > size) return false;
        data += used;
        size -= used;
    }
    return true;
}

}  // namespace VYN_multicast::handoff

namespace VYN_quic::handoff {

// Where a QUIC stream pushes each length-prefixed message. end(false)
// abandons a message whose stream closed before its last byte.
class buffer_destination {
public:
    virtual bool start(size_t total) = 0;
    virtual size_t write(const uint8_t* data, size_t size) = 0;
    virtual void end(bool ok) = 0;

protected:
    ~buffer_destination() = default;
};

}  // namespace VYN_quic::handoff
