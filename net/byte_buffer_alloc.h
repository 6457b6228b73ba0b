// The C-heap functions ByteBuffer allocates with, replaceable so that tests
// can make an allocation fail. The program never replaces them.
//
// Thread safety: setByteBufferAllocator() may be called from any thread;
// buffers pick up the current functions at each allocation.
#pragma once

#include <cstddef>

namespace tw {

struct ByteBufferAllocator {
    void* (*allocate)(std::size_t size);            // like malloc
    void* (*reallocate)(void* ptr, std::size_t size);  // like realloc
    void (*release)(void* ptr);                      // like free
};

/// Installs `allocator` (null restores malloc/realloc/free). The functions
/// must be able to free what the previous ones allocated: a replacement
/// usually forwards to malloc/realloc/free and fails some calls on purpose.
void setByteBufferAllocator(const ByteBufferAllocator* allocator);

}  // namespace tw
