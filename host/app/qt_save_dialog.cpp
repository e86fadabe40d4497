/*
 * Turns a save request into a QFileDialog and reports the answer later through done, as a chosen
 * path or a dismissal.
 */
#include "host/app/qt_save_dialog.h"

#include <QFile>
#include <QFileDialog>

namespace tembrel::app {

void QtSaveDialog::show(const host::SaveDialogRequest& request, std::function<void(host::DialogOutcome)> done) {
    auto* dialog = new QFileDialog(window_.data(), QString::fromStdString(request.title));
    dialog->setObjectName("save-dialog");
    // Nothing here keeps the pointer, so the dialog deletes itself on closing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Qt takes the pattern from the brackets: filterName "Song" with extension "mid" gives "Song
    // (*.mid)".
    dialog->setNameFilter(QString::fromStdString(request.filterName + " (*." + request.extension + ")"));
    dialog->selectFile(QString::fromStdString(request.proposedName));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList files = dialog->selectedFiles();
        // Accepting without a file counts as dismissed, so first() never meets an empty list.
        if (result != QDialog::Accepted || files.isEmpty()) return done(host::DialogOutcome::dismissed());
        done(host::DialogOutcome::chosen(QFile::encodeName(files.first()).toStdString()));
    });
    // open() is window-modal and returns at once; the answer comes by signal.
    dialog->open();
}

}  // namespace tembrel::app
