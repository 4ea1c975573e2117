/*
 * Chooses a coder by number and, for callers with a whole message in hand, runs it from start to
 * end. Each one-shot call makes its own coder, so nothing pending leaks from one message into
 * another. Both directions need the same type to restore the bytes.
 */
#include "core/encoding/base64_stream.h"
#include "core/encoding/base85_stream.h"
#include "core/encoding/encoder_interfaces.h"

namespace Utilities::Encoding {

std::unique_ptr<IEncoder> make_encoder(int type) {
    if (type == 1) return std::make_unique<Base85::encoder>();
    return std::make_unique<Base64::encoder>();
}

std::unique_ptr<IDecoder> make_decoder(int type) {
    if (type == 1) return std::make_unique<Base85::decoder>();
    return std::make_unique<Base64::decoder>();
}

std::string encode(const std::vector<uint8_t>& bytes, int type) {
    auto encoder = make_encoder(type);
    std::string text = encoder->encode(bytes);
    if (encoder->pending()) text += encoder->finish();
    return text;
}

std::vector<uint8_t> decode(const std::string& text, int type) {
    auto decoder = make_decoder(type);
    std::vector<uint8_t> bytes = decoder->decode(text);
    // Text that ends inside a group still counts: "TQ" with type 0 gives nothing from decode(),
    // then finish() supplies the byte 77.
    if (decoder->pending()) {
        std::vector<uint8_t> rest = decoder->finish();
        bytes.insert(bytes.end(), rest.begin(), rest.end());
    }
    return bytes;
}

}  // namespace Utilities::Encoding
