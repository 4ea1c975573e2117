#pragma once
// One JSON object a line on standard output.
#include <cstdio>
#include <string>

class json_line {
public:
    json_line& add(const char* key, const std::string& value);
    json_line& add(const char* key, double value);
    json_line& add(const char* key, long long value);
    void print(FILE* out = stdout) const;

private:
    std::string body_;
};
