#include "app/panels/file_revert.h"

#include <QFile>
#include <QWidget>

#include "app/chrome/confirm_question.h"
#include "core/diff/git_process.h"

namespace pellwyn::panels {

FileRevert::FileRevert(MoveToTrash moveToTrash, std::function<void(const QString&)> showError,
                       std::function<void()> filesChanged, QWidget* window)
    : QObject(window),
      _moveToTrash(std::move(moveToTrash)),
      _showError(std::move(showError)),
      _filesChanged(std::move(filesChanged)),
      _window(window) {}

void FileRevert::revert(const QString& directory, const QString& path) {
    _showError(QString());
    diff::revertFile(this, directory, path, [this, directory, path](const diff::RevertResult& r) {
        if (!r.ok)
            _showError(r.error);
        else if (r.removeFile)
            _removeNewFile(directory, path);
        _filesChanged();
    });
}

void FileRevert::_removeNewFile(const QString& directory, const QString& path) {
    // Joined by hand: QDir reads a name that starts with ":" as a resource path.
    const QString full = directory + QLatin1Char('/') + path;
    if (_moveToTrash(full)) return;
    // No trash here (another file system, none set up): deleting for good is asked first.
    _deleteQuestion = chrome::askToConfirm(
        _window, QStringLiteral("Delete"), QStringLiteral("Delete %1?").arg(path),
        QStringLiteral("Delete"), QMessageBox::DestructiveRole, [this, full, path](bool confirmed) {
            if (!confirmed) return;
            QFile file(full);
            if (!file.remove())
                _showError(QStringLiteral("Cannot delete %1: %2").arg(path, file.errorString()));
            _filesChanged();
        });
}

}  // namespace pellwyn::panels
