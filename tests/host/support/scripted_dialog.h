#pragma once
// A save dialog that records what it was asked and answers when told.

#include <functional>
#include <optional>
#include <vector>

#include "host/save/save_dialog.h"

namespace tembrel::testing {

class ScriptedDialog final : public host::SaveDialog {
public:
    void show(const host::SaveDialogRequest& request, std::function<void(host::DialogOutcome)> done) override {
        requests.push_back(request);
        if (automatic) {
            done(*automatic);
        } else {
            waiting = std::move(done);
        }
    }
    void answer(host::DialogOutcome outcome) {
        auto done = std::move(waiting);
        waiting = nullptr;
        done(std::move(outcome));
    }
    bool isOpen() const { return static_cast<bool>(waiting); }

    std::optional<host::DialogOutcome> automatic;  // answer at once with this
    std::vector<host::SaveDialogRequest> requests;
    std::function<void(host::DialogOutcome)> waiting;
};

}  // namespace tembrel::testing
