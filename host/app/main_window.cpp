#include "host/app/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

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
        QRect area(QPoint(0, 0), size());
        area.moveCenter(screen->availableGeometry().center());
        move(area.topLeft());
    }
    show();
    raise();
    activateWindow();
}

}  // namespace tembrel::app

namespace tembrel::app {

void MainWindow::closeEvent(QCloseEvent* event) {
    if (onClosing && !closed_) {
        // The window goes at once; the program ends once the page has
        // written what it must (the page bounds that wait).
        event->ignore();
        if (closing_) return;
        closing_ = true;
        hide();
        onClosing([this] {
            closed_ = true;
            emit closed();
        });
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
