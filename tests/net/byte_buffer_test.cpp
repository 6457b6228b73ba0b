// ByteBuffer: every operation, the capacity rule, and the two failure paths
// (a failed realloc must free the old block; growth past the 32-bit length
// words must fail instead of wrapping).
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <vector>

#include "net/byte_buffer.h"
#include "net/byte_buffer_alloc.h"

namespace tw {
namespace {

Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return b;
}

// A heap that forwards to the C heap, counts what it is asked for, and fails
// the calls it is told to.
struct CountingHeap {
    static inline int allocs = 0, reallocs = 0, frees = 0;
    static inline bool failAllocate = false, failReallocate = false;
    static inline std::vector<std::size_t> sizes;

    static void* allocate(std::size_t n) {
        sizes.push_back(n);
        if (failAllocate) return nullptr;
        ++allocs;
        return std::malloc(n);
    }
    static void* reallocate(void* p, std::size_t n) {
        ++reallocs;
        sizes.push_back(n);
        return failReallocate ? nullptr : std::realloc(p, n);
    }
    static void release(void* p) {
        if (p) ++frees;
        std::free(p);
    }
    static constexpr ByteBufferAllocator table{&allocate, &reallocate, &release};
};

class ByteBufferTest : public testing::Test {
protected:
    void SetUp() override {
        CountingHeap::allocs = CountingHeap::reallocs = CountingHeap::frees = 0;
        CountingHeap::failAllocate = CountingHeap::failReallocate = false;
        CountingHeap::sizes.clear();
        setByteBufferAllocator(&CountingHeap::table);
        ASSERT_TRUE(buf.init());
    }
    void TearDown() override {
        buf.release();
        setByteBufferAllocator(nullptr);
        // Every block the buffer took from the heap went back (a block that
    // realloc moved counts once).
        EXPECT_EQ(CountingHeap::frees, CountingHeap::allocs);
    }
    void append(std::initializer_list<int> v) { buf.appendBytes(B(v)); }
    ByteBuffer buf;
};

TEST_F(ByteBufferTest, FreshBufferIsAllZero) {
    ByteBuffer::Block* b = buf.controlBlock();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->data, nullptr);
    EXPECT_EQ(b->length, 0);
    EXPECT_EQ(b->capacity, 0);
    EXPECT_TRUE(buf.toBytes().empty());
    EXPECT_FALSE(buf.hasStorage());
    EXPECT_EQ(buf.length(), 0);
}

TEST_F(ByteBufferTest, AppendsCollectInOrder) {
    append({1, 2, 3});
    append({4, 5});
    EXPECT_EQ(buf.toBytes(), B({1, 2, 3, 4, 5}));
    EXPECT_EQ(buf.length(), 5);
    EXPECT_TRUE(buf.hasStorage());
    // Growth allocates exactly the new length: every append past it reallocates.
    EXPECT_EQ(buf.controlBlock()->capacity, 5);
    EXPECT_EQ(CountingHeap::sizes, (std::vector<std::size_t>{sizeof(ByteBuffer::Block), 3, 5}));
}

TEST_F(ByteBufferTest, AppendOfNothingChangesNothing) {
    append({7});
    const auto* before = buf.controlBlock()->data;
    buf.append(B({9}).data(), 0);
    buf.appendBytes({});
    buf.append(nullptr, 4);
    buf.append(B({9}).data(), -3);
    EXPECT_EQ(buf.toBytes(), B({7}));
    EXPECT_EQ(buf.controlBlock()->data, before);
}

TEST_F(ByteBufferTest, ClearKeepsTheBlockSoAppendingWorksAgain) {
    append({1, 2});
    auto* block = buf.controlBlock();
    buf.clear();
    EXPECT_TRUE(buf.toBytes().empty());
    EXPECT_EQ(buf.controlBlock(), block);
    EXPECT_EQ(block->data, nullptr);
    EXPECT_EQ(block->length, 0);
    EXPECT_EQ(block->capacity, 0);
    append({3});
    EXPECT_EQ(buf.toBytes(), B({3}));
}

TEST_F(ByteBufferTest, ResizeSmallerKeepsTheFirstBytes) {
    append({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // Shrinking by less than half keeps the capacity: no reallocation.
    buf.resize(7);
    EXPECT_EQ(buf.toBytes(), B({1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(buf.controlBlock()->capacity, 10);
    // Below half of the current length: reallocated to twice the request.
    buf.resize(2);
    EXPECT_EQ(buf.toBytes(), B({1, 2}));
    EXPECT_EQ(buf.controlBlock()->capacity, 4);
    // Growing within the capacity only sets the length.
    int reallocs = CountingHeap::reallocs;
    buf.resize(4);
    EXPECT_EQ(CountingHeap::reallocs, reallocs);
    EXPECT_EQ(buf.length(), 4);
    EXPECT_EQ(buf.toBytes()[1], 2);
}

TEST_F(ByteBufferTest, ResizeToZeroFreesTheStorage) {
    append({1, 2, 3});
    EXPECT_EQ(buf.resize(0), nullptr);
    EXPECT_FALSE(buf.hasStorage());
    EXPECT_EQ(buf.length(), 0);
    EXPECT_EQ(buf.controlBlock()->capacity, 0);
}

TEST_F(ByteBufferTest, AssignStartsOverAndZeroFills) {
    append({1, 2, 3});
    std::uint8_t* p = buf.assign(4, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(buf.toBytes(), B({0, 0, 0, 0}));
    p[0] = 9;
    // Zero-fill of resize clears the whole contents, also at an unchanged length.
    buf.resize(4, true);
    EXPECT_EQ(buf.toBytes(), B({0, 0, 0, 0}));
}

TEST_F(ByteBufferTest, NegativeLengthChangesNothing) {
    append({1, 2});
    std::uint8_t* data = buf.controlBlock()->data;
    EXPECT_EQ(buf.resize(-1), data);
    EXPECT_EQ(buf.toBytes(), B({1, 2}));
}

TEST_F(ByteBufferTest, PointerAtAndAttachShareTheBlock) {
    append({10, 20, 30});
    EXPECT_EQ(*buf.pointerAt(2), 30);
    ByteBuffer copy = buf;  // shares the block
    copy.appendBytes(B({40}));
    EXPECT_EQ(buf.toBytes(), B({10, 20, 30, 40}));
    ByteBuffer other;
    other.attach(buf.controlBlock());
    EXPECT_EQ(other.toBytes(), B({10, 20, 30, 40}));
}

TEST(GrowCapacity, Rule) {
    ByteBuffer b;
    struct Row {
        std::int64_t requested, current, capacity;
    } rows[] = {
        {10, 0, 10},   // growing: exactly the request
        {10, 5, 10},
        {2, 10, 4},    // below half: twice the request
        {7, 10, 10},   // less than half shrink: current length
        {5, 10, 10},   // exactly half
        {0, 10, 0},
        {std::numeric_limits<std::int64_t>::max(), 1, std::numeric_limits<std::int64_t>::max()},
    };
    for (const Row& r : rows)
        EXPECT_EQ(b.growCapacity(r.requested, r.current), r.capacity) << r.requested << " " << r.current;
}

// Mended fault: a failed realloc used to drop the old block without freeing
// it. The heap's counts in TearDown catch the leak.
TEST_F(ByteBufferTest, FailedReallocFreesTheOldStorageAndEmpties) {
    append({1, 2, 3});
    CountingHeap::failReallocate = true;
    append({4});
    EXPECT_FALSE(buf.hasStorage());
    EXPECT_EQ(buf.length(), 0);
    EXPECT_EQ(buf.controlBlock()->capacity, 0);
    EXPECT_TRUE(buf.toBytes().empty());
    CountingHeap::failReallocate = false;
    append({5});
    EXPECT_EQ(buf.toBytes(), B({5}));
}

TEST_F(ByteBufferTest, FailedMallocEmptiesAndCopiesNothing) {
    CountingHeap::failAllocate = true;
    append({1, 2});
    EXPECT_FALSE(buf.hasStorage());
    EXPECT_EQ(buf.length(), 0);
    EXPECT_EQ(buf.assign(8), nullptr);
}

// Mended fault: growth past the largest 32-bit length must not wrap the
// length word; it fails like an allocation, without asking the heap for it.
TEST_F(ByteBufferTest, GrowthPastInt32MaxFailsInsteadOfWrapping) {
    append({1, 2, 3});
    int calls = CountingHeap::allocs + CountingHeap::reallocs;
    const std::uint8_t byte = 0xAB;
    // count is huge but the source is never read: the resize fails first.
    buf.append(&byte, std::numeric_limits<std::int32_t>::max());
    EXPECT_FALSE(buf.hasStorage());
    EXPECT_EQ(buf.length(), 0);
    EXPECT_EQ(CountingHeap::allocs + CountingHeap::reallocs, calls);

    append({4});
    EXPECT_EQ(buf.resize(std::int64_t{1} << 31), nullptr);
    EXPECT_EQ(buf.length(), 0);
    EXPECT_EQ(buf.resize(std::numeric_limits<std::int64_t>::max()), nullptr);
    buf.append(&byte, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(buf.length(), 0);
    append({6});
    EXPECT_EQ(buf.toBytes(), B({6}));
}

TEST(ByteBufferInit, FailedControlBlockLeavesItUninitialised) {
    CountingHeap::failAllocate = true;
    setByteBufferAllocator(&CountingHeap::table);
    ByteBuffer b;
    EXPECT_FALSE(b.init());
    EXPECT_EQ(b.controlBlock(), nullptr);
    setByteBufferAllocator(nullptr);
    CountingHeap::failAllocate = false;
}

TEST(ByteBufferUninitialised, EveryOperationIsHarmless) {
    const std::uint8_t bytes[] = {1, 2};
    auto exercise = [&](ByteBuffer& b) {
        b.append(bytes, 2);
        b.appendBytes(B({3}));
        EXPECT_EQ(b.assign(4), nullptr);
        EXPECT_EQ(b.resize(4, true), nullptr);
        EXPECT_EQ(b.reallocate(4, false, true), nullptr);
        EXPECT_EQ(b.pointerAt(1), nullptr);
        EXPECT_TRUE(b.toBytes().empty());
        EXPECT_EQ(b.length(), 0);
        EXPECT_FALSE(b.hasStorage());
        EXPECT_EQ(b.controlBlock(), nullptr);
        b.clear();
        b.resetBlock();
        b.release();
    };
    ByteBuffer never;
    exercise(never);
    ByteBuffer released;
    ASSERT_TRUE(released.init());
    released.appendBytes(B({1}));
    released.release();
    exercise(released);
}

// takeStorage: the contents without a copy, for the receive path.
TEST(TakeStorage, HandsOverTheContentsAndLeavesTheBufferEmptyButUsable) {
    ByteBuffer buffer;
    EXPECT_EQ(buffer.takeStorage().size(), 0u);  // never initialised: harmless
    ASSERT_TRUE(buffer.init());
    EXPECT_EQ(buffer.takeStorage().data(), nullptr);
    const std::uint8_t first[] = {1, 2, 3}, second[] = {4, 5};
    buffer.append(first, 3);
    buffer.append(second, 2);
    ByteBuffer::Storage taken = buffer.takeStorage();
    EXPECT_EQ(Bytes(taken.data(), taken.data() + taken.size()), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_FALSE(buffer.hasStorage());
    EXPECT_EQ(buffer.length(), 0);
    EXPECT_TRUE(buffer.toBytes().empty());
    ASSERT_NE(buffer.controlBlock(), nullptr);
    buffer.append(second, 2);
    EXPECT_EQ(buffer.toBytes(), (Bytes{4, 5}));
    // Moving hands the storage on; the moved-from one owns nothing.
    ByteBuffer::Storage moved = std::move(taken);
    EXPECT_EQ(moved.size(), 5u);
    EXPECT_EQ(taken.data(), nullptr);
    moved = buffer.takeStorage();
    EXPECT_EQ(Bytes(moved.data(), moved.data() + moved.size()), (Bytes{4, 5}));
    buffer.release();
}

// Storage held at length 0 (a control block attached from elsewhere) is
// freed, as clear() would, not handed over; the leak check sees the rest.
TEST(TakeStorage, EmptyStorageIsReleasedNotHandedOver) {
    auto* block = static_cast<ByteBuffer::Block*>(std::malloc(sizeof(ByteBuffer::Block)));
    ASSERT_NE(block, nullptr);
    block->data = static_cast<std::uint8_t*>(std::malloc(8));
    block->length = 0;
    block->capacity = 8;
    ByteBuffer buffer;
    buffer.attach(block);
    ByteBuffer::Storage taken = buffer.takeStorage();
    EXPECT_EQ(taken.size(), 0u);
    EXPECT_EQ(taken.data(), nullptr);
    EXPECT_EQ(block->data, nullptr);
    EXPECT_EQ(block->capacity, 0);
    buffer.release();
}

}  // namespace
}  // namespace tw
