#pragma once
// A quick reader of the archive file ("jobs.archive.json") in the form this
// program writes it: an object of entries, each with its identity, its
// files (path, bytes, sha256) and perhaps a historical path, every text
// free of escapes. A large library's archive is read at every start, and
// the first link admitted waits for it; a general JSON parse builds a
// document of each entry first and takes several times as long.
//
// It takes nothing the general reading would not: text of any other form
// (an escape, another member, a null, a number that is not a plain integer,
// malformed text) is not read here at all, and the caller reads it the
// general way, which accepts or refuses it as it always has.

#include <string_view>

#include "core/model/archive_entry_table.h"

namespace tavro {

// Puts every entry of `text` into `entries`, in the order of the text, and
// returns true; returns false as soon as the text is not of that form, with
// `entries` then holding any number of its entries.
bool scanArchiveText(std::string_view text, ArchiveEntryTable::Builder& entries);

}  // namespace tavro
