// Copying a message box's contents with the copy key.
#include "win/qtbridge.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMessageBox>
#include <QShortcut>

namespace tolvane::win {

void EnableCopy(QMessageBox& box) {
    // Parenting the shortcut to the box deletes it with the box; WindowShortcut lets Ctrl+C fire
    // from whichever widget of the box's window has the focus.
    auto* copy = new QShortcut(QKeySequence::Copy, &box);
    copy->setContext(Qt::WindowShortcut);
    QObject::connect(copy, &QShortcut::activated, &box, [&box] {
        const QString rule = QStringLiteral("---------------------------\n");
        QString buttons;
        for (QAbstractButton* b : box.buttons()) {
            QString caption = b->text();
            // Drops mnemonic markers, so "&OK" is copied as "OK"; every caption is followed by
            // three spaces.
            caption.remove(QLatin1Char('&'));
            buttons += caption + QStringLiteral("   ");
        }
        const QString text = rule + box.windowTitle() + QLatin1Char('\n') + rule + box.text() + QLatin1Char('\n') + rule +
                             buttons + QLatin1Char('\n') + rule;
        // Nothing is copied when the application has no clipboard.
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
    });
}

}  // namespace tolvane::win
