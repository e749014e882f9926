/*
 * Copies a person's settings out of a project record into a comparable snapshot and writes such a
 * snapshot back. The two functions must cover the same fields: one that is captured but not
 * restored would survive a discard.
 */
#include "project/project_edits.h"

#include <algorithm>

#include "project/configuration_record.h"

namespace kelm {

ProjectEdits projectEditsOf(RecordView record) {
    ProjectEdits edits;
    edits.configuration = configurationFromRecord(record);
    edits.programOptionBytes = record.get(field::doOptionBytes);
    std::copy_n(record.at(field::optionBytes), field::kOptionBytesLength,
                edits.optionBytes.begin());
    return edits;
}

void restoreProjectEdits(RecordView record, const ProjectEdits& edits) {
    storeConfiguration(record, edits.configuration);
    record.set(field::doOptionBytes, edits.programOptionBytes);
    std::copy(edits.optionBytes.begin(), edits.optionBytes.end(), record.at(field::optionBytes));
}

}  // namespace kelm
