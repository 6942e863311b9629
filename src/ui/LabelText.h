#pragma once

#include <QLabel>
#include <QString>

namespace quorvik {

// A label's text, also its accessible name, set only when it changes.
inline void setLabelText(QLabel *label, const QString &text)
{
    if (label->text() == text)
        return;
    label->setText(text);
    label->setAccessibleName(text);
}

} // namespace quorvik
