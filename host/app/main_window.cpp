#include "host/app/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <utility>

#include "host/app/identity.h"

namespace tembrel::app {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName("main");
    setWindowTitle(QString::fromUtf8(PRODUCT_NAME.data(), PRODUCT_NAME.size()));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(WINDOW_BACKGROUND));
    setPalette(palette);
    setAutoFillBackground(true);
    // The composer's page; empty and dark until its widgets arrive.
    auto* page = new QWidget(this);
    page->setObjectName("page");
    page->setAutoFillBackground(true);
    setCentralWidget(page);
    setMinimumSize(WINDOW_MINIMUM_SIZE);
    resize(WINDOW_SIZE);
}

void MainWindow::showCentred() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) {
        // A screen smaller than the usual size gets a window that fits it,
        // with its top left corner (title, menu) on the screen.
        const QRect available = screen->availableGeometry();
        resize(size().boundedTo(available.size()).expandedTo(minimumSize()));
        QRect area(QPoint(0, 0), size());
        area.moveCenter(available.center());
        move(std::max(area.left(), available.left()), std::max(area.top(), available.top()));
    }
    show();
    raise();
    activateWindow();
}

}  // namespace tembrel::app

namespace tembrel::app {

void MainWindow::closeEvent(QCloseEvent* event) {
    if (onClosing && !closed_) {
        event->ignore();
        // Only the window manager's close comes from outside the program;
        // a signal, the session's end and the program's own close are calls,
        // and no one may be there to answer a question.
        const bool person = event->spontaneous();
        // Once told to end, the end is under way; while the person's close
        // saves or asks, another of theirs changes nothing.
        if (told_ || (person && (closing_ || asking_))) {
            if (asking_) raise();
            return;
        }
        // The window goes at once; the program ends once the page has
        // written what it must (the page bounds that wait). A call during
        // the person's close takes it over: the page saves again, asking
        // nothing.
        told_ = !person;
        closing_ = true;
        hide();
        std::function<void(bool)> ask;
        if (person)
            ask = [this](bool asking) {
                asking_ = asking;
                if (!asking) return;
                closing_ = false;
                if (isMinimized()) showNormal();
                else show();
                raise();
                activateWindow();
            };
        onClosing(
            [this] {
                if (std::exchange(closed_, true)) return;
                hide();
                emit closed();
            },
            std::move(ask));
        return;
    }
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) emit closed();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && onHidden) onHidden(isMinimized());
    if (event->type() == QEvent::LocaleChange && onLanguageChange) onLanguageChange();
}

}  // namespace tembrel::app
