// A global allocator that fails on request: the n-th allocation after arm(n) throws
// std::bad_alloc (or gives null, for the nothrow forms), once. It replaces operator new for the
// whole test program, so every allocation of the library's code goes through it.
#pragma once

namespace zemcom::test::allocation {

// Makes the n-th allocation from now fail (n >= 1).
void arm(long n);
// Stops failing; true when the armed allocation came and failed.
bool disarm();

}  // namespace zemcom::test::allocation
