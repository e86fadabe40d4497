#pragma once
// A page wired to a composer with no sound, no store and no platform: the
// interface as start-up leaves it, on timers that move only when told.

#include <QApplication>
#include <QLabel>
#include <QTextDocument>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

#include "composer/i18n/i18n.h"
#include "composer/ops/composer.h"
#include "composer/util/timers.h"
#include "ui/page/composer_ui.h"
#include "ui/page/page.h"
#include "ui/views/page_views.h"

namespace tembrel::ui::testing {

inline void ensureApp() {
    if (QApplication::instance()) return;
    static int argc = 1;
    static char name[] = "ui_page_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// What a tooltip shows, markup taken away.
inline QString shownTooltip(const QWidget* w) {
    QTextDocument doc;
    doc.setHtml(w->toolTip());
    return doc.toPlainText();
}

struct PageRig {
    ManualTimers timers;
    ComposerUi ui{timers, nullptr};
    std::unique_ptr<Composer> composer;

    explicit PageRig(std::string_view lang = "id") {
        setLanguage(lang);
        composer = std::make_unique<Composer>(ComposerServices{.view = &ui, .timers = &timers});
        ui.attach({.composer = composer.get(), .storeFailure = "x", .registerAgentTools = {}});
        ui.init();
        page().resize(1360, 860);
    }
    ~PageRig() { setLanguage("en"); }
    Page& page() { return *ui.page(); }
    PageViews& views() { return *ui.views(); }
    template <class W = QWidget>
    W* find(const char* id) {
        return page().findChild<W*>(id);
    }
    QString text(const char* id) {
        if (auto* l = find<QLabel>(id)) return l->text();
        return "<missing " + QString(id) + ">";
    }
};

}  // namespace tembrel::ui::testing
