// TXT record building and reading.
#include <cstdlib>
#include <cstring>

#include "platform/dnssd/dnssd.h"

namespace vyn::dnssd {
namespace {

// Compares ASCII letters without regard to case. The key must end where the item ends or at '=',
// so "path" matches "path" and "PATH=/x" but not "pathname=1".
bool key_matches(const unsigned char* item, size_t item_length, const char* key, size_t key_length) {
    if (item_length < key_length) return false;
    for (size_t i = 0; i < key_length; ++i) {
        unsigned char a = item[i], b = static_cast<unsigned char>(key[i]);
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
        if (a != b) return false;
    }
    return item_length == key_length || item[key_length] == '=';
}

// The item of key: its start and length, or null.
const unsigned char* find_item(uint16_t length, const void* txt, const char* key, size_t* item_length) {
    if (!txt || !key) return nullptr;
    const size_t key_length = std::strlen(key);
    const auto* p = static_cast<const unsigned char*>(txt);
    size_t at = 0;
    while (at < length) {
        const size_t n = p[at];
        // An item whose length byte runs past the end stops the search, so nothing beyond the
        // given length is read.
        if (at + 1 + n > length) return nullptr;
        // Zero-length items are legal filler and are stepped over by their length byte alone.
        if (n > 0 && key_matches(p + at + 1, n, key, key_length)) {
            *item_length = n;
            return p + at + 1;
        }
        at += 1 + n;
    }
    return nullptr;
}

// Closes the gap in place, which moves later items and makes pointers to them stale. With "a=1"
// and "b=2" stored in 8 bytes, removing "a" moves the last 4 bytes to the front and leaves length
// 4.
void remove_item(txt_record* txt, const char* key) {
    size_t n = 0;
    const unsigned char* item = find_item(txt->length, txt->bytes, key, &n);
    if (!item) return;
    // Steps back one byte from the item's text to its length byte, which has to go too.
    unsigned char* start = txt->bytes + (item - txt->bytes) - 1;
    const size_t tail = txt->length - static_cast<size_t>(start + 1 + n - txt->bytes);
    std::memmove(start, start + 1 + n, tail);
    txt->length = static_cast<uint16_t>(txt->length - 1 - n);
}

}  // namespace

// A null buffer gives capacity 0, which lets the first txt_set_value allocate. Bytes held from
// earlier use are not freed here.
void txt_create(txt_record* txt, uint16_t buffer_length, void* buffer) {
    if (!txt) return;
    txt->bytes = static_cast<unsigned char*>(buffer);
    txt->capacity = buffer ? buffer_length : 0;
    txt->length = 0;
    txt->owned = false;
}

error_code txt_set_value(txt_record* txt, const char* key, uint8_t value_length, const void* value) {
    if (!txt || !key || !*key) return error_invalid;
    const size_t key_length = std::strlen(key);
    for (const char* k = key; *k; ++k)
        if (*k == '=' || static_cast<unsigned char>(*k) < ' ' || static_cast<unsigned char>(*k) > '~')
            return error_invalid;
    // A null value stores the bare key, while a non-null value of length 0 stores "key=". Key
    // "path" with a 3-byte value takes 4 + 1 + 3 = 8 bytes, and the sum must fit the single length
    // byte.
    const size_t item = key_length + (value ? 1 + size_t{value_length} : 0);
    if (item > 255) return error_invalid;
    remove_item(txt, key);
    // The extra 1 is the length byte in front of the item.
    const size_t needed = size_t{txt->length} + 1 + item;
    if (needed > 0xFFFF) return error_invalid;
    if (needed > txt->capacity) {
        if (!txt->owned && txt->capacity) return error_no_memory;  // the caller's buffer is too small
        size_t capacity = txt->capacity ? txt->capacity : 256;
        while (capacity < needed) capacity *= 2;
        // Doubling from 32768 gives 65536, which the 16-bit capacity field cannot hold; the capped
        // value still covers needed, checked above.
        if (capacity > 0xFFFF) capacity = 0xFFFF;
        auto* grown = static_cast<unsigned char*>(std::realloc(txt->owned ? txt->bytes : nullptr, capacity));
        if (!grown) return error_no_memory;
        if (!txt->owned && txt->length) std::memcpy(grown, txt->bytes, txt->length);
        txt->bytes = grown;
        txt->capacity = static_cast<uint16_t>(capacity);
        txt->owned = true;
    }
    unsigned char* p = txt->bytes + txt->length;
    *p++ = static_cast<unsigned char>(item);
    std::memcpy(p, key, key_length);
    p += key_length;
    if (value) {
        *p++ = '=';
        if (value_length) std::memcpy(p, value, value_length);
    }
    txt->length = static_cast<uint16_t>(needed);
    return no_error;
}

uint16_t txt_get_length(const txt_record* txt) { return txt ? txt->length : 0; }

const void* txt_get_bytes_ptr(const txt_record* txt) { return txt ? txt->bytes : nullptr; }

// Frees only memory that txt_set_value allocated; a buffer passed to txt_create remains the
// caller's.
void txt_deallocate(txt_record* txt) {
    if (!txt) return;
    if (txt->owned) std::free(txt->bytes);
    *txt = txt_record{};
}

bool txt_contains_key(uint16_t length, const void* txt, const char* key) {
    size_t n = 0;
    return find_item(length, txt, key, &n) != nullptr;
}

// Returns null both for a missing key and for a key stored without '='; txt_contains_key tells
// them apart. The pointer refers into txt and is not null-terminated.
const void* txt_get_value_ptr(uint16_t length, const void* txt, const char* key, uint8_t* value_length) {
    size_t n = 0;
    const unsigned char* item = find_item(length, txt, key, &n);
    const size_t key_length = key ? std::strlen(key) : 0;
    if (!item || n == key_length) return nullptr;
    // For "path=/x" the item is 7 bytes and the key 4, so the value length is 7 - 4 - 1 = 2.
    if (value_length) *value_length = static_cast<uint8_t>(n - key_length - 1);
    return item + key_length + 1;
}

}  // namespace vyn::dnssd
