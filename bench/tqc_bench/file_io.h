#pragma once
// Whole-file reading and writing for the subcommands; failures throw usage_error.
#include <cstdint>
#include <string>
#include <vector>

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const void* data, size_t size);

// Appends records {u32 little-endian byte count, bytes} as tqc_bench encode writes them.
void append_record(std::vector<uint8_t>& out, const uint8_t* data, uint32_t size);

// One coded picture inside a file of records.
struct coded_record {
    const uint8_t* bytes;
    uint32_t size;
};

// Splits a file of records; a file that ends inside a record, holds an empty
// record or holds none throws usage_error.
std::vector<coded_record> split_records(const std::vector<uint8_t>& file);
