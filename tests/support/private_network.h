// Test programs that make senders, receivers or finders run in a network
// namespace of their own, with only loopback, so that nothing they announce
// or ask by multicast DNS (and no port 5960 they hold) reaches the machine's
// real network. Child processes the tests start inherit the namespace, and
// tests that make further namespaces (netns.h) keep working as before.
//
// One line at namespace scope in the test file:
//   const bool in_private_network = vyn::test::use_private_network();
//
// As root it moves the process into a new network namespace; otherwise into
// a new user namespace with a network namespace of its own (the uid stays as
// it is, so tests that need root still skip). When neither can be made every
// test of the program is skipped, saying why.
#pragma once

namespace vyn::test {

// Call during static initialisation (before any thread starts). True when
// the process now runs in a private network with loopback up.
bool use_private_network();

}  // namespace vyn::test
