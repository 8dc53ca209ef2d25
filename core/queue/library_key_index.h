#pragma once
// Which library keys the queue's rows hold (rows that failed hold none), for
// a run of questions against rows that change between them: a
// subscription's intake asks it of every new item of a feed, and keying a
// row takes microseconds, so keying the whole library for each item held
// the queue's lock a quarter of a second at 50,000 rows. The index keys a
// picture of the rows once, with no lock held, and then follows later
// pictures by their changes (the rows appended, replaced or removed), which
// costs little next to the rows that stayed.

#include <string>
#include <string_view>
#include <unordered_map>

#include "core/queue/job_row_list.h"

namespace tavro {

class LibraryKeyIndex {
public:
    explicit LibraryKeyIndex(JobRowList rows);

    // Brings the index to `rows`, a later picture of the same queue.
    void follow(const JobRowList& rows);

    // Whether a row of the last picture that did not fail holds `key`.
    bool holds(std::string_view key) const;

private:
    void count(const JobRow& row, int delta);

    JobRowList rows_;
    // How many rows hold each key.
    std::unordered_map<std::string, int> holders_;
};

}  // namespace tavro
