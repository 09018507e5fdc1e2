#pragma once

// Throws away the uncommitted changes of one file of a git work tree, for the live-changes pane:
// git restores a tracked file; a file new to git goes to the trash, or, where there is none, is
// deleted for good once the user has said so ("Delete <path>?"). It belongs to the window, so a
// revert under way finishes even when the pane that asked for it has gone.

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

namespace pellwyn::panels {

class FileRevert : public QObject {
    Q_OBJECT
  public:
    // Moves a file to the desktop's trash; false where there is none.
    using MoveToTrash = std::function<bool(const QString& path)>;

    // `showError` gets the one line that says why a revert did not happen, and "" as each revert
    // starts; `filesChanged` runs once git or the removal has done its part, for the watcher to
    // look again. The delete question opens over `window`.
    FileRevert(MoveToTrash moveToTrash, std::function<void(const QString& error)> showError,
               std::function<void()> filesChanged, QWidget* window);

    // `path` is relative to `directory`, the work tree's top.
    void revert(const QString& directory, const QString& path);

    // "Delete <path>?" while it is open, else nullptr.
    QMessageBox* deleteQuestion() const { return _deleteQuestion.data(); }

  private:
    void _removeNewFile(const QString& directory, const QString& path);

    MoveToTrash _moveToTrash;
    std::function<void(const QString&)> _showError;
    std::function<void()> _filesChanged;
    QWidget* _window;
    QPointer<QMessageBox> _deleteQuestion;
};

}  // namespace pellwyn::panels
