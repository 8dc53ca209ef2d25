#pragma once
// Hands memory that is free again back to the system. The allocator keeps
// what a large one-off piece of work freed (reading a library of tens of
// thousands of rows, seeding the archive from it) for reuse, so without
// this the process stays as large as that work's peak for its whole life.
// Costs a walk over the free lists: call it after such work, never per
// change.

namespace tavro {

void releaseFreedMemory();

}  // namespace tavro
