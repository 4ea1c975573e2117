#pragma once
// Orders source names as people expect: letters without regard to case,
// digit runs by their numeric value (source 2 before source 10).

// -1, 0 or 1.
int natural_compare(const char* a, const char* b);
