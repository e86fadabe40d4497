#pragma once
#include <cstddef>
#include <new>

// Where a context's processors, connections and automation events live:
// 2 MiB chunks (on huge pages where the system allows), carved in blocks of
// 64-byte multiples, freed blocks kept by size for the next. The render walks
// thousands of processors a quantum; close together they share cache lines'
// neighbours and the few TLB entries of a huge page, where the heap scatters
// them.
//
// The context's UI thread makes and frees everything here (the render thread
// never allocates). A block finds its arena from the start of its chunk, so
// freeing needs only the pointer and size.
namespace tembrel::audio {

class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena();

    void* allocate(std::size_t size);
    static void release(void* block, std::size_t size);

private:
    struct Chunk;
    struct Free {
        Free* next;
    };
    static constexpr std::size_t CHUNK = std::size_t{2} << 20;
    static constexpr std::size_t GRAIN = 64;
    static constexpr std::size_t CLASSES = 64;  // blocks up to 4 KiB; larger go to the heap

    Chunk* chunks_ = nullptr;
    char* next_ = nullptr;  // bump pointer in the newest chunk
    char* end_ = nullptr;
    Free* free_[CLASSES] = {};
};

// Base for what the arena holds: `new (arena) T(...)`, and `delete` as usual.
struct InArena {
    static void* operator new(std::size_t size, Arena& arena) { return arena.allocate(size); }
    // A constructor that throws leaves its block to the arena, which goes
    // with its chunks.
    static void operator delete(void*, Arena&) {}
    static void operator delete(void* block, std::size_t size) { Arena::release(block, size); }
};

}  // namespace tembrel::audio
