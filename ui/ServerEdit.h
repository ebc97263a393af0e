#pragma once
// The SMTP server box. A server written as scheme://user:password@host carries the
// password: while the box is not being edited, it is painted with one "*" per character
// of the password, like the password box. The value itself stays as typed.

#include <QLineEdit>

namespace ui {

class ServerEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    // The text as painted while the box is not being edited.
    static QString Masked(const QString& server);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ui
