// The simple message window: ShowMessage, modal in the message loop's own way.
#include "internal.h"
#include "win/qtbridge.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace vcl {

void ShowMessage(const std::string& text) {
    TApplication::Impl& d = App();
    if (!d.initialized) return;
    try {
        QWidget* owner = QApplication::activeWindow();
        if (!owner && d.mainForm) owner = d.mainForm->impl()->Widget();
        QMessageBox box(owner);
        box.setIcon(QMessageBox::NoIcon);
        box.setTextFormat(Qt::PlainText);
        box.setText(FromText(text));
        box.setWindowTitle(FromText(d.title));
        QPushButton* ok = box.addButton(QMessageBox::Ok);
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
        box.setWindowModality(Qt::ApplicationModal);
        tolvane::win::EnableCopy(box);
        bool open = true;
        QObject::connect(&box, &QDialog::finished, [&open] { open = false; });
        box.show();
        box.activateWindow();
        // The box's own modal loop: the same loop as Run's, so idle calls go on.
        auto running = [&] { return open && !d.terminated; };
        while (running()) d.LoopStep(running);
        box.hide();
        tolvane::win::ReturnFocus(owner);
    } catch (...) {
    }
}

}  // namespace vcl
