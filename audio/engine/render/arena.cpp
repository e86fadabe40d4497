/*
 * Hands out small blocks, rounded up to whole grains, from large aligned chunks, with one free
 * list per size class. A released block joins the list of its class and is reused before fresh
 * memory is cut; chunks are freed only with the arena.
 */
#include "audio/engine/render/arena.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tembrel::audio {

struct Arena::Chunk {
    Arena* arena;
    Chunk* next;
};

namespace {
constexpr std::align_val_t LARGE_ALIGNMENT{64};
}

Arena::~Arena() {
    while (chunks_) {
        Chunk* next = chunks_->next;
        std::free(chunks_);
        chunks_ = next;
    }
}

void* Arena::allocate(std::size_t size) {
    const std::size_t grains = (size + GRAIN - 1) / GRAIN;
    if (grains > CLASSES) return ::operator new(size, LARGE_ALIGNMENT);
    if (Free*& head = free_[grains - 1]) {
        Free* block = head;
        head = block->next;
        return block;
    }
    const std::size_t bytes = grains * GRAIN;
    // The unused tail of the old chunk is given up when a new one is started.
    if (static_cast<std::size_t>(end_ - next_) < bytes) {
        void* memory = std::aligned_alloc(CHUNK, CHUNK);
        if (!memory) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        // Only a hint: where it is refused the chunk is on small pages.
        ::madvise(memory, CHUNK, MADV_HUGEPAGE);
#endif
        auto* chunk = new (memory) Chunk{this, chunks_};
        chunks_ = chunk;
        next_ = static_cast<char*>(memory) + GRAIN;  // the header's grain
        end_ = static_cast<char*>(memory) + CHUNK;
    }
    void* block = next_;
    next_ += bytes;
    return block;
}

void Arena::release(void* block, std::size_t size) {
    if (!block) return;
    const std::size_t grains = (size + GRAIN - 1) / GRAIN;
    if (grains > CLASSES) {
        ::operator delete(block, LARGE_ALIGNMENT);
        return;
    }
    // Chunks are aligned to their own size, so clearing the low address bits finds the header,
    // which names the owning arena. The size passed in must fall in the class the block was
    // allocated with.
    auto* chunk = reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(block) & ~(CHUNK - 1));
    auto* free = static_cast<Free*>(block);
    free->next = chunk->arena->free_[grains - 1];
    chunk->arena->free_[grains - 1] = free;
}

}  // namespace tembrel::audio
