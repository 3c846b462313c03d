// The message items the benchmarks read and write, under their names in
// namespace bench. It declares no implementation of the host's interfaces,
// so the floors (host_calls.cpp, module_floor.cpp) may include it.
#ifndef BENCH_MESSAGE_ITEMS_H
#define BENCH_MESSAGE_ITEMS_H

#include "chg_errinfo/vocabulary.h"

namespace bench {

using chgerrinfo::kDestinationIndex;
using chgerrinfo::kRewriteCode;
using chgerrinfo::kTagCode;
using chgerrinfo::kTagDestination;
using chgerrinfo::kTagErrorNumber;
using chgerrinfo::kTagErrorText;

}  // namespace bench

#endif  // BENCH_MESSAGE_ITEMS_H
