#pragma once
// The four save commands. Their checks and file work run on the I/O worker,
// one command after another in the order they arrive; the dialog opens on the
// UI thread; every answer is delivered on the UI thread, never inside the call.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "host/save/executor.h"
#include "host/save/save_dialog.h"
#include "host/save/save_state.h"

namespace tembrel::host {

class SaveService {
public:
    template <class T>
    using Reply = std::function<void(Answer<T>)>;

    // `state`, `dialog` and both executors must outlive every answer.
    SaveService(SaveState& state, SaveDialog& dialog, Executor& ui, Executor& io);

    void begin_save(std::string name, std::uint64_t size, Reply<BeginSaveAnswer> done);
    // `chunk` must stay valid until `done` runs; the bytes are written straight
    // from it and never copied.
    void append_save(std::span<const std::byte> chunk, Reply<NoValue> done);
    void finish_save(Reply<NoValue> done);
    void cancel_save(Reply<NoValue> done);

private:
    template <class T>
    void answer(Reply<T> done, Answer<T> result);

    SaveState& state_;
    SaveDialog& dialog_;
    Executor& ui_;
    Executor& io_;
};

}  // namespace tembrel::host
