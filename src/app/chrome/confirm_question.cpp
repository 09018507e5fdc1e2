#include "app/chrome/confirm_question.h"

#include <QPushButton>

namespace pellwyn::chrome {

QMessageBox* askToConfirm(QWidget* parent, const QString& title, const QString& question,
                          const QString& confirmText, QMessageBox::ButtonRole confirmRole,
                          std::function<void(bool confirmed)> answered) {
    auto* box =
        new QMessageBox(QMessageBox::Question, title, question, QMessageBox::NoButton, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* confirm = box->addButton(confirmText, confirmRole);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [confirm, answered = std::move(answered)](QAbstractButton* clicked) {
                         if (answered) answered(clicked == confirm);
                     });
    box->open();
    return box;
}

}  // namespace pellwyn::chrome
