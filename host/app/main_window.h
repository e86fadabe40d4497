#pragma once
#include <QMainWindow>

namespace tembrel::app {

// The one window: "Tembrel", 1360 by 860, never smaller than 900 by 560,
// dark before anything is drawn in it.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    // Shows the window centred on the screen it opens on.
    void showCentred();

signals:
    // The user closed the window: the program ends.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace tembrel::app
