#pragma once
// Whole-file reading and writing for the subcommands; failures throw usage_error.
#include <cstdint>
#include <string>
#include <vector>

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const void* data, size_t size);

// Appends records {u32 little-endian byte count, bytes} as tqc_bench encode writes them.
void append_record(std::vector<uint8_t>& out, const uint8_t* data, uint32_t size);
