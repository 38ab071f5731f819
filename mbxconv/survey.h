// What a check reports of a store: what finding it and the checks learnt,
// and what a run would meet on its way, each message opened as its rewrite
// would open it.
#ifndef MBXCONV_SURVEY_H_
#define MBXCONV_SURVEY_H_

#include <optional>

#include "mbxconv/clock.h"
#include "mbxconv/errors.h"
#include "mbxconv/file_system.h"
#include "mbxconv/found_store.h"
#include "mbxconv/plan.h"
#include "mbxconv/report.h"

namespace mbx {

// The report of |found| and |plan| as far as they got, with |refusal|, the
// first problem that stopped them, if any, after |lock_refusal|, why the
// run's own lock could not be had. Reads, and changes nothing.
StoreReport survey(FileSystem& fs, Clock& clock, const FoundStore& found,
                   const Plan& plan, const std::optional<Problem>& lock_refusal,
                   const std::optional<Problem>& refusal);

}  // namespace mbx

#endif  // MBXCONV_SURVEY_H_
