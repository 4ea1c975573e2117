#pragma once
// Streaming text encodings of byte strings: feed any number of pieces, then
// finish the message; the object is ready for the next one afterwards.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Utilities::Encoding {

class IEncoder {
public:
    virtual ~IEncoder() = default;
    // The text of every complete group so far.
    virtual std::string encode(const std::vector<uint8_t>& bytes) = 0;
    // The text of the pending partial group, which is then emptied.
    virtual std::string finish() = 0;
    virtual bool pending() const = 0;
};

class IDecoder {
public:
    virtual ~IDecoder() = default;
    virtual std::vector<uint8_t> decode(const std::string& text) = 0;
    virtual std::vector<uint8_t> finish() = 0;
    virtual bool pending() const = 0;
};

// Type 1 is Base85, every other type Base64.
std::unique_ptr<IEncoder> make_encoder(int type);
std::unique_ptr<IDecoder> make_decoder(int type);

// One whole message: encode (or decode) then finish when something is pending.
std::string encode(const std::vector<uint8_t>& bytes, int type);
std::vector<uint8_t> decode(const std::string& text, int type);

}  // namespace Utilities::Encoding
