/*
 * Builds the sentence that reports a recheck and adds the counts of two summaries.
 */
#include "core/queue/file_recheck_summary.h"

namespace tavro {

std::string FileRecheckSummary::feedback() const {
    using std::to_string;
    // With verified 1, saved 2 and the rest zero, the text starts "Checked 3: 1 verified media, 2
    // saved files".
    return "Checked " + to_string(checked()) + ": " + to_string(verified) + " verified media, " + to_string(saved) +
           " saved files, " + to_string(inconclusive) + " unverified, " + to_string(invalid) +
           " need attention. Imported " + to_string(imported) + "; " + to_string(stale) +
           " changed items skipped. Files were kept.";
}

FileRecheckSummary& FileRecheckSummary::operator+=(const FileRecheckSummary& other) {
    verified += other.verified;
    saved += other.saved;
    inconclusive += other.inconclusive;
    invalid += other.invalid;
    stale += other.stale;
    imported += other.imported;
    return *this;
}

}  // namespace tavro
