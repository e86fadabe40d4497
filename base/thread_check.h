#pragma once
// Which thread may call an object. Objects that belong to one thread (the
// UI thread owns the project, the store's connection, the transport) take a
// ThreadOwner and check it at their public entry points, so a call from the
// wrong thread stops the program at the call instead of racing quietly.
// One comparison of thread ids; on in every build but Release.

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace tembrel {

class ThreadOwner {
public:
    // Owned by the thread that makes it.
    ThreadOwner() noexcept : owner_(std::this_thread::get_id()) {}

    // For an object made on one thread and handed to another before use.
    void adoptCurrentThread() noexcept { owner_ = std::this_thread::get_id(); }
    bool isCurrent() const noexcept { return std::this_thread::get_id() == owner_; }

    // `what` names the entry point in the message.
    void check([[maybe_unused]] const char* what) const noexcept {
#if defined(TEMBREL_CHECK_THREADS)
        if (!isCurrent()) {
            std::fprintf(stderr, "%s called from a thread that does not own it\n", what);
            std::abort();
        }
#endif
    }

private:
    std::thread::id owner_;
};

}  // namespace tembrel
