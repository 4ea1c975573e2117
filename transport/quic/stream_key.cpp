/*
 * Builds the 16-byte key from the stream id alone with fixed little-endian stores, so equal ids
 * give identical bytes and different ids different keys.
 */
#include "transport/quic/stream_key.h"

#include "core/bytes/little_endian.h"
#include "transport/scramble/scramble_constants.h"

namespace VYN_quic {

stream_key stream_key_from_id(uint32_t id) {
    namespace k = vyn::transport::quic_keys;
    stream_key key;
    vyn::bytes::store_le32(key.data(), id ^ k::stream_id_mask);
    vyn::bytes::store_le32(key.data() + 4, k::stream_key_word);
    vyn::bytes::store_le64(key.data() + 8, k::stream_key_tail);
    return key;
}

}  // namespace VYN_quic
