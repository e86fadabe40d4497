/*
 * Moves each command between the caller's thread, the io executor for checks and file work, and
 * the ui executor for the dialog and the answers. append_save, finish_save and cancel_save make
 * one hop to io and one back through answer. begin_save makes more: io checks the request and
 * claims the slot, ui shows the dialog, io opens the file, and ui delivers the answer.
 */
#include "host/save/save_service.h"

#include <memory>

namespace tembrel::host {

SaveService::SaveService(SaveState& state, SaveDialog& dialog, Executor& ui, Executor& io)
    : state_(state), dialog_(dialog), ui_(ui), io_(io) {}

template <class T>
void SaveService::answer(Reply<T> done, Answer<T> result) {
    ui_.post([done = std::move(done), result = std::move(result)] {
        // An empty callback is allowed; its answer is dropped.
        if (done) done(result);
    });
}

void SaveService::begin_save(std::string name, std::uint64_t size, Reply<BeginSaveAnswer> done) {
    io_.post([this, name = std::move(name), size, done = std::move(done)]() mutable {
        using Result = Answer<BeginSaveAnswer>;
        if (auto error = checkSaveRequest(name, size)) return answer(std::move(done), Result::fail(*error));
        if (auto entered = state_.enterChoosing(); !entered.ok())
            return answer(std::move(done), Result::fail(*entered.error));

        // checkSaveRequest has already refused names without an extension, so the optional holds a
        // value.
        std::string extension = *fileExtension(name);
        SaveDialogRequest request{std::string(SAVE_DIALOG_TITLE), std::string(saveFilterName(extension)), extension,
                                  name};
        ui_.post([this, request = std::move(request), size, done = std::move(done)]() mutable {
            auto choose = [this, extension = request.extension, size,
                           done = std::move(done)](DialogOutcome outcome) mutable {
                // The dialog may answer from any thread, so the file work is sent back to io.
                io_.post([this, outcome = std::move(outcome), extension = std::move(extension), size,
                          done = std::move(done)]() mutable {
                    answer(std::move(done), state_.completeChoice(outcome, extension, size));
                });
            };
            // A dialog that cannot even open still has to release the choosing state.
            auto shared = std::make_shared<decltype(choose)>(std::move(choose));
            // The dialog callback and the catch share one choose, which moves its captures out
            // when called and so serves a single call.
            try {
                dialog_.show(request, [shared](DialogOutcome outcome) { (*shared)(std::move(outcome)); });
            } catch (const std::exception& fault) {
                (*shared)(DialogOutcome::failed(fault.what()));
            }
        });
    });
}

void SaveService::append_save(std::span<const std::byte> chunk, Reply<NoValue> done) {
    io_.post([this, chunk, done = std::move(done)]() mutable { answer(std::move(done), state_.append(chunk)); });
}

void SaveService::finish_save(Reply<NoValue> done) {
    io_.post([this, done = std::move(done)]() mutable { answer(std::move(done), state_.finish()); });
}

void SaveService::cancel_save(Reply<NoValue> done) {
    io_.post([this, done = std::move(done)]() mutable { answer(std::move(done), state_.cancel()); });
}

}  // namespace tembrel::host
