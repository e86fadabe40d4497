/*
 * Joins the composer to its platform through callbacks: finished files go to the save service, a
 * project is picked in a Qt dialog, and the ad gate is tied to the window's hooks. The functions
 * keep no state of their own.
 */
#include "ui/platform/platform.h"

#include <QFileDialog>

namespace tembrel::platform {

void downloadBlob(Platform& platform, const Blob& blob, const std::string& name, const Progress& onProgress,
                  SaveDone done) {
    // "choose" comes first so the caller's status line asks for a place
    // before the dialog covers it.
    if (platform.desktop.isDesktop() && onProgress) onProgress("choose", 1);
    platform.desktop.saveBlob(blob, name, std::move(done));
}

void chooseProjectFile(QWidget* parent, std::function<void(const QString& path)> onChosen) {
    // open() returns at once, so the dialog must live on the heap; closing it deletes it together
    // with the connected callback.
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName("project-file");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("Tembrel project (*.tbq *.json)"));
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [onChosen = std::move(onChosen)](const QString& path) {
                         if (onChosen) onChosen(path);
                     });
    dialog->open();
}

std::function<void()> initializePlatformIntegrations(Platform& platform, IntegrationHooks hooks) {
    TembrelAds& ads = platform.ads;
    // Added before initialize, whose single report then sets the control's visibility.
    ads.addStateListener([setVisible = hooks.setPrivacyOptionsVisible](const AdsState& state) {
        if (setVisible) setVisible(state.privacyOptionsRequired);
    });
    try {
        ads.initialize({.beforeAd = [hooks] {
            // Silence is the other branch, taken when nothing is playing or no isPlaying hook was
            // given.
            if (hooks.isPlaying && hooks.isPlaying()) {
                if (hooks.pausePlayback) hooks.pausePlayback();
            } else if (hooks.silence) {
                hooks.silence();
            }
        }});
    } catch (...) {
        // The ad service is optional: composing goes on without it.
    }
    // The handler refers to the ads object and must not outlive it.
    return [&ads, toast = hooks.toast] {
        try {
            ads.showPrivacyOptions();
        } catch (...) {
            if (toast) toast("Pengaturan privasi iklan belum tersedia. Coba lagi nanti.");
        }
    };
}

}  // namespace tembrel::platform
