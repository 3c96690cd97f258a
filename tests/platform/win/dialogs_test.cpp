// Message boxes, file dialogs and the pointer map on a real X display.
#include "modal_driver.h"
#include "toolkit/toolkit.h"
#include "win/winapi.h"
#include "x_properties.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <unistd.h>

using testing_support::IsA;
using testing_support::WhenModal;
namespace fs = std::filesystem;

namespace {

// The dialog's own accept (what its Open/Save button does).
void Accept(QWidget* dialog) { static_cast<QDialog*>(dialog)->accept(); }

// Shares one shown form across every test of a suite. SetUpTestSuite creates it, and
// TearDownTestSuite deletes it. Tests pass form->Handle() as the owner of their boxes and dialogs,
// and "Owner window" is the title they expect to find on the dialog's parent window.
class Owner : public testing::Test {
protected:
    static void SetUpTestSuite() {
        form = new vcl::TForm("Owner");
        form->SetCaption("Owner window");
        form->SetClientSize(300, 200);
        form->Show();
        // Runs pending events so the form is actually shown before the first test opens a modal
        // over it.
        vcl::Application->ProcessMessages();
    }
    static void TearDownTestSuite() {
        delete form;
        form = nullptr;
    }
    static vcl::TForm* form;
};
vcl::TForm* Owner::form = nullptr;

// --- Message boxes ------------------------------------------------------------------
enum class Answer { ClickOk, ClickCancel, Escape, CloseBox };

// Holds one parameterised case. label names the generated test, type holds the MessageBoxA style
// flags (button kind in the low nibble, icon in the next), answer says how the handler dismisses
// the box, and expected is the value MessageBoxA must return.
struct BoxCase {
    const char* label;
    UINT type;
    Answer answer;
    int expected;
};

class MessageBoxes : public Owner, public testing::WithParamInterface<BoxCase> {};

// Registers the handler before MessageBoxA, since the call blocks until the box closes. The
// handler records what the box shows and then answers it as the case says.
TEST_P(MessageBoxes, AnswerFollowsTheButtonPressed) {
    const BoxCase& c = GetParam();
    QString seenText, seenTitle, seenOwner;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    int buttons = 0;
    WhenModal(IsA<QMessageBox>(), [&](QWidget* w) {
        auto* box = static_cast<QMessageBox*>(w);
        seenText = box->text();
        seenTitle = box->windowTitle();
        seenIcon = box->icon();
        buttons = static_cast<int>(box->buttons().size());
        // A box without a parent leaves seenOwner empty, which then fails the owner check instead
        // of crashing.
        seenOwner = box->parentWidget() ? box->parentWidget()->window()->windowTitle() : QString();
        switch (c.answer) {
        case Answer::ClickOk: box->button(QMessageBox::Ok)->click(); break;
        case Answer::ClickCancel: box->button(QMessageBox::Cancel)->click(); break;
        case Answer::Escape: QTest::keyClick(box, Qt::Key_Escape); break;
        case Answer::CloseBox: box->close(); break;
        }
    });
    // The text carries a line feed and markup tags, so the text check below proves the box shows
    // plain text with its line breaks.
    int result = MessageBoxA(form->Handle(), "First line\nSecond <b>line</b>", "Warning", c.type);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(seenText, QStringLiteral("First line\nSecond <b>line</b>")) << "plain text, line feeds kept";
    EXPECT_EQ(seenTitle, QStringLiteral("Warning"));
    EXPECT_EQ(seenOwner, QStringLiteral("Owner window")) << "modal to the owner's window";
    // A low nibble of MB_OKCANCEL (1) means two buttons; MB_OK (0) means one.
    EXPECT_EQ(buttons, (c.type & 0xF) == MB_OKCANCEL ? 2 : 1);
    const QMessageBox::Icon icons[] = {QMessageBox::NoIcon, QMessageBox::Critical, QMessageBox::Question,
                                       QMessageBox::Warning, QMessageBox::Information};
    // The icon nibble indexes the table. For example, MB_ICONWARNING (0x30) gives index 3, which
    // is Warning, and no icon flag gives index 0, which is NoIcon.
    EXPECT_EQ(seenIcon, icons[(c.type & 0xF0) >> 4]);
}

// Escape and the close box give IDOK on an OK-only box but IDCANCEL on an OK/Cancel box, so both
// kinds are covered for each way of dismissing.
INSTANTIATE_TEST_SUITE_P(
    Win, MessageBoxes,
    testing::Values(BoxCase{"OkClicked", MB_OK | MB_ICONERROR, Answer::ClickOk, IDOK},
                    BoxCase{"OkEscape", MB_OK, Answer::Escape, IDOK},
                    BoxCase{"OkClosed", MB_OK | MB_ICONINFORMATION, Answer::CloseBox, IDOK},
                    BoxCase{"OkCancelOk", MB_OKCANCEL | MB_ICONWARNING, Answer::ClickOk, IDOK},
                    BoxCase{"OkCancelCancel", MB_OKCANCEL | MB_ICONWARNING, Answer::ClickCancel, IDCANCEL},
                    BoxCase{"OkCancelEscape", MB_OKCANCEL | MB_ICONQUESTION, Answer::Escape, IDCANCEL},
                    BoxCase{"OkCancelClosed", MB_OKCANCEL, Answer::CloseBox, IDCANCEL}),
    [](const testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.label); });

TEST_F(Owner, MessageBoxOfAnUnsupportedKindFailsWithoutShowing) {
    // Only OK and OK/Cancel boxes exist here; anything else is a failure (0)
    // rather than a box whose answer the caller cannot expect.
    for (UINT type : {0x2u /* abort/retry/ignore */, 0x4u /* yes/no */, 0x5u /* retry/cancel */}) {
        // Each failure message then names the type being checked.
        SCOPED_TRACE(type);
        EXPECT_EQ(MessageBoxA(form->Handle(), "text", "caption", type), 0);
        // Proves nothing modal was left open. No handler is registered here, so a shown box would
        // block the test.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// Even with no owner and a null caption, the box must still appear and answer IDOK.
TEST_F(Owner, MessageBoxWithoutOwnerIsShownToo) {
    WhenModal(IsA<QMessageBox>(), [](QWidget* w) { static_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click(); });
    EXPECT_EQ(MessageBoxA(nullptr, "no owner", nullptr, MB_OK), IDOK);
}

// --- File dialogs -----------------------------------------------------------------------
class FileDialogs : public Owner {
protected:
    // Each test gets a fresh folder named by process id and holding one cube.x, plus a zeroed
    // OPENFILENAMEA that points at it. Tests change only Flags, lpstrDefExt and similar fields
    // before calling.
    void SetUp() override {
        dir = fs::temp_directory_path() / ("tolvane-dialog-" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "cube.x") << "xof 0303txt 0032\n";
        dirText = dir.string();
        std::memset(file, 0, sizeof file);
        std::memset(&ofn, 0, sizeof ofn);
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = form->Handle();
        ofn.hInstance = GetModuleHandleA(nullptr);
        ofn.lpstrFilter = filter;
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = file;
        // The buffer holds MAX_PATH chars, so this is the largest size the dialog may write.
        ofn.nMaxFile = MAX_PATH;
        // dirText is a member so the pointer stays valid through the dialog call.
        ofn.lpstrInitialDir = dirText.c_str();
        ofn.lpstrTitle = "Open X file";
        ofn.lpstrDefExt = "x";
    }
    // Removes the folder with everything the test added to it.
    void TearDown() override { fs::remove_all(dir); }

    // Fills the dialog's name field, which it finds by object name, as if the user typed the text.
    // The ASSERT only returns from this helper, so the caller continues.
    static void Type(QWidget* dialog, const QString& name) {
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setText(name);
    }

    // Pairs of description and pattern, each ended by a zero; the literal's own terminator makes
    // the closing double zero.
    static constexpr char filter[] = "X Files (*.x)\0*.x\0All files\0*\0";
    fs::path dir;
    std::string dirText;
    char file[MAX_PATH];
    OPENFILENAMEA ofn;
};

// Rejects at once and checks what the dialog was given: the filters turned into Qt name filters,
// the title, the start folder and the owner.
TEST_F(FileDialogs, CancelGivesFalseAndLeavesTheBufferEmpty) {
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    QStringList filters;
    QString title, directory, owner;
    bool widgetBased = false;
    WhenModal(IsA<QFileDialog>(), [&](QWidget* w) {
        auto* dialog = static_cast<QFileDialog*>(w);
        filters = dialog->nameFilters();
        title = dialog->windowTitle();
        directory = dialog->directory().absolutePath();
        owner = dialog->parentWidget() ? dialog->parentWidget()->window()->windowTitle() : QString();
        // The handlers search the dialog's child widgets, which requires the Qt widget dialog
        // rather than a native one.
        widgetBased = dialog->testOption(QFileDialog::DontUseNativeDialog);
        dialog->reject();
    });
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(file[0], '\0');
    EXPECT_EQ(filters, QStringList({"X Files (*.x)", "All files (*)"}));
    EXPECT_EQ(title, QStringLiteral("Open X file"));
    // Compared canonical, since the temp path may pass through a symlink that the dialog resolves.
    EXPECT_EQ(directory, QString::fromStdString(fs::canonical(dir).string()));
    EXPECT_EQ(owner, QStringLiteral("Owner window"));
    EXPECT_TRUE(widgetBased);
}

TEST_F(FileDialogs, OpenRefusesAFileThatDoesNotExist) {
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    bool warned = false, stillOpen = false;
    WhenModal(IsA<QFileDialog>(), [&](QWidget* w) {
        auto* dialog = static_cast<QFileDialog*>(w);
        // Registered inside the file dialog's handler because the warning box only appears while
        // that dialog is open.
        WhenModal(IsA<QMessageBox>(), [&](QWidget* box) {
            warned = true;
            static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        });
        Type(dialog, QStringLiteral("missing.x"));
        Accept(dialog);  // refused: a warning, and the dialog stays
        stillOpen = dialog->isVisible();
        Type(dialog, QStringLiteral("cube.x"));
        Accept(dialog);
    });
    ASSERT_TRUE(GetOpenFileNameA(&ofn));
    EXPECT_TRUE(warned);
    EXPECT_TRUE(stillOpen);
    // The result is the full path. nFileOffset points at the name and nFileExtension points just
    // past the dot.
    EXPECT_EQ(fs::path(file), fs::canonical(dir / "cube.x"));
    EXPECT_EQ(std::string(file + ofn.nFileOffset), "cube.x");
    EXPECT_EQ(std::string(file + ofn.nFileExtension), "x");
}

// In open mode a name typed without an extension means the file with the
// default extension when that exists; otherwise the name as typed.
TEST_F(FileDialogs, OpenAppendsTheDefaultExtensionWhenThatFileExists) {
    std::ofstream(dir / "plain") << "no extension";
    std::ofstream(dir / "both") << "no extension";
    std::ofstream(dir / "both.x") << "xof 0303txt 0032\n";
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "sub" / "deep.x") << "xof 0303txt 0032\n";
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "folder.x") << "xof 0303txt 0032\n";
    // Each row sets lpstrDefExt and a typed name. expected is relative to the test folder; null
    // means a "File not found" refusal and a false return.
    const struct {
        const char* label;
        const char* defExt;
        QString typed;
        const char* expected;  // file name chosen; null: refused as not found
    } table[] = {
        {"name without extension", ".x", "cube", "cube.x"},
        {"default extension without a dot", "x", "cube", "cube.x"},
        {"typed with its extension", ".x", "cube.x", "cube.x"},
        {"only the bare file exists", ".x", "plain", "plain"},
        {"both exist: the default extension wins", ".x", "both", "both.x"},
        {"in a subfolder", ".x", "sub/deep", "sub/deep.x"},
        {"full path", ".x", QString::fromStdString((dir / "cube").string()), "cube.x"},
        {"neither exists", ".x", "nothing", nullptr},
        {"another extension is not replaced", ".x", "cube.bmp", nullptr},
        {"no default extension", nullptr, "cube", nullptr},
    };
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    for (const auto& row : table) {
        SCOPED_TRACE(row.label);
        std::memset(file, 0, sizeof file);
        ofn.lpstrDefExt = row.defExt;
        bool refused = false;
        // Held as a QPointer so it reads null once the watcher has gone, leaving the delete below
        // harmless.
        QPointer<QTimer> refusal;
        WhenModal(IsA<QFileDialog>(), [&](QWidget* w) {
            refusal = WhenModal(IsA<QMessageBox>(), [&](QWidget* box) {
                refused = static_cast<QMessageBox*>(box)->text().contains(QStringLiteral("File not found"));
                static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
            });
            // Typed as a user types: the name field has the focus.
            auto* edit = w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(edit, nullptr);
            // Return is sent to the focused name field, so the dialog handles it as a typed entry
            // rather than a programmatic accept.
            edit->setFocus();
            Type(w, row.typed);
            QTest::keyClick(edit, Qt::Key_Return);
            // After a refusal the dialog is still showing; rejecting makes the call return false
            // so the row can finish.
            if (w->isVisible()) static_cast<QFileDialog*>(w)->reject();
        });
        const BOOL ok = GetOpenFileNameA(&ofn);
        delete refusal.data();  // a watcher left waiting would answer a later box
        if (row.expected) {
            EXPECT_TRUE(ok);
            EXPECT_FALSE(refused) << "refused as not found";
            // Each row's result is compared with the canonical path of its expected file inside
            // the test folder.
            EXPECT_EQ(fs::path(file), fs::canonical(dir / row.expected));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(refused) << "refused as not found";
            EXPECT_EQ(file[0], '\0');
        }
    }
}

// A folder is entered, never taken for the file with the default extension.
TEST_F(FileDialogs, OpenEntersAFolderTypedWithoutExtension) {
    // Both a folder and a file named folder.x exist, so accepting "folder" must enter the folder,
    // not pick folder.x.
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "folder.x") << "xof 0303txt 0032\n";
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
    ofn.lpstrDefExt = ".x";
    QString entered;
    WhenModal(IsA<QFileDialog>(), [&](QWidget* w) {
        Type(w, QStringLiteral("folder"));
        Accept(w);
        // Read after Accept: the dialog stays open in the entered folder, and the reject below
        // ends the call with false.
        entered = static_cast<QFileDialog*>(w)->directory().absolutePath();
        static_cast<QFileDialog*>(w)->reject();
    });
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(entered, QString::fromStdString(fs::canonical(dir / "folder").string()));
}

TEST_F(FileDialogs, SaveAppendsTheDefaultExtension) {
    ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT;
    ofn.lpstrDefExt = ".x";  // a leading dot is tolerated
    WhenModal(IsA<QFileDialog>(), [&](QWidget* w) {
        Type(w, QStringLiteral("scene"));
        Accept(w);
    });
    ASSERT_TRUE(GetSaveFileNameA(&ofn));
    // "scene" plus ".x" gives scene.x, with one dot even though lpstrDefExt starts with a dot.
    EXPECT_EQ(fs::path(file).filename(), "scene.x");
}

// cube.x already exists. Each row checks whether saving over it asks first, and what the call then
// returns.
TEST_F(FileDialogs, SaveOverAnExistingFileAsksFirst) {
    const struct {
        const char* label;
        DWORD flags;
        bool expectPrompt;
        QMessageBox::StandardButton answer;
        BOOL expected;
    } table[] = {
        {"prompt, yes", OFN_OVERWRITEPROMPT, true, QMessageBox::Yes, TRUE},
        {"no prompt flag", 0, false, QMessageBox::Yes, TRUE},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.label);
        std::memset(file, 0, sizeof file);
        ofn.Flags = OFN_EXPLORER | row.flags;
        bool prompted = false;
        WhenModal(IsA<QFileDialog>(), [&](QWidget* w) {
            // Without the prompt flag no watcher is registered, so prompted stays false.
            if (row.expectPrompt)
                WhenModal(IsA<QMessageBox>(), [&](QWidget* box) {
                    prompted = true;
                    static_cast<QMessageBox*>(box)->button(row.answer)->click();
                });
            Type(w, QStringLiteral("cube.x"));
            Accept(w);
            // Rejects if the dialog is still open after Accept, so the call returns instead of
            // blocking.
            if (w->isVisible()) static_cast<QFileDialog*>(w)->reject();
        });
        EXPECT_EQ(GetSaveFileNameA(&ofn), row.expected);
        EXPECT_EQ(prompted, row.expectPrompt);
    }
}

TEST_F(FileDialogs, SaveIntoAFolderThatDoesNotExistIsRefused) {
    ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT;
    bool warned = false, askedAgain = false;
    WhenModal(IsA<QFileDialog>(), [&](QWidget* w) {
        WhenModal(IsA<QMessageBox>(), [&](QWidget* box) {
            warned = true;
            // After the warning the dialog is showing again for another name.
            WhenModal(IsA<QFileDialog>(), [&](QWidget* again) {
                askedAgain = true;
                static_cast<QDialog*>(again)->reject();
            });
            static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        });
        Type(w, QStringLiteral("nowhere/scene.x"));
        Accept(w);
    });
    EXPECT_FALSE(GetSaveFileNameA(&ofn));
    EXPECT_TRUE(warned);
    EXPECT_TRUE(askedAgain);
    EXPECT_EQ(file[0], '\0');
    // A refused save creates neither the missing folder nor a file.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST_F(FileDialogs, PathThatDoesNotFitTheBufferGivesFalse) {
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST;
    // Eight chars cannot hold the full path of cube.x in the temp folder.
    ofn.nMaxFile = 8;
    WhenModal(IsA<QFileDialog>(), [&](QWidget* w) {
        Type(w, QStringLiteral("cube.x"));
        Accept(w);
    });
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(file[0], '\0') << "nothing is written when the path does not fit";
}

TEST_F(FileDialogs, SecondFilterIsSelectedByIndex) {
    // nFilterIndex counts from 1, so 2 selects the second pair, "All files".
    ofn.nFilterIndex = 2;
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST;
    QString selected;
    WhenModal(IsA<QFileDialog>(), [&](QWidget* w) {
        selected = static_cast<QFileDialog*>(w)->selectedNameFilter();
        static_cast<QFileDialog*>(w)->reject();
    });
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(selected, QStringLiteral("All files (*)"));
}

TEST_F(FileDialogs, BadRecordsAreRefusedWithoutADialog) {
    // Each of these returns at once; a dialog would block the test.
    OPENFILENAMEA bad = ofn;
    bad.lStructSize = 76;  // the 32-bit record's size names another layout
    EXPECT_FALSE(GetOpenFileNameA(&bad));
    bad = ofn;
    bad.lpstrFile = nullptr;
    EXPECT_FALSE(GetOpenFileNameA(&bad));
    bad = ofn;
    bad.nMaxFile = 0;
    EXPECT_FALSE(GetSaveFileNameA(&bad));
    EXPECT_FALSE(GetOpenFileNameA(nullptr));
    // None of the calls above may have left a modal widget behind.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// --- Titles as the window manager shows them -------------------------------------------
// With the application title set, as the program sets it, each box and the
// open dialog keep exactly their own title in _NET_WM_NAME (Qt on X11 appends
// its application display name to every title that does not end with it).
TEST(Titles, BoxesAndTheOpenDialogShowExactlyTheirOwnTitle) {
    // Sets up a main form and an application title, both "Tolvane v1.1", to check that the Qt
    // display name is not appended to dialog titles.
    vcl::TForm owner("Main");
    owner.SetCaption("Tolvane v1.1");
    owner.SetClientSize(300, 200);
    vcl::Application->SetMainForm(&owner);
    vcl::Application->SetTitle("Tolvane v1.1");
    owner.Show();
    vcl::Application->ProcessMessages();
    const struct {
        const char* label;
        std::function<void()> open;
        std::function<bool(QWidget*)> is;
        std::string expected;
    } table[] = {
        {"start-up error box", [&] { MessageBoxA(owner.Handle(), "Error initializing mouse.", "Error", MB_OK | MB_ICONERROR); },
         IsA<QMessageBox>(), "Error"},
        {"load warning",
         [&] { MessageBoxA(owner.Handle(), "Error loading mesh or associated textures.", "Warning", MB_OK | MB_ICONWARNING); },
         IsA<QMessageBox>(), "Warning"},
        {"texture question",
         [&] { MessageBoxA(owner.Handle(), "Could not load texture file [a.bmp].", "Warning", MB_OKCANCEL | MB_ICONWARNING); },
         IsA<QMessageBox>(), "Warning"},
        {"open dialog, default title",
         [&] {
             char file[MAX_PATH] = {};
             OPENFILENAMEA ofn{};
             ofn.lStructSize = sizeof ofn;
             ofn.hwndOwner = owner.Handle();
             ofn.lpstrFile = file;
             ofn.nMaxFile = MAX_PATH;
             ofn.lpstrFilter = "Microsoft X files\0*.x\0";
             ofn.lpstrDefExt = ".x";
             ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
             GetOpenFileNameA(&ofn);
         },
         IsA<QFileDialog>(), "Open"},
        {"message window, the application title", [] { vcl::ShowMessage("About"); }, IsA<QMessageBox>(), "Tolvane v1.1"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.label);
        // Stays "<not shown>" if the handler never runs, which makes the mismatch readable.
        std::string seen = "<not shown>";
        WhenModal(row.is, [&](QWidget* w) {
            const unsigned long id = w->winId();
            // The server has the title once the window is mapped.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a guard only
            do {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                seen = testing_support::XTextProperty(id, "_NET_WM_NAME");
            } while (seen == "<none>" && std::chrono::steady_clock::now() < end);
            static_cast<QDialog*>(w)->reject();
            // Closes the window if reject did not hide it, so row.open() can return.
            if (w->isVisible()) w->close();
        });
        row.open();
        EXPECT_EQ(seen, row.expected);
    }
    // The owner, captioned like the main window, keeps its title.
    QWidget* main = nullptr;
    // Looks up the main form among the top-level windows by the object name it was created with.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("Main")) main = w;
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(testing_support::XTextProperty(main->winId(), "_NET_WM_NAME"), "Tolvane v1.1");
}

// Ctrl+C in a box copies what it says, as the system's boxes do.
TEST_F(Owner, CopyKeyPutsTheBoxOnTheClipboard) {
    std::string copied;
    WhenModal(IsA<QMessageBox>(), [&](QWidget* w) {
        // The copy key belongs to the box's window: it must have the focus.
        w->activateWindow();
        // Waits up to 60 s for activation, because the key would go nowhere while another window
        // has the focus.
        EXPECT_TRUE(QTest::qWaitFor([w] { return w->isActiveWindow(); }, 60000));
        QTest::keyClick(w, Qt::Key_C, Qt::ControlModifier);
        copied = QGuiApplication::clipboard()->text().toStdString();
        static_cast<QMessageBox*>(w)->button(QMessageBox::Cancel)->click();
    });
    EXPECT_EQ(MessageBoxA(form->Handle(), "Could not load texture file [a.bmp].\nPress [Cancel] to abort loading.",
                          "Warning", MB_OKCANCEL | MB_ICONWARNING),
              IDCANCEL);
    // The copied text is the title, the message and the button captions, each between dashed
    // lines; every caption is followed by three spaces.
    EXPECT_EQ(copied, "---------------------------\nWarning\n---------------------------\n"
                      "Could not load texture file [a.bmp].\nPress [Cancel] to abort loading.\n"
                      "---------------------------\nOK   Cancel   \n---------------------------\n");
}

// --- Display ------------------------------------------------------------------------------
TEST(Display, SwapButtonFollowsTheXPointerMap) {
    // Swaps the first and third pointer buttons on the test display; a nonzero exit means xmodmap
    // is unavailable.
    ASSERT_EQ(std::system("xmodmap -e 'pointer = 3 2 1' 2>/dev/null"), 0) << "xmodmap is needed";
    EXPECT_NE(GetSystemMetrics(SM_SWAPBUTTON), 0);
    ASSERT_EQ(std::system("xmodmap -e 'pointer = default' 2>/dev/null"), 0);
    EXPECT_EQ(GetSystemMetrics(SM_SWAPBUTTON), 0);
    // Metric 0 is not supported and reads as 0.
    EXPECT_EQ(GetSystemMetrics(0), 0) << "other metrics are not answered";
}

TEST(Display, ScreenDepthIsTheServersDepth) {
    HDC dc = GetDC(nullptr);
    // The test display is expected to run at 24 bits per pixel.
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 24) << "the test server runs at 24 bits";
    ReleaseDC(nullptr, dc);
}

}  // namespace

// Gtest removes its own flags first; the application is then initialised with the remaining
// arguments before any test creates a form or dialog.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    vcl::Application->Initialize(&argc, argv);
    return RUN_ALL_TESTS();
}
