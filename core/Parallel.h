#pragma once
// Independent work over a long range spread across the processor's cores: the hops of a long
// custody chain are read and checked this way, one stretch of hops per thread at a time.

#include <cstddef>
#include <functional>
#include <stop_token>

namespace Tessarine::Parallel {

// Gives out [0, count) as consecutive stretches of at most `stretch` items, in order, to up to one
// thread per core, the calling thread among them, and returns once every stretch given out has run.
// A range of one stretch runs on the calling thread alone, so short work starts no thread.
//
// work(begin, end) returns false when nothing after its stretch needs doing (a fault was found):
// no stretch after it is given out from then on, while those before it still run. A stretch that
// throws stops the stretches after it the same way, and the exception of the earliest such stretch
// is rethrown once all threads have ended. A stop request ends the giving out and raises
// OperationCancelled once the stretches already running have returned.
void ForEachStretch(size_t count, size_t stretch, const std::function<bool(size_t begin, size_t end)>& work,
                    std::stop_token cancel = {});

} // namespace Tessarine::Parallel
