#pragma once
// Hands memory that is free again back to the system. The allocator keeps
// what a large one-off piece of work freed (reading and listing a library
// of tens of thousands of rows) for reuse, so without this the process
// stays as large as that work's peak for its whole life. Costs a walk over
// the free lists, which holds up every allocation meanwhile: call it after
// such work, never per change.

namespace tavro {

void releaseFreedMemory();

}  // namespace tavro
