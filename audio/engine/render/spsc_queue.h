#pragma once
#include <atomic>
#include <cstddef>
#include <memory>

namespace tembrel::audio {

// Bounded single-producer single-consumer ring of small values, allocated
// once. push and pop never block, allocate or lock.
template <class T>
class SpscQueue {
public:
    explicit SpscQueue(std::size_t capacityPowerOfTwo)
        : mask_(capacityPowerOfTwo - 1), items_(new T[capacityPowerOfTwo]) {}

    bool push(const T& value) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) > mask_) return false;
        items_[tail & mask_] = value;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }
    bool pop(T& value) {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        value = items_[head & mask_];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }
    // Consumer: the next value without taking it, or null.
    const T* front() const {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return nullptr;
        return &items_[head & mask_];
    }
    // Consumer: drops the value front() showed.
    void dropFront() { head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
    bool empty() const {
        return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
    }

private:
    const std::size_t mask_;
    std::unique_ptr<T[]> items_;
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace tembrel::audio
