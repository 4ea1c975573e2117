#pragma once
// Each subcommand lives in a file of its own and is listed once in main.cpp's table.
int run_encode(int argc, char** argv);
int run_decode(int argc, char** argv);
int run_generate(int argc, char** argv);
