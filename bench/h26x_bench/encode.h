#pragma once
// The encode subcommand: the library's H.264 encoder over raw pictures.
int run_encode(int argc, char** argv);
