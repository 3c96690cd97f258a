// GetOpenFileNameA / GetSaveFileNameA over Qt's own (widget-based) file
// dialog, so the dialog looks and behaves the same on every desktop.
#include "filter.h"
#include "win/qtbridge.h"
#include "win/winapi.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>

#include <cstring>

namespace tolvane::win {

std::vector<std::string> ParseFilter(const char* filter) {
    // Pairs of zero-terminated texts ending with an empty one. The list is
    // bounded only by its terminator, so cap it: a list without one stops at
    // the cap instead of running through memory.
    constexpr size_t kMaxPairs = 256;
    constexpr size_t kMaxText = 4096;
    std::vector<std::string> out;
    if (!filter) return out;
    const char* p = filter;
    for (size_t pair = 0; pair < kMaxPairs && *p; ++pair) {
        size_t dlen = strnlen(p, kMaxText);
        if (dlen == kMaxText) break;
        std::string description(p, dlen);
        p += dlen + 1;
        size_t plen = strnlen(p, kMaxText);
        if (plen == kMaxText) break;
        std::string patterns(p, plen);
        p += plen + 1;
        // Windows separates patterns with ';', Qt with spaces.
        std::string qtPatterns;
        size_t start = 0;
        while (start <= patterns.size()) {
            size_t end = patterns.find(';', start);
            if (end == std::string::npos) end = patterns.size();
            std::string one = patterns.substr(start, end - start);
            while (!one.empty() && one.front() == ' ') one.erase(0, 1);
            while (!one.empty() && one.back() == ' ') one.pop_back();
            if (!one.empty()) {
                if (!qtPatterns.empty()) qtPatterns += ' ';
                qtPatterns += one;
            }
            start = end + 1;
        }
        if (qtPatterns.empty()) qtPatterns = "*";
        // Descriptions often show their patterns already ("X Files (*.x)"):
        // Qt would show them twice.
        for (const std::string& shown : {"(" + patterns + ")", "(" + qtPatterns + ")"}) {
            if (description.size() >= shown.size() &&
                description.compare(description.size() - shown.size(), shown.size(), shown) == 0) {
                description.resize(description.size() - shown.size());
                while (!description.empty() && description.back() == ' ') description.pop_back();
                break;
            }
        }
        out.push_back(description + " (" + qtPatterns + ")");
        if (plen == 0) break;  // the pattern was the terminator: list malformed
    }
    return out;
}

}  // namespace tolvane::win

namespace {

// In open mode a name typed without an extension means the file with the
// default extension when that file exists, as the system's dialog takes it;
// otherwise the name stands as typed (and must exist). Qt's own default
// suffix would append it whether or not that file exists, so the open dialog
// resolves the name itself before Qt checks it. (The save dialog keeps Qt's
// suffix: a new name gets the extension.)
class DefaultExtensionDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    void SetDefaultExtension(const QString& ext) { ext_ = ext; }

    void accept() override {
        if (!ext_.isEmpty() && fileMode() != QFileDialog::Directory) {
            const QStringList files = selectedFiles();
            if (files.size() == 1) {
                const QFileInfo typed(files.first());
                const QFileInfo withExt(typed.filePath() + QLatin1Char('.') + ext_);
                // The name field holds what Qt checks (selectFile leaves a
                // field that has the focus alone).
                auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (edit && !typed.fileName().isEmpty() && !typed.fileName().contains(QLatin1Char('.')) &&
                    !typed.isDir() && withExt.isFile())
                    edit->setText(withExt.absoluteFilePath());
            }
        }
        QFileDialog::accept();
    }

private:
    QString ext_;
};

bool FileDialog(OPENFILENAMEA* ofn, bool save) {
    if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEA) || !ofn->lpstrFile || ofn->nMaxFile == 0) return false;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;

    DefaultExtensionDialog dialog(tolvane::win::OwnerWidget(ofn->hwndOwner));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (save)
        dialog.setFileMode(QFileDialog::AnyFile);
    else
        dialog.setFileMode((ofn->Flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(save && (ofn->Flags & OFN_OVERWRITEPROMPT)));
    if (ofn->lpstrTitle) dialog.setWindowTitle(QString::fromLocal8Bit(ofn->lpstrTitle));
    else dialog.setWindowTitle(save ? QStringLiteral("Save As") : QStringLiteral("Open"));

    QStringList filters;
    for (const std::string& f : tolvane::win::ParseFilter(ofn->lpstrFilter)) filters << QString::fromLocal8Bit(f.c_str());
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        DWORD index = ofn->nFilterIndex;
        if (index == 0 || index > static_cast<DWORD>(filters.size())) index = 1;
        dialog.selectNameFilter(filters[static_cast<int>(index - 1)]);
    }
    if (ofn->lpstrDefExt) {
        QString ext = QString::fromLocal8Bit(ofn->lpstrDefExt);
        while (ext.startsWith(QLatin1Char('.'))) ext.remove(0, 1);
        if (!ext.isEmpty()) {
            if (save) dialog.setDefaultSuffix(ext);
            else dialog.SetDefaultExtension(ext);
        }
    }
    if (ofn->lpstrInitialDir && *ofn->lpstrInitialDir) {
        QString dir = QFile::decodeName(ofn->lpstrInitialDir);
        if (QFileInfo(dir).isDir()) dialog.setDirectory(dir);
    }
    // A proposed name in the buffer (bounded by its size).
    size_t proposedLength = strnlen(ofn->lpstrFile, ofn->nMaxFile);
    if (proposedLength > 0 && proposedLength < ofn->nMaxFile) {
        QString proposed = QFile::decodeName(QByteArray(ofn->lpstrFile, static_cast<qsizetype>(proposedLength)));
        QFileInfo info(proposed);
        if (proposed.contains(QLatin1Char('/')) && info.dir().exists()) dialog.setDirectory(info.dir());
        dialog.selectFile(info.fileName());
    }

    QString chosen;
    for (;;) {
        const int answer = dialog.exec();
        tolvane::win::ReturnFocus(dialog.parentWidget());
        if (answer != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        chosen = dialog.selectedFiles().first();
        // OFN_PATHMUSTEXIST: the folder of a typed name must exist; say so and ask again.
        if ((ofn->Flags & OFN_PATHMUSTEXIST) && !QFileInfo(chosen).dir().exists()) {
            QMessageBox::warning(&dialog, dialog.windowTitle(),
                                 QStringLiteral("The folder of \"%1\" does not exist.").arg(chosen));
            continue;
        }
        break;
    }

    QByteArray bytes = QFile::encodeName(QDir::cleanPath(chosen));
    if (static_cast<size_t>(bytes.size()) + 1 > ofn->nMaxFile) return false;
    std::memcpy(ofn->lpstrFile, bytes.constData(), static_cast<size_t>(bytes.size()));
    ofn->lpstrFile[bytes.size()] = '\0';

    int slash = bytes.lastIndexOf('/');
    int dot = bytes.lastIndexOf('.');
    ofn->nFileOffset = static_cast<WORD>(slash + 1);
    ofn->nFileExtension = static_cast<WORD>(dot > slash ? dot + 1 : bytes.size());
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
        QByteArray title = bytes.mid(slash + 1);
        if (static_cast<size_t>(title.size()) < ofn->nMaxFileTitle) {
            std::memcpy(ofn->lpstrFileTitle, title.constData(), static_cast<size_t>(title.size()));
            ofn->lpstrFileTitle[title.size()] = '\0';
        } else {
            ofn->lpstrFileTitle[0] = '\0';
        }
    }
    int selectedFilter = filters.indexOf(dialog.selectedNameFilter());
    if (selectedFilter >= 0) ofn->nFilterIndex = static_cast<DWORD>(selectedFilter + 1);
    return true;
}

BOOL Guarded(OPENFILENAMEA* ofn, bool save) {
    try {
        return FileDialog(ofn, save) ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

}  // namespace

extern "C" {

BOOL GetOpenFileNameA(OPENFILENAMEA* ofn) { return Guarded(ofn, false); }
BOOL GetSaveFileNameA(OPENFILENAMEA* ofn) { return Guarded(ofn, true); }

}  // extern "C"
