// The desktop's file-action gate, platform integrations and project chooser.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>

#include "ui/platform/platform.h"

namespace tembrel::platform {
namespace {

// Two suites share this fixture under different names, one for file actions and one for the
// privacy and advertisement hooks, and both watch plain counters and lists filled by callbacks.
// The platform is built from the desktop and ads objects, so it must be declared after them. The
// chooser test stands apart, with its own QApplication and window.
struct PlatformFixture : ::testing::Test {
    TembrelAds ads;
    TembrelDesktop desktop{nullptr, nullptr};
    Platform platform{desktop, ads};
};

using FileActions = PlatformFixture;

TEST_F(FileActions, EveryActionRunsAtOnceAndReturnsItsResult) {
    for (std::string_view action : {"save", "open", "export", "anything-else"}) {
        SCOPED_TRACE(action);
        int calls = 0;
        // The result also shows how often the action ran: a second run would give 20.
        int result = runFileAction(platform, action, [&] { return ++calls * 10; });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(result, 10);
    }
}

TEST_F(FileActions, MissingCallbackIsATypeError) {
    std::function<void()> none;
    // A try block is used so that the message can be checked as well as the type.
    try {
        runFileAction(platform, "save", none);
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "An action callback is required.");
    }
}

TEST_F(FileActions, WhatTheActionThrowsReachesTheCaller) {
    // The return type is spelled out because a lambda that only throws would be deduced as void.
    EXPECT_THROW(runFileAction(platform, "open", []() -> int { throw std::runtime_error("boom"); }),
                 std::runtime_error);
}

using Integrations = PlatformFixture;

TEST_F(Integrations, PrivacyControlStaysHiddenAndNothingElseHappens) {
    std::vector<bool> visibility;
    std::vector<std::string> toasts;
    int pauses = 0, silences = 0;
    auto onPrivacyClick = initializePlatformIntegrations(
        platform, {.setPrivacyOptionsVisible = [&](bool v) { visibility.push_back(v); },
                   .toast = [&](const std::string& key) { toasts.push_back(key); },
                   .isPlaying = [] { return true; },
                   .pausePlayback = [&] { ++pauses; },
                   .silence = [&] { ++silences; }});
    EXPECT_EQ(visibility, std::vector<bool>{false});
    onPrivacyClick();
    EXPECT_TRUE(toasts.empty());
    // Neither counter can go down, so a sum of 0 means both are 0.
    EXPECT_EQ(pauses + silences, 0);  // no advertisement ever plays on the desktop
    EXPECT_EQ(ads.getState(), AdsState{});
}

TEST(ProjectChooser, OpensAtOnceForOneProjectAndReportsTheChoice) {
    static int argc = 1;
    static char name[] = "ui_platform_tests";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QWidget window;
    window.show();
    QString chosen;
    chooseProjectFile(&window, [&](const QString& path) { chosen = path; });

    auto* dialog = window.findChild<QFileDialog*>("project-file");
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());  // opened inside the click, no waiting
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog->nameFilters(), QStringList{"Tembrel project (*.tbq *.json)"});

    QString path = QDir::temp().filePath("tembrel-chooser-test.tbq");
    // The dialog accepts only existing files, so an empty one is created first; the temporary
    // QFile closes it at the end of the statement.
    QFile(path).open(QIODevice::WriteOnly);
    dialog->selectFile(path);
    // QFileDialog makes accept protected, so it is called through QDialog; being virtual, it still
    // runs the file dialog's own version.
    static_cast<QDialog*>(dialog)->accept();
    // Canonical paths make the comparison hold even if the temporary folder is reached through a
    // link. They need the file to exist, so it is removed only afterwards.
    EXPECT_EQ(QFileInfo(chosen).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
    QFile::remove(path);
}

}  // namespace
}  // namespace tembrel::platform
