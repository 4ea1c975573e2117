#pragma once
// --via-ports for the encode and decode subcommands (ports.cpp).

// Removes "--via-ports" from the arguments; true when it was there.
bool take_via_ports(int& argc, char** argv);
int run_encode_via_ports(int argc, char** argv);
int run_decode_via_ports(int argc, char** argv);
