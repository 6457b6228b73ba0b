#include "net/byte_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "net/byte_buffer_alloc.h"

namespace tw {
namespace {

void* crtAllocate(std::size_t size) { return std::malloc(size); }
void* crtReallocate(void* ptr, std::size_t size) { return std::realloc(ptr, size); }
void crtRelease(void* ptr) { std::free(ptr); }
constexpr ByteBufferAllocator kCrtHeap{&crtAllocate, &crtReallocate, &crtRelease};
std::atomic<const ByteBufferAllocator*> g_allocator{&kCrtHeap};

const ByteBufferAllocator& heap() { return *g_allocator.load(std::memory_order_acquire); }

// Lengths and capacities live in signed 32-bit words.
constexpr std::int64_t kMaxLength = std::numeric_limits<std::int32_t>::max();

}  // namespace

void setByteBufferAllocator(const ByteBufferAllocator* allocator) {
    g_allocator.store(allocator ? allocator : &kCrtHeap, std::memory_order_release);
}

bool ByteBuffer::init() {
    auto* block = static_cast<Block*>(heap().allocate(sizeof(Block)));
    if (!block) return false;
    block->data = nullptr;
    block->length = 0;
    block->capacity = 0;
    m_block = block;
    return true;
}

std::uint8_t* ByteBuffer::assign(std::int64_t newLength, bool zeroFill) {
    clear();
    return reallocate(newLength, zeroFill, false);
}

std::uint8_t* ByteBuffer::resize(std::int64_t newLength, bool zeroFill) {
    return reallocate(newLength, zeroFill, true);
}

void ByteBuffer::clear() {
    if (!m_block || !m_block->data) return;
    heap().release(m_block->data);
    resetBlock();
}

void ByteBuffer::release() {
    clear();
    if (m_block) heap().release(m_block);
    m_block = nullptr;
}

void ByteBuffer::attach(Block* block) { m_block = block; }

void ByteBuffer::appendBytes(const Bytes& bytes) {
    append(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void ByteBuffer::append(const std::uint8_t* data, std::int64_t count) {
    if (!m_block) return;
    // A count of 0 changes nothing; a negative count or a missing source
    // would copy from nowhere.
    if (count <= 0 || !data) return;
    const std::int64_t oldLength = m_block->length;
    // Past the 32-bit limit reallocate() fails: the buffer empties and
    // nothing is copied.
    const std::int64_t newLength = count > kMaxLength ? kMaxLength + 1 : oldLength + count;
    std::uint8_t* base = resize(newLength);
    if (base) std::memcpy(base + oldLength, data, static_cast<std::size_t>(count));
}

std::uint8_t* ByteBuffer::pointerAt(std::int64_t offset) {
    if (!m_block) return nullptr;
    // Integer arithmetic: offsetting a null data address is not undefined here.
    return reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(m_block->data) +
                                           static_cast<std::uintptr_t>(offset));
}

Bytes ByteBuffer::toBytes() const {
    if (!m_block || !m_block->data || m_block->length <= 0) return {};
    return Bytes(m_block->data, m_block->data + m_block->length);
}

ByteBuffer::Block* ByteBuffer::controlBlock() const { return m_block; }

std::int32_t ByteBuffer::length() const { return m_block ? m_block->length : 0; }

bool ByteBuffer::hasStorage() const { return m_block && m_block->data; }

std::int64_t ByteBuffer::growCapacity(std::int64_t requested, std::int64_t currentLength) const {
    const std::int64_t doubled =
        requested > std::numeric_limits<std::int64_t>::max() / 2 ? std::numeric_limits<std::int64_t>::max()
                                                                 : 2 * requested;
    return std::max(requested, std::min(doubled, currentLength));
}

std::uint8_t* ByteBuffer::reallocate(std::int64_t newLength, bool zeroFill, bool keepContents) {
    if (!m_block) return nullptr;
    std::uint8_t* data = m_block->data;
    const std::int64_t length = m_block->length;
    const std::int64_t capacity = m_block->capacity;

    if (newLength >= 0 && newLength != length) {
        if (newLength > kMaxLength) {
            // The length word cannot hold it: a failed allocation, not a wrap.
            if (data) heap().release(data);
            resetBlock();
        } else {
            const std::int64_t newCapacity = growCapacity(newLength, length);
            if (newLength > capacity || newCapacity < length) {
                const auto size = static_cast<std::size_t>(newCapacity);
                std::uint8_t* result;
                if (newCapacity == 0) {
                    // realloc(p, 0) differs between C libraries; free and hold nothing.
                    if (data) heap().release(data);
                    result = nullptr;
                } else if (keepContents && data) {
                    result = static_cast<std::uint8_t*>(heap().reallocate(data, size));
                    if (!result) heap().release(data);  // realloc keeps the old block on failure
                } else {
                    // Contents are not carried over; storage left by a direct
                    // call (assign has cleared already) is not leaked either.
                    if (data) heap().release(data);
                    result = static_cast<std::uint8_t*>(heap().allocate(size));
                }
                if (result || newCapacity == 0) {
                    m_block->data = result;
                    m_block->length = static_cast<std::int32_t>(newLength);
                    m_block->capacity = static_cast<std::int32_t>(newCapacity);
                } else {
                    resetBlock();
                }
            } else {
                m_block->length = static_cast<std::int32_t>(newLength);
            }
        }
    }

    if (zeroFill && m_block->data) std::memset(m_block->data, 0, static_cast<std::size_t>(m_block->length));
    return m_block->data;
}

ByteBuffer::Storage::Storage(Storage&& other) noexcept : m_data(other.m_data), m_size(other.m_size) {
    other.m_data = nullptr;
    other.m_size = 0;
}

ByteBuffer::Storage& ByteBuffer::Storage::operator=(Storage&& other) noexcept {
    if (this != &other) {
        if (m_data) heap().release(m_data);
        m_data = other.m_data;
        m_size = other.m_size;
        other.m_data = nullptr;
        other.m_size = 0;
    }
    return *this;
}

ByteBuffer::Storage::~Storage() {
    if (m_data) heap().release(m_data);
}

ByteBuffer::Storage ByteBuffer::takeStorage() {
    Storage taken;
    if (!m_block || !m_block->data) return taken;
    if (m_block->length > 0) {
        taken.m_data = m_block->data;
        taken.m_size = static_cast<std::size_t>(m_block->length);
    } else {
        heap().release(m_block->data);  // as clear() would
    }
    resetBlock();
    return taken;
}

void ByteBuffer::resetBlock() {
    if (!m_block) return;
    m_block->data = nullptr;
    m_block->length = 0;
    m_block->capacity = 0;
}

}  // namespace tw
