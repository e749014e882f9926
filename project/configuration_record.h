#pragma once

#include "project/configuration_values.h"
#include "project/project_record.h"

namespace kelm {

// The download configuration of the record as the dialog takes it. An erase mode outside
// 0..2 becomes -1: the dialog opens with no erase button checked.
ConfigurationValues configurationFromRecord(RecordView record);

// The dialog's values back into the record after OK: byte fields take the low byte (an erase
// choice of -1 is stored as 0xFF), the SN address loses its two lowest bits. Nothing else in
// the record is touched.
void storeConfiguration(RecordView record, const ConfigurationValues& values);

}  // namespace kelm
