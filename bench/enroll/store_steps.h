// The row insert of an enrollment, step by step, through the data-access layer directly: the
// same calls on the same kind of recordset as the library's insert recordset, each step timed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct StoreSteps {
    double open = 0;         // seconds: the recordset over the sentinel query, once
    double addNew = 0;       // seconds, summed over the rows: AddNew
    double setFields = 0;    // the three Fields(name).Value puts
    double updateBatch = 0;  // UpdateBatch(adAffectAll): the row sent, one transaction
    double requery = 0;      // Requery: the sentinel query run again
    long rows = 0;
};

// `count` rows with distinct IDs into `table` (same columns as Fingerprint_T) on `connection`,
// the FingerData values cycling through `templates`. False when a step fails.
bool MeasureStoreSteps(const std::wstring& connection, const std::wstring& table,
                       const std::vector<std::vector<uint8_t>>& templates, long count, StoreSteps* steps);

}  // namespace bench
