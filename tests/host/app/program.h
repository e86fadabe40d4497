#pragma once
// The program run inside the test's process as a person starts it, each
// test with a data folder of its own.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "host/app/main_window.h"
#include "host/app/startup.h"
#include "ui/page/page.h"

namespace tembrel::app::testing {

using Shown = std::function<void(MainWindow&, ui::Page&)>;

// Runs the program with `args` after its name; `shown` runs on the shown
// window, which then closes unless `close` is false (the caller closes it).
// Answers the exit code; `wasShown` says whether the window came up at all.
inline int runProgram(const Shown& shown, std::vector<std::string> args = {}, bool close = true,
                      bool* wasShown = nullptr) {
    args.insert(args.begin(), "tembrel");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    if (wasShown) *wasShown = false;
    return runHost(argc, argv.data(), {.windowShown = [&](MainWindow& window) {
        if (wasShown) *wasShown = true;
        auto* page = window.findChild<ui::Page*>("page");
        if (page && shown) shown(window, *page);
        else ADD_FAILURE() << "no page";
        if (close || !page) QTimer::singleShot(0, &window, [&window] { window.close(); });
    }});
}

// A data folder of the test's own, and the language the process's other
// runs use: the platform's locale is read once a process.
template <class Base = ::testing::Test>
class ProgramTest : public Base {
protected:
    void SetUp() override {
        ASSERT_TRUE(data_.isValid());
        qputenv("XDG_DATA_HOME", data_.path().toUtf8());
        qputenv("LC_ALL", "id_ID.UTF-8");
        qputenv("LANGUAGE", "id");
    }
    QTemporaryDir data_;
};

}  // namespace tembrel::app::testing
