#pragma once
// A modal dialog drawn inside the window, as the page draws it: a darkened
// backdrop over the whole page with the dialog centred on it. Header (title
// and a close button named "Tutup"), body, and a right-aligned action row.
// Closing: a button with the property dataClose, the close button, a click
// on the backdrop, or Escape.

#include <QPointer>
#include <QWidget>
#include <string_view>

class QBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

namespace tembrel::ui {

class Modal : public QWidget {
    Q_OBJECT
public:
    // page: the widget the backdrop covers (follows its size). id: the
    // dialog's identifier (objectName of the dialog frame). titleKey: a
    // message key, or empty when the title is written later.
    Modal(QWidget* page, const QString& id, std::string_view titleKey);

    void open();
    void close();
    bool isOpen() const;

    QWidget* frame() const { return frame_; }
    QLabel* title() const { return title_; }
    QPushButton* closeButton() const { return closeButton_; }
    QVBoxLayout* body() const { return body_; }
    QHBoxLayout* actions() const { return actions_; }
    // A button of the action row; closing buttons carry dataClose.
    QPushButton* addAction(const QString& objectName, std::string_view key, const char* variant, bool closes);

signals:
    void opened();
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fitToPage();

    QWidget* frame_;
    QLabel* title_;
    QPushButton* closeButton_;
    QVBoxLayout* body_;
    QHBoxLayout* actions_;
    // Where focus was when the dialog opened; it goes back there on close.
    QPointer<QWidget> returnFocus_;
};

}  // namespace tembrel::ui
