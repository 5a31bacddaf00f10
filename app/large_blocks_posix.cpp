// The bound for a block of its own fixed with mallopt, which also stops glibc moving it.
#include "app/large_blocks.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ortanvel {

void ReturnLargeBlocksWhenFreed() noexcept {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace ortanvel
