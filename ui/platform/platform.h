#pragma once
// The thin layer through which the composer reaches its platform: handing a
// finished file over, choosing a project to open, gating the file actions and
// starting the platform integrations.

#include <functional>
#include <string>
#include <string_view>

#include "ui/platform/ads.h"
#include "ui/platform/desktop.h"

class QWidget;
class QString;

namespace tembrel::platform {

// The platform objects the composer talks to; made once by the host.
struct Platform {
    TembrelDesktop& desktop;
    TembrelAds& ads;
};

// A stage name ("choose", "transfer") and a fraction from 0 to 1.
using Progress = std::function<void(std::string_view stage, double fraction)>;

// Hands a finished file to the save service. Reports "choose" before the
// save dialog opens, then ends as saveBlob does.
void downloadBlob(Platform& platform, const Blob& blob, const std::string& name, const Progress& onProgress,
                  SaveDone done);

// Runs one of the file actions ("save", "open", "export") through the gate.
template <class F>
decltype(auto) runFileAction(Platform& platform, std::string_view action, F&& callback) {
    return platform.ads.run(action, std::forward<F>(callback));
}

// Opens the chooser for one project file (".tbq", ".json") without blocking;
// `onChosen` gets the chosen path, and is not called when dismissed.
void chooseProjectFile(QWidget* parent, std::function<void(const QString& path)> onChosen);

// What the platform integrations need of the composer's window.
struct IntegrationHooks {
    std::function<void(bool visible)> setPrivacyOptionsVisible;  // control `ad-privacy-options`
    std::function<void(const std::string& key)> toast;
    std::function<bool()> isPlaying;
    std::function<void()> pausePlayback;
    std::function<void()> silence;
};

// The last step of start-up. Answers the click handler of `ad-privacy-options`.
std::function<void()> initializePlatformIntegrations(Platform& platform, IntegrationHooks hooks);

}  // namespace tembrel::platform
