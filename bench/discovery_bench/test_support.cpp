// The namespace and child-process helpers the tests use, built into this
// program as well.
#include "tests/support/netns.cpp"
#include "tests/support/ns_child.cpp"
