#pragma once

// The window's yes-or-no questions before something that cannot be undone (closing what runs a
// program, deleting a file for good).

#include <QMessageBox>
#include <QString>

#include <functional>

namespace pellwyn::chrome {

// Opens `question` with a button that goes ahead (`confirmText`, in `confirmRole`) and Cancel,
// which is the default and what Escape presses. It is asked without a nested event loop, so
// everything goes on while it is open. A click on either button calls `answered` with whether it
// was the one that goes ahead; the box deletes itself once closed.
QMessageBox* askToConfirm(QWidget* parent, const QString& title, const QString& question,
                          const QString& confirmText, QMessageBox::ButtonRole confirmRole,
                          std::function<void(bool confirmed)> answered);

}  // namespace pellwyn::chrome
