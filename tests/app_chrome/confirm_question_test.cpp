/*
 * Asks the same question four times and answers it once by each route: the two buttons, Escape and
 * Enter. Each round builds its own parent and box, waits until the box is on screen, sends the
 * input and then waits for the box to be destroyed. The callback writes into locals of the round,
 * which are read straight after the input, so the answer has to arrive before the click or key
 * press returns.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <optional>

#include "app/chrome/confirm_question.h"
#include "support/event_loop_support.h"

namespace pellwyn::chrome {
namespace {

// Searches by role, so the cases do not depend on button order or wording. Returns the first
// match, or nullptr when no button has the role.
QAbstractButton* buttonOf(QMessageBox& box, QMessageBox::ButtonRole role) {
    for (QAbstractButton* b : box.buttons())
        if (box.buttonRole(b) == role) return b;
    return nullptr;
}

TEST(ConfirmQuestion, OnlyTheButtonThatGoesAheadConfirmsAndTheBoxGoesAway) {
    const struct {
        const char* what;
        std::function<void(QMessageBox&)> answer;
        bool confirmed;
    } cases[] = {
        {"Delete clicked",
         [](QMessageBox& box) {
             QTest::mouseClick(buttonOf(box, QMessageBox::DestructiveRole), Qt::LeftButton);
         },
         true},
        {"Cancel clicked",
         [](QMessageBox& box) {
             QTest::mouseClick(buttonOf(box, QMessageBox::RejectRole), Qt::LeftButton);
         },
         false},
        {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, false},
        {"Enter on the default button",
         [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget parent;
        parent.show();
        std::optional<bool> answer;
        int answers = 0;
        // The QPointer becomes null when the box is destroyed, which is what the last wait of the
        // round looks for.
        QPointer<QMessageBox> box = askToConfirm(&parent, "Delete", "Delete notes.txt?", "Delete",
                                                 QMessageBox::DestructiveRole, [&](bool confirmed) {
                                                     answer = confirmed;
                                                     ++answers;
                                                 });
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(testsupport::waitFor([&] { return box->isVisible(); }));
        EXPECT_EQ(box->text(), "Delete notes.txt?");
        EXPECT_EQ(box->windowTitle(), "Delete");
        // Return presses the default button, so the default must be the one that declines.
        EXPECT_EQ(box->defaultButton(), buttonOf(*box, QMessageBox::RejectRole));
        ASSERT_NE(buttonOf(*box, QMessageBox::DestructiveRole), nullptr);
        EXPECT_EQ(buttonOf(*box, QMessageBox::DestructiveRole)->text(), "Delete");
        EXPECT_FALSE(answer.has_value()) << "nothing is decided while the question is open";

        c.answer(*box);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, c.confirmed);
        EXPECT_EQ(answers, 1);
        ASSERT_TRUE(testsupport::waitFor([&] {
            // Outside a running exec() loop, ordinary event processing leaves deleteLater()
            // requests waiting, so they are delivered by hand.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return box.isNull();
        }));
    }
}

}  // namespace
}  // namespace pellwyn::chrome
