#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

// Answers the modal message boxes that open while it lives, in turn: each answer is
// "Yes", "No", "Ok" or the text of a button. A box beyond the answers is closed
// with Escape-like rejection and still recorded.
class BoxAnswerer : public QObject {
public:
    struct Seen {
        QString title;
        QString text;
        QString informative;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;
        // What assistive technology reads: the box's role and name, and each of its texts.
        QAccessible::Role role = QAccessible::NoRole;
        QString name;
        QStringList texts;
    };

    explicit BoxAnswerer(QStringList answers = {}) : answers_(std::move(answers))
    {
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start(10);
    }

    QList<Seen> seen;

private:
    void tick()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || box == last_ || !box->isVisible())
            return;
        last_ = box;
        Seen record;
        record.title = box->windowTitle();
        record.text = box->text();
        record.informative = box->informativeText();
        record.icon = box->icon();
        for (QAbstractButton *button : box->buttons())
            record.buttons.append(button->text());
        if (QAccessibleInterface *reader = QAccessible::queryAccessibleInterface(box)) {
            record.role = reader->role();
            record.name = reader->text(QAccessible::Name);
            for (int i = 0; i < reader->childCount(); ++i) {
                if (QAccessibleInterface *child = reader->child(i); child && child->role() == QAccessible::StaticText)
                    record.texts.append(child->text(QAccessible::Name));
            }
        }
        seen.append(record);

        const QString answer = answers_.isEmpty() ? QString() : answers_.takeFirst();
        QAbstractButton *target = nullptr;
        if (answer == QLatin1String("Yes"))
            target = box->button(QMessageBox::Yes);
        else if (answer == QLatin1String("No"))
            target = box->button(QMessageBox::No);
        else if (answer == QLatin1String("Ok"))
            target = box->button(QMessageBox::Ok);
        for (QAbstractButton *button : box->buttons()) {
            if (!target && !answer.isEmpty() && button->text() == answer)
                target = button;
        }
        if (target)
            target->click();
        else
            box->reject();
    }

    QStringList answers_;
    QTimer timer_;
    QPointer<QMessageBox> last_;
};
