#pragma once
// Moving a file to a name only when nothing has that name yet: a rename
// with the kernel's no-replace flag, or, on a file system without it, a
// hard link (which refuses a taken name just as well) and the old name's
// removal.

namespace tavro {

// 0 when `from` now has the name `to`; -1 with errno otherwise (EEXIST:
// the name is taken).
int renameNoReplace(const char* from, const char* to);

}  // namespace tavro
