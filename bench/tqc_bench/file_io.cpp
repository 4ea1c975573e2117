/*
 * Moves whole files between disk and memory and packs coded pictures into length-prefixed records.
 * append_record and split_records mirror each other, so a change to the record format must touch
 * both. The records that split_records returns point into the vector it was given, which must
 * outlive them unchanged.
 */
#include "file_io.h"

#include <cstdio>
#include <memory>

#include "command_line.h"

std::vector<uint8_t> read_file(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) throw usage_error("cannot open '" + path + "'");
    std::vector<uint8_t> data;
    uint8_t chunk[1 << 16];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) data.insert(data.end(), chunk, chunk + n);
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    if (std::ferror(f.get())) throw usage_error("cannot read '" + path + "'");
    return data;
}

void write_file(const std::string& path, const void* data, size_t size) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!f || std::fwrite(data, 1, size, f.get()) != size) throw usage_error("cannot write '" + path + "'");
}

void append_record(std::vector<uint8_t>& out, const uint8_t* data, uint32_t size) {
    // Low byte first: size 258 is written as 2, 1, 0, 0.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
    out.insert(out.end(), data, data + size);
}

std::vector<coded_record> split_records(const std::vector<uint8_t>& file) {
    std::vector<coded_record> out;
    size_t at = 0;
    while (at < file.size()) {
        if (file.size() - at < 4) throw usage_error("coded file ends inside a record length");
        const uint32_t n = uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
                           uint32_t(file[at + 3]) << 24;
        at += 4;
        // Comparing with the bytes left, rather than computing at + n, cannot overflow.
        if (n == 0 || n > file.size() - at) throw usage_error("a record runs past the end of the coded file");
        out.push_back({file.data() + at, n});
        at += n;
    }
    if (out.empty()) throw usage_error("coded file holds no record");
    return out;
}
