// The arena the render graph lives in: blocks never overlap, are aligned for
// the render's vectors, and come back for the next block of their size.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/engine/render/arena.h"

namespace tembrel::audio {
namespace {

TEST(Arena, BlocksStayApartAlignedAndAreReused) {
    struct Block {
        unsigned char* p;
        std::size_t size;
    };
    Arena arena;
    std::vector<Block> blocks;
    // Past one chunk, with sizes of several classes and one too large for any.
    const std::size_t sizes[] = {8, 64, 72, 928, 1248, 2176, 4096, 5000};
    for (int i = 0; i < 4000; ++i) {
        const std::size_t size = sizes[i % 8];
        auto* p = static_cast<unsigned char*>(arena.allocate(size));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u);
        std::memset(p, i & 0xff, size);
        blocks.push_back({p, size});
    }
    for (std::size_t i = 0; i < blocks.size(); ++i)
        for (std::size_t k = 0; k < blocks[i].size; ++k) ASSERT_EQ(blocks[i].p[k], i & 0xff) << "block " << i;
    const Block freed = blocks[1000];
    Arena::release(freed.p, freed.size);
    EXPECT_EQ(arena.allocate(freed.size), freed.p);
    for (const Block& b : blocks) Arena::release(b.p, b.size);
}

}  // namespace
}  // namespace tembrel::audio
