#pragma once
// The native save dialog as the save service sees it. The desktop answers it
// with QFileDialog; tests answer it themselves.

#include <functional>
#include <string>

#include "host/save/save_state.h"

namespace tembrel::host {

struct SaveDialogRequest {
    std::string title;         // "Tembrel"
    std::string filterName;    // "Tembrel project" or "WAV audio"
    std::string extension;     // the filter's one pattern is "*." + extension
    std::string proposedName;  // the whole name begin_save was given
};

class SaveDialog {
public:
    virtual ~SaveDialog() = default;
    // Called on the UI thread; must not block it. `done` is called exactly
    // once, from any thread, with the user's choice.
    virtual void show(const SaveDialogRequest& request, std::function<void(DialogOutcome)> done) = 0;
};

}  // namespace tembrel::host
