// ByteBuffer: a growable byte buffer on the C heap, collecting the payload
// of the WebSocket frame being received.
//
// The object holds one field, the address of a control block of three
// 32-bit words (data address, length, capacity). Copies share the block.
//
// Thread safety: none of its own; the program's one instance is guarded by
// the context's messageBufferMutex (app/context.h), so that release at window
// destruction never frees the storage under a running append.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/text.h"

namespace tw {

class ByteBuffer final {
public:
    /// The control block: data address, length, capacity.
    struct Block {
        std::uint8_t* data;
        std::int32_t length;
        std::int32_t capacity;
    };

    /// Storage handed over by takeStorage(): owned, freed with the buffer's
    /// heap functions when it goes.
    class Storage {
    public:
        Storage() = default;
        Storage(Storage&& other) noexcept;
        Storage& operator=(Storage&& other) noexcept;
        ~Storage();
        const std::uint8_t* data() const { return m_data; }
        std::size_t size() const { return m_size; }

    private:
        friend class ByteBuffer;
        std::uint8_t* m_data = nullptr;
        std::size_t m_size = 0;
    };

    ByteBuffer() = default;
    /// Releases nothing.
    virtual ~ByteBuffer() = default;
    /// The copy shares the control block.
    ByteBuffer(const ByteBuffer&) = default;
    ByteBuffer& operator=(const ByteBuffer&) = default;

    virtual bool init();
    virtual std::uint8_t* assign(std::int64_t newLength, bool zeroFill = false);
    virtual std::uint8_t* resize(std::int64_t newLength, bool zeroFill = false);
    virtual void clear();
    virtual void release();
    virtual void attach(Block* block);
    virtual void appendBytes(const Bytes& bytes);
    virtual void append(const std::uint8_t* data, std::int64_t count);
    virtual std::uint8_t* pointerAt(std::int64_t offset);
    virtual Bytes toBytes() const;
    virtual Block* controlBlock() const;
    virtual std::int32_t length() const;
    virtual bool hasStorage() const;
    virtual std::int64_t growCapacity(std::int64_t requested, std::int64_t currentLength) const;
    virtual std::uint8_t* reallocate(std::int64_t newLength, bool zeroFill, bool keepContents);
    virtual void resetBlock();

    /// The contents without a copy: what toBytes() then clear() would give
    /// and leave (empty when toBytes() would be; the buffer is cleared and
    /// its control block stays). Not one of the table's operations.
    Storage takeStorage();

private:
    Block* m_block = nullptr;
};

}  // namespace tw
