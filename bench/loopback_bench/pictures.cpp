// tqc_bench's synthetic picture, so that the benchmarks code the same content.
#include "../tqc_bench/picture_layouts.cpp"
#include "../tqc_bench/synthetic_picture.cpp"
