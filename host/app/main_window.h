#pragma once
#include <QMainWindow>
#include <functional>

namespace tembrel::app {

// The one window: "Tembrel", 1360 by 860, never smaller than 900 by 560,
// dark before anything is drawn in it.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    // Shows the window centred on the screen it opens on.
    void showCentred();

    // What the page does when the window closes (done ends the program),
    // is minimised or shown again, and when the platform's language changes.
    // ask comes with the person's own close (the window manager's) only:
    // ask(true) brings the window back for a question, ask(false) says the
    // question has gone and the window stays.
    std::function<void(std::function<void()> done, std::function<void(bool asking)> ask)> onClosing;
    std::function<void(bool hidden)> onHidden;
    std::function<void()> onLanguageChange;

signals:
    // The user closed the window: the program ends.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool closing_ = false;   // hidden, until the page has written what it must
    bool asking_ = false;    // back, while the page asks whether to close
    bool told_ = false;      // told to end from outside: nothing may ask
    bool closed_ = false;
};

}  // namespace tembrel::app
