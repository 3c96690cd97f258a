// The toolkit on a real X display: layout, menus, keys, the idle loop,
// activation rules, the simple message window and the panel's GL surface.
#include "window_support.h"
#include "win/winapi.h"
#include "x_properties.h"

#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace toolkit_test;
using testing_support::IsA;
using testing_support::WhenModal;
using testing_support::XTextProperty;
using vcl::Application;
using vcl::TForm;
using vcl::TMenuItem;

namespace {

// A form laid out like the viewer's main window.
struct MainWindow {
    // MainWindow never deletes the form. Each user has to delete it, or hand it to
    // Application->Run, which destroys the main form.
    TForm* form = nullptr;
    // Non-owning pointers to the menu items the tests act on; the form's main menu holds the
    // items.
    TMenuItem *open = nullptr, *info = nullptr, *exit = nullptr, *camera = nullptr;
    TMenuItem *point = nullptr, *wire = nullptr, *solid = nullptr, *filter = nullptr;
    vcl::TStatusBar* status = nullptr;
    vcl::TPanel* panel = nullptr;

    // Builds a 512 by 403 client area centred on the screen. It has a File and a View menu, whose
    // captions carry '&' mnemonics, with F3 to F6 shortcuts on four items. A Fill Mode submenu
    // holds three radio items with Solid checked. A 19-pixel status bar with two panels sits below
    // a panel that fills the rest.
    MainWindow() {
        form = new TForm("Form1");
        form->SetClientSize(512, 403);
        form->SetPosition(vcl::TPosition::poScreenCenter);
        // With KeyPreview on, the form's key handlers see each key before the focused child does;
        // the key test relies on this.
        form->SetKeyPreview(true);
        form->SetCaption("Tolvane v1.1");
        vcl::TMainMenu* menu = form->CreateMainMenu();
        TMenuItem* file = menu->Items()->Add("Menu1", "&File");
        open = file->Add("Menu2", "&Open X file...", vcl::VK_F3);
        // A "-" caption makes a separator; it becomes the second action of the File menu.
        file->Add("N4", "-");
        info = file->Add("Menu14", "File &Information...", vcl::VK_F4);
        exit = file->Add("Menu3", "E&xit");
        TMenuItem* view = menu->Items()->Add("Menu4", "&View");
        camera = view->Add("Menu13", "&Camera Enabled", vcl::VK_F5);
        TMenuItem* fill = view->Add("Menu5", "Fill Mode");
        point = fill->Add("Menu6", "Point");
        wire = fill->Add("Menu7", "Wireframe");
        solid = fill->Add("Menu8", "Solid");
        // Radio items of one submenu form a group, so checking one of them clears the other two.
        for (TMenuItem* item : {point, wire, solid}) item->SetRadioItem(true);
        solid->SetChecked(true);
        filter = view->Add("Menu12", "&Filter Textures", vcl::VK_F6);
        // 19 is the bar's height and the list gives the panel widths. The layout test checks that
        // the last panel reaches the bar's right edge at any window width.
        status = form->CreateStatusBar(19, {100, 50});
        // Created after the status bar. The panel fills the client area above the bar: 512 by 403
        // - 19 = 384.
        panel = form->CreatePanel();
    }
};

// Searches the window's menu bar three levels deep (top-level menus, their items, then one level
// of submenu items) for an action whose text, '&' included, equals text. It returns the first
// match in that order, or null. The window must have a menu bar.
QAction* ActionOf(QWidget* window, const QString& text) {
    for (QAction* top : window->findChild<QMenuBar*>()->actions()) {
        if (top->text() == text) return top;
        if (QMenu* m = top->menu()) {
            for (QAction* a : m->actions()) {
                if (a->text() == text) return a;
                if (a->menu())
                    for (QAction* b : a->menu()->actions())
                        if (b->text() == text) return b;
            }
        }
    }
    return nullptr;
}

// Shows a fresh MainWindow before each test and waits until its window is both active and exposed,
// so key clicks and geometry reads act on a mapped, focused window.
class Shown : public testing::Test {
protected:
    void SetUp() override {
        w = std::make_unique<MainWindow>();
        w->form->Show();
        QWidget* window = WidgetOf(w->form);
        window->activateWindow();
        // An assertion failing in SetUp stops the test before its body runs.
        ASSERT_TRUE(PumpUntil([&] { return window->isActiveWindow() && window->windowHandle()->isExposed(); }));
    }
    void TearDown() override {
        // Deletes the form first, then the struct that points to it. A test that already deleted
        // the form must put a new MainWindow in w.
        delete w->form;
        w.reset();
    }
    QWidget* window() { return WidgetOf(w->form); }
    std::unique_ptr<MainWindow> w;
};

// --- Layout ----------------------------------------------------------------------
TEST_F(Shown, ClientSizeGivesThePanelAndStatusBarTheirSizes) {
    EXPECT_EQ(w->form->ClientWidth(), 512);
    EXPECT_EQ(w->form->ClientHeight(), 403);
    EXPECT_EQ(w->panel->Width(), 512);
    // The panel gets the client height less the status bar: 403 - 19 = 384.
    EXPECT_EQ(w->panel->Height(), 384);
    EXPECT_EQ(w->status->Height(), 19);
    QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Centring is judged on the frame geometry, decoration included, to within 2 pixels on each
    // axis.
    QPoint centre = window()->frameGeometry().center();
    EXPECT_NEAR(centre.x(), screen.center().x(), 2) << "centred on first show";
    EXPECT_NEAR(centre.y(), screen.center().y(), 2);
    const Qt::WindowFlags flags = window()->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMaximizeButtonHint);
    // Different minimum and maximum sizes mean the user can still resize the window.
    EXPECT_NE(window()->minimumSize(), window()->maximumSize()) << "sizeable";
}

TEST_F(Shown, LastStatusPanelReachesTheRightEndAndThePanelFollowsResizes) {
    // The status bar is found by its object name and must hold one QLabel per panel.
    QWidget* bar = window()->findChild<QWidget*>(QStringLiteral("StatusBar"));
    ASSERT_NE(bar, nullptr);
    const QList<QLabel*> labels = bar->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    ASSERT_EQ(w->status->PanelCount(), 2);
    // For each extra of 0, 150 and -100, grows the window by extra across and half that down. It
    // waits for the client width to follow, checks the layout, then undoes the change before the
    // next value.
    for (int extra : {0, 150, -100}) {
        SCOPED_TRACE(extra);
        window()->resize(window()->width() + extra, window()->height() + extra / 2);
        // The resize reaches the form only through the event loop, so the new client width is
        // waited for, not read at once.
        ASSERT_TRUE(PumpUntil([&] { return w->form->ClientWidth() == 512 + extra; }));
        EXPECT_EQ(labels[0]->geometry().left(), 0);
        EXPECT_EQ(labels[0]->width(), 100);
        EXPECT_EQ(labels[1]->geometry().left(), 100);
        // QRect::right() is left + width - 1, so the last panel ending at the bar's final pixel
        // column reads bar->width() - 1.
        EXPECT_EQ(labels[1]->geometry().right(), bar->width() - 1) << "the last panel ends at the bar's right end";
        EXPECT_EQ(bar->width(), w->form->ClientWidth());
        EXPECT_EQ(w->panel->Width(), w->form->ClientWidth());
        // The status bar keeps its 19 pixels at every size; the panel takes all the remaining
        // height.
        EXPECT_EQ(w->panel->Height(), w->form->ClientHeight() - 19);
        window()->resize(window()->width() - extra, window()->height() - extra / 2);
        ASSERT_TRUE(PumpUntil([&] { return w->form->ClientWidth() == 512; }));
    }
    w->status->Panels(1)->SetText(" Speed: 100  (Use \"+\" to increase or \"-\" to decrease speed.)");
    EXPECT_EQ(labels[1]->text(), QStringLiteral(" Speed: 100  (Use \"+\" to increase or \"-\" to decrease speed.)"));
    EXPECT_EQ(w->status->Panels(0)->Text(), "");
    // Panels returns null for an index past the last panel instead of failing.
    EXPECT_EQ(w->status->Panels(2), nullptr);
    EXPECT_EQ(w->form->ClientWidth(), 512) << "a long status text does not widen the window";
}

// Each row names an action by its caption, '&' included. It also gives the expected shortcut text,
// whether the action is checkable and checked, and whether it belongs to an action group, the mark
// of a radio item.
TEST_F(Shown, MenuShowsCaptionsShortcutsAndMarks) {
    const struct {
        const char* text;
        const char* shortcut;
        bool checkable, checked, radio;
    } table[] = {
        {"&File", "", false, false, false},
        {"&Open X file...", "F3", false, false, false},
        {"File &Information...", "F4", false, false, false},
        {"E&xit", "", false, false, false},
        {"&Camera Enabled", "F5", false, false, false},
        {"Point", "", true, false, true},
        {"Wireframe", "", true, false, true},
        {"Solid", "", true, true, true},
        {"&Filter Textures", "F6", false, false, false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.text);
        QAction* a = ActionOf(window(), QString::fromUtf8(row.text));
        ASSERT_NE(a, nullptr);
        // An item with no shortcut shows an empty string from QKeySequence::toString.
        EXPECT_EQ(a->shortcut().toString(), QString::fromUtf8(row.shortcut));
        EXPECT_EQ(a->isCheckable(), row.checkable);
        EXPECT_EQ(a->isChecked(), row.checked);
        EXPECT_EQ(a->actionGroup() != nullptr, row.radio);
    }
    QMenu* file = ActionOf(window(), "&File")->menu();
    ASSERT_NE(file, nullptr);
    // Open, the separator, Information and Exit make four actions.
    ASSERT_EQ(file->actions().size(), 4);
    EXPECT_TRUE(file->actions()[1]->isSeparator());
    // CreateMainMenu on a form that already has a menu is expected to return that menu; FindItem
    // finds Menu8 two levels below its top items.
    EXPECT_EQ(w->form->CreateMainMenu()->FindItem("Menu8"), w->solid);
    EXPECT_EQ(w->form->CreateMainMenu()->FindItem("Nothing"), nullptr);
    EXPECT_EQ(w->solid->Parent()->Name(), "Menu5");
}

// F3 on the window, Click and the Qt action's trigger each reach OnClick with the item as sender.
// Once the item is disabled none of the three runs it, and F3 with Ctrl held does not match the
// plain F3 shortcut.
TEST_F(Shown, ShortcutActsLikeAClickAndDisabledItemsRunNothing) {
    int opens = 0;
    w->open->OnClick = [&](vcl::TObject* sender) {
        EXPECT_EQ(sender, w->open);
        ++opens;
    };
    QTest::keyClick(window(), Qt::Key_F3);
    EXPECT_EQ(opens, 1);
    w->open->Click();
    EXPECT_EQ(opens, 2);
    w->open->SetEnabled(false);
    QTest::keyClick(window(), Qt::Key_F3);
    w->open->Click();
    ActionOf(window(), "&Open X file...")->trigger();
    EXPECT_EQ(opens, 2) << "a disabled item runs nothing";
    w->open->SetEnabled(true);
    QTest::keyClick(window(), Qt::Key_F3, Qt::ControlModifier);
    EXPECT_EQ(opens, 2) << "shortcuts carry no modifier";
}

// Chooses the camera item with the mouse once while unchecked and once while checked. Each choice
// runs OnClick, but the mark stays as SetChecked left it, so the handler runs twice and never sees
// a flipped mark.
TEST_F(Shown, ChoosingACheckItemRunsItsHandlerOnly) {
    int clicks = 0;
    w->camera->OnClick = [&](vcl::TObject*) { ++clicks; };
    QMenu* view = ActionOf(window(), "&View")->menu();
    ASSERT_NE(view, nullptr);
    for (bool mark : {false, true}) {
        SCOPED_TRACE(mark);
        w->camera->SetChecked(mark);
        QAction* a = ActionOf(window(), "&Camera Enabled");
        EXPECT_EQ(a->isChecked(), mark);
        // Choose it with the mouse from the open menu.
        view->popup(window()->mapToGlobal(QPoint(10, 10)));
        ASSERT_TRUE(PumpUntil([&] { return view->isVisible(); }));
        QTest::mouseClick(view, Qt::LeftButton, {}, view->actionGeometry(a).center());
        // Waiting for the menu to close confirms the click chose the item rather than missing it.
        ASSERT_TRUE(PumpUntil([&] { return !view->isVisible(); }));
        EXPECT_EQ(w->camera->Checked(), mark) << "the mark changes only through SetChecked";
        EXPECT_EQ(a->isChecked(), mark);
    }
    EXPECT_EQ(clicks, 2);
}

// Checking Point clears Solid. Triggering Wireframe's action runs its handler, but the check is
// put back so Point stays the group's checked item; only SetChecked moves the mark within the
// group.
TEST_F(Shown, RadioItemsOfASubmenuFormOneGroup) {
    int clicks = 0;
    w->wire->OnClick = [&](vcl::TObject*) { ++clicks; };
    w->point->SetChecked(true);
    EXPECT_TRUE(w->point->Checked());
    EXPECT_FALSE(w->solid->Checked());
    EXPECT_FALSE(w->wire->Checked());
    EXPECT_TRUE(ActionOf(window(), "Point")->isChecked());
    EXPECT_FALSE(ActionOf(window(), "Solid")->isChecked());
    ActionOf(window(), "Wireframe")->trigger();  // what choosing it does
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(w->point->Checked());
    EXPECT_FALSE(w->wire->Checked());
    EXPECT_TRUE(ActionOf(window(), "Point")->isChecked()) << "Qt's own toggling is undone";
    EXPECT_FALSE(ActionOf(window(), "Wireframe")->isChecked());
    w->wire->SetChecked(true);
    EXPECT_FALSE(w->point->Checked());
    EXPECT_TRUE(ActionOf(window(), "Wireframe")->isChecked());
    EXPECT_FALSE(ActionOf(window(), "Point")->isChecked());
    // A plain check item in the same menu is no part of the group.
    w->filter->SetChecked(true);
    EXPECT_TRUE(w->wire->Checked());
}

// --- Keys -----------------------------------------------------------------------------
TEST_F(Shown, KeyPreviewSeesEachKeyOnceWithCharactersAndVirtualKeys) {
    std::string typed;
    std::vector<std::pair<WORD, vcl::TShiftState>> released;
    w->form->OnKeyPress = [&](vcl::TObject*, char& key) { typed += key; };
    w->form->OnKeyUp = [&](vcl::TObject*, WORD& key, vcl::TShiftState shift) { released.emplace_back(key, shift); };
    // Sent to a child widget: Qt offers the event to each parent in turn.
    QWidget* child = window()->findChild<QLabel*>();
    ASSERT_NE(child, nullptr);
    // No modifier, so the character is a lowercase 'a' and its release carries an empty shift
    // state.
    QTest::keyClick(child, Qt::Key_A);
    QTest::keyClick(window(), Qt::Key_Plus, Qt::NoModifier);
    QTest::keyClick(window(), Qt::Key_Minus, Qt::KeypadModifier);
    QTest::keyClick(window(), Qt::Key_Escape);
    QTest::keyClick(window(), 'Q');
    EXPECT_EQ(typed, std::string("a+-\x1b") + "Q");
    // Shift+A adds two releases to the list: A with ssShift, then one more entry with an empty
    // state.
    QTest::keyClick(window(), Qt::Key_A, Qt::ShiftModifier);
    const std::vector<std::pair<WORD, vcl::TShiftState>> expected = {
        {'A', 0}, {0xBB, 0}, {0x6D, 0}, {vcl::VK_ESCAPE, 0}, {'Q', 0}, {'A', vcl::ssShift}, {0x10, 0}};
    EXPECT_EQ(released, expected);

    // A handler that clears the key takes it away from the widget.
    int seenByWidget = 0;
    // A filter on the window that counts the key presses reaching it and passes every event on by
    // returning false.
    struct Counter : QObject {
        int* n;
        explicit Counter(int* c) : n(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::KeyPress) ++*n;
            return false;
        }
    } counter(&seenByWidget);
    window()->installEventFilter(&counter);
    // Setting key to 0 swallows the key. 'x' is cleared and 'y' left alone, so the filter counts
    // one press.
    w->form->OnKeyPress = [&](vcl::TObject*, char& key) { key = key == 'x' ? 0 : key; };
    QTest::keyClick(window(), Qt::Key_X);
    QTest::keyClick(window(), Qt::Key_Y);
    window()->removeEventFilter(&counter);
    EXPECT_EQ(seenByWidget, 1) << "only the key left alone reaches the window";
}

// --- Panel surface --------------------------------------------------------------------
TEST_F(Shown, PanelSurfaceDrawsAndOutlivesItsWindow) {
    // Handle gives the panel's window handle. Only panels carry a GL surface; the form's handle
    // returns null for it.
    HWND panel = w->panel->Handle();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(w->form->Handle()->GetSurface(), nullptr) << "only panels have a surface";
    ISurface* s = panel->GetSurface();
    ASSERT_NE(s, nullptr);
    // The GL calls below act on the current context, so MakeCurrent has to succeed first.
    ASSERT_TRUE(s->MakeCurrent());
    int width = 0, height = 0;
    // GetClientSize fills in the panel's size, 512 by 384, and returns true while the window
    // exists.
    EXPECT_TRUE(s->GetClientSize(width, height));
    EXPECT_EQ(width, 512);
    EXPECT_EQ(height, 384);
    using ClearColor = void (*)(float, float, float, float);
    using Clear = void (*)(unsigned);
    using ReadPixels = void (*)(int, int, int, int, unsigned, unsigned, void*);
    using GetString = const unsigned char* (*)(unsigned);
    // The GL functions are fetched by name through the surface, not linked, and each is cast to
    // its call's signature.
    auto clearColor = reinterpret_cast<ClearColor>(s->GetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<Clear>(s->GetProcAddress("glClear"));
    auto readPixels = reinterpret_cast<ReadPixels>(s->GetProcAddress("glReadPixels"));
    auto getString = reinterpret_cast<GetString>(s->GetProcAddress("glGetString"));
    ASSERT_TRUE(clearColor && clear && readPixels && getString);
    const char* version = reinterpret_cast<const char*>(getString(0x1F02 /* GL_VERSION */));
    ASSERT_NE(version, nullptr);
    // atof reads the leading number of the version string: a string starting "4.6" gives 4.6,
    // which is then compared with 3.3.
    EXPECT_GE(std::atof(version), 3.3) << version;
    clearColor(1.0f, 0.0f, 0.0f, 1.0f);
    clear(0x4000 /* GL_COLOR_BUFFER_BIT */);
    unsigned char pixel[4] = {};
    // Reads one pixel at (10, 10) as RGBA bytes. After clearing to red, the red byte is 255 and
    // green is 0.
    readPixels(10, 10, 1, 1, 0x1908 /* GL_RGBA */, 0x1401 /* GL_UNSIGNED_BYTE */, pixel);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
    EXPECT_EQ(s->DefaultFramebuffer(), 0u);
    s->SwapBuffers();

    // Deletes the form while s is still held, destroying the panel's window. A fresh MainWindow
    // goes into w so that TearDown has a form to delete.
    delete w->form;
    w->form = nullptr;
    w.reset(new MainWindow);  // TearDown deletes a form; give it a fresh one
    // With its window gone, the surface sets the width to 0 and returns false, yet it can still be
    // made current, cleared and swapped.
    EXPECT_FALSE(s->GetClientSize(width, height));
    EXPECT_EQ(width, 0);
    EXPECT_TRUE(s->MakeCurrent()) << "the context stays usable on its offscreen surface";
    clear(0x4000);
    s->SwapBuffers();  // nothing to show any more; must not fail
    // The old handle still answers queries: it has no surface and is not in the foreground.
    EXPECT_EQ(panel->GetSurface(), nullptr) << "a dead panel has no surface";
    EXPECT_FALSE(panel->IsForeground());
    s->Release();
}

// --- The message loop ---------------------------------------------------------------
// Runs the application with `form` as main form; `script` runs from the loop
// once it has started. A guard ends a run that would otherwise hang.
bool RunApplication(TForm* form, std::function<void()> script) {
    // Runs one Application->Run with form as main form and returns false if the guard had to end
    // it.
    bool guardFired = false;
    Application->SetMainForm(form);
    // A zero-delay timer starts the script from inside the running loop, not before Run is
    // entered.
    QTimer::singleShot(0, [script] { script(); });
    QTimer guard;
    guard.setSingleShot(true);
    // On timeout the guard closes every modal widget first, so the script's blocking calls return,
    // then terminates the run and records that it had to.
    QObject::connect(&guard, &QTimer::timeout, [&] {
        guardFired = true;
        while (QWidget* m = QApplication::activeModalWidget()) m->close();
        Application->Terminate();
    });
    guard.start(60000);
    Application->Run();
    // The handlers capture the test's locals by reference, so they are cleared before those locals
    // go out of scope.
    Application->OnIdle = nullptr;
    Application->OnActivate = Application->OnDeactivate = Application->OnMinimize = Application->OnRestore = nullptr;
    return !guardFired;
}

// OnIdle is entered with Done true; setting it false asks for another call at once. With no
// messages arriving, the loop still makes 500 calls. The 500th closes the main form, which ends
// Run and destroys the form.
TEST(Loop, DoneFalseCallsIdleAgainAtOnce) {
    MainWindow w;
    int calls = 0;
    Application->OnIdle = [&](vcl::TObject* sender, bool& done) {
        EXPECT_EQ(sender, Application);
        EXPECT_TRUE(done) << "Done is true on entry";
        done = false;
        if (++calls == 500) w.form->Close();
    };
    // With no message arriving, only Done = false brings the loop back.
    EXPECT_TRUE(RunApplication(w.form, [] {}));
    EXPECT_EQ(calls, 500);
    EXPECT_EQ(Application->MainForm(), nullptr) << "Run destroys the main form";
}

// Leaving Done true makes the loop wait for a message. With only the timers pending, the call
// count grows by at most 3 across the 700 ms between the two ticks.
TEST(Loop, DoneTrueWaitsForTheNextMessage) {
    MainWindow w;
    int calls = 0, atFirstTick = 0, atSecondTick = 0;
    Application->OnIdle = [&](vcl::TObject*, bool&) { ++calls; };
    EXPECT_TRUE(RunApplication(w.form, [&] {
        QTimer::singleShot(300, [&] {
            atFirstTick = calls;
            QTimer::singleShot(700, [&] {
                atSecondTick = calls;
                Application->Terminate();
            });
        });
    }));
    // At least one idle call ran in the first 300 ms of the run.
    EXPECT_GE(atFirstTick, 1);
    // Between the two ticks the only message is the second tick's own timer.
    EXPECT_LE(atSecondTick - atFirstTick, 3);
}

// ShowMessage runs a modal box, yet OnIdle keeps being called while it is open. The 100th call
// made inside the box records its title, text and button count and presses OK. The script then
// closes the form.
TEST(Loop, ShowMessageKeepsMakingIdleCalls) {
    MainWindow w;
    Application->SetTitle("Tolvane v1.1");
    int idleInBox = 0;
    QString caption, text;
    int buttons = 0;
    Application->OnIdle = [&](vcl::TObject*, bool& done) {
        done = false;
        // activeModalWidget is a QMessageBox only while ShowMessage is running, so calls outside
        // the box are not counted.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (++idleInBox == 100) {
                caption = box->windowTitle();
                text = box->text();
                buttons = static_cast<int>(box->buttons().size());
                box->button(QMessageBox::Ok)->click();
            }
        }
    };
    EXPECT_TRUE(RunApplication(w.form, [&] {
        vcl::ShowMessage("File: cube.x\nFaces: 12");
        w.form->Close();
    }));
    EXPECT_EQ(idleInBox, 100);
    EXPECT_EQ(caption, QStringLiteral("Tolvane v1.1")) << "captioned with the application title";
    EXPECT_EQ(text, QStringLiteral("File: cube.x\nFaces: 12"));
    EXPECT_EQ(buttons, 1);
}

// Unlike ShowMessage, MessageBoxA and GetOpenFileNameA make no idle calls while their window is
// open. The count when the dialog appears must equal the count when a timer rejects it 400 ms
// later.
TEST(Loop, NoIdleCallsDuringSystemBoxesAndFileDialogs) {
    const struct {
        const char* label;
        std::function<void(HWND)> open;
        std::function<bool(QWidget*)> is;
    } table[] = {
        {"message box", [](HWND owner) { MessageBoxA(owner, "Could not load texture file", "Warning", MB_OKCANCEL | MB_ICONWARNING); },
         IsA<QMessageBox>()},
        {"open dialog",
         [](HWND owner) {
             // The chosen name goes into the zeroed buffer. lStructSize and nMaxFile give the call
             // the sizes of the struct and the buffer.
             char file[MAX_PATH] = {};
             OPENFILENAMEA ofn{};
             ofn.lStructSize = sizeof ofn;
             ofn.hwndOwner = owner;
             ofn.lpstrFile = file;
             ofn.nMaxFile = MAX_PATH;
             ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
             GetOpenFileNameA(&ofn);
         },
         IsA<QFileDialog>()},
    };
    // Each row gets its own MainWindow because every run destroys its main form.
    for (const auto& row : table) {
        SCOPED_TRACE(row.label);
        MainWindow w;
        int calls = 0, atOpen = -1, atClose = -1;
        Application->OnIdle = [&](vcl::TObject*, bool& done) {
            done = false;
            ++calls;
        };
        EXPECT_TRUE(RunApplication(w.form, [&] {
            // Registered before row.open blocks, so the callback can act on the dialog that call
            // opens.
            WhenModal(row.is, [&](QWidget* box) {
                atOpen = calls;
                // With the box as context object, the timer's call is dropped if the box is
                // destroyed first.
                QTimer::singleShot(400, box, [&, box] {
                    atClose = calls;
                    static_cast<QDialog*>(box)->reject();
                });
            });
            row.open(w.form->Handle());
            w.form->Close();
        }));
        // atOpen is still -1 if the dialog never appeared, so this shows the callback ran.
        EXPECT_GE(atOpen, 0);
        EXPECT_EQ(atClose, atOpen) << "no idle call while the box is open";
    }
}

// --- Activation --------------------------------------------------------------------------
TEST(Activation, FormActivatesOnceAndApplicationNotificationsArePosted) {
    // The form's OnActivate runs only on its first activation. Message boxes, the file dialog,
    // another client taking the focus and minimise with restore do not run it again. Coming back
    // from a second form of the program does run it.
    MainWindow w;
    int formActivations = 0, appActivations = 0, appDeactivations = 0, minimizes = 0, restores = 0;
    bool destroyedWithWidgets = false;
    QWidget* window = WidgetOf(w.form);
    w.form->OnActivate = [&](vcl::TObject*) {
        ++formActivations;
        // Installed during the form's activation: the application's own
        // activation notification still reaches them.
        Application->OnActivate = [&](vcl::TObject*) { ++appActivations; };
        Application->OnDeactivate = [&](vcl::TObject*) { ++appDeactivations; };
        Application->OnMinimize = [&](vcl::TObject*) { ++minimizes; };
        Application->OnRestore = [&](vcl::TObject*) { ++restores; };
    };
    // The handler checks that the panel and status bar still have their sizes, which shows
    // OnDestroy runs before the widgets are torn down.
    w.form->OnDestroy = [&](vcl::TObject*) { destroyedWithWidgets = w.panel->Width() == 512 && w.status->PanelCount() == 2; };
    // Pumps until the main window is the active window again.
    auto backInFront = [&] { return PumpUntil([&] { return window->isActiveWindow(); }); };

    EXPECT_TRUE(RunApplication(w.form, [&] {
        ASSERT_TRUE(PumpUntil([&] { return appActivations >= 1; })) << "activation posted after OnActivate installed it";
        EXPECT_EQ(formActivations, 1);

        // Each WhenModal is registered just before the call that opens its box, and closes the box
        // so the blocking call returns.
        WhenModal(IsA<QMessageBox>(), [](QWidget* box) { static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click(); });
        vcl::ShowMessage("About");
        ASSERT_TRUE(backInFront());
        EXPECT_EQ(formActivations, 1) << "after ShowMessage";

        WhenModal(IsA<QMessageBox>(), [](QWidget* box) { static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click(); });
        MessageBoxA(w.form->Handle(), "Warning text", "Warning", MB_OK | MB_ICONWARNING);
        ASSERT_TRUE(backInFront());
        EXPECT_EQ(formActivations, 1) << "after MessageBoxA";

        WhenModal(IsA<QFileDialog>(), [](QWidget* d) { static_cast<QDialog*>(d)->reject(); });
        char file[MAX_PATH] = {};
        OPENFILENAMEA ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = w.form->Handle();
        ofn.lpstrFile = file;
        ofn.nMaxFile = MAX_PATH;
        GetOpenFileNameA(&ofn);
        ASSERT_TRUE(backInFront());
        EXPECT_EQ(formActivations, 1) << "after the file dialog";

        {
            // OtherClient starts a separate X window; its destructor kills that process when this
            // block ends.
            OtherClient other;
            ASSERT_TRUE(other.ok()) << "xmessage and xdotool are needed";
            // Records the count first, so the activation on the way back can be told apart from
            // earlier ones.
            const int before = appActivations;
            other.Focus();
            EXPECT_TRUE(PumpUntil([&] { return appDeactivations >= 1; })) << "deactivation when another client takes the focus";
            // The count may stand from a passing deactivation around the
            // dialogs above; the focus itself moves when the window manager
            // gets to it.
            EXPECT_TRUE(PumpUntil([&] { return !w.form->Handle()->IsForeground(); }))
                << "the form is still in the foreground after another client took the focus";
            FocusWindow(window);
            ASSERT_TRUE(backInFront());
            EXPECT_TRUE(PumpUntil([&] { return appActivations > before; }));
            EXPECT_EQ(formActivations, 1) << "after switching to another application and back";
        }

        // Minimising and then restoring should each fire its application notification exactly
        // once.
        window->showMinimized();
        EXPECT_TRUE(PumpUntil([&] { return minimizes == 1; }));
        window->showNormal();
        window->activateWindow();
        EXPECT_TRUE(PumpUntil([&] { return restores == 1; }));
        ASSERT_TRUE(backInFront());
        EXPECT_EQ(formActivations, 1) << "after minimise and restore";

        // Focus coming from another non-modal form of the program does count.
        TForm second("Second");
        // A second, non-modal form. It lives on the script's stack and is destroyed when the
        // script returns, inside the run.
        second.SetClientSize(200, 100);
        second.Show();
        WidgetOf(&second)->activateWindow();
        ASSERT_TRUE(PumpUntil([&] { return WidgetOf(&second)->isActiveWindow(); }));
        // A window manager may still be placing and focusing the new form:
        // let it settle, so only the one switch back is counted.
        (void)PumpUntil([] { return false; }, 400);
        // Activating the main form from another form of the program is the one case that counts,
        // bringing the total to 2.
        window->activateWindow();
        ASSERT_TRUE(backInFront());
        EXPECT_EQ(formActivations, 2);

        // Closing the main form ends Run.
        w.form->Close();
    }));
    EXPECT_TRUE(destroyedWithWidgets) << "OnDestroy runs while the widgets exist";
}

// One error box shown from inside the first OnActivate, followed by Close, ends Run. There is
// exactly one box, the answer IDOK and one OnDestroy call, and the main form is gone.
TEST(Activation, ErrorBoxInTheFirstActivationThenCloseEndsTheRun) {
    // The program's start-up failure: one error box from the form's first
    // activation, then the window closes and Run returns.
    MainWindow w;
    int boxes = 0, destroyed = 0, answer = 0;
    w.form->OnActivate = [&](vcl::TObject*) {
        WhenModal(IsA<QMessageBox>(), [&](QWidget* box) {
            ++boxes;
            static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        });
        // MessageBoxA returns the button that closed the box, here IDOK from the OK click.
        answer = MessageBoxA(w.form->Handle(), "Error initializing DirectInput.", "Error", MB_OK | MB_ICONERROR);
        w.form->Close();
    };
    w.form->OnDestroy = [&](vcl::TObject*) { ++destroyed; };
    EXPECT_TRUE(RunApplication(w.form, [] {}));
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(Application->MainForm(), nullptr);
}

// The application title is what a taskbar shows for the program: the main
// form's icon name. It must not reach other windows' titles as the X server
// holds them (Qt appends its application display name to every title that
// does not end with it).
TEST(Application, TitleIsTheMainFormsIconNameAndNoWindowTitleGetsIt) {
    // Sets the title after naming the main form, shows it and a second form, then reads their X
    // properties. The title lands in the main window's _NET_WM_ICON_NAME while both windows keep
    // their own captions in _NET_WM_NAME.
    MainWindow w;
    w.form->SetCaption("Main caption");
    Application->SetMainForm(w.form);
    Application->SetTitle("Tolvane v1.1");
    EXPECT_EQ(Application->Title(), "Tolvane v1.1");
    EXPECT_TRUE(Application->Initialized());
    TForm second("Second");
    second.SetCaption("Warning");
    second.SetClientSize(200, 100);
    w.form->Show();
    second.Show();
    // Both windows must be mapped and exposed before their properties are read.
    ASSERT_TRUE(PumpUntil([&] { return WidgetOf(w.form)->windowHandle()->isExposed() && WidgetOf(&second)->windowHandle()->isExposed(); }));
    const unsigned long main = WidgetOf(w.form)->winId(), other = WidgetOf(&second)->winId();
    std::string mainName, mainIcon, otherName;
    // The properties reach the server with the next flush of the connection.
    EXPECT_TRUE(PumpUntil([&] {
        mainName = XTextProperty(main, "_NET_WM_NAME");
        mainIcon = XTextProperty(main, "_NET_WM_ICON_NAME");
        otherName = XTextProperty(other, "_NET_WM_NAME");
        return mainIcon == "Tolvane v1.1";
    })) << mainIcon;
    EXPECT_EQ(mainName, "Main caption");
    EXPECT_EQ(otherName, "Warning");
    // A later title goes to the icon name too; captions stay as they are.
    Application->SetTitle("Renamed");
    // A later title reaches the icon name after the next flush, so it is waited for too.
    EXPECT_TRUE(PumpUntil([&] { return XTextProperty(main, "_NET_WM_ICON_NAME") == "Renamed"; }));
    EXPECT_EQ(XTextProperty(main, "_NET_WM_NAME"), "Main caption");
    // Puts the earlier title back for the tests that run after this one.
    Application->SetTitle("Tolvane v1.1");
    // This form was never given to Run, so the test deletes it itself.
    delete w.form;
}

// --- Queued calls and drops ---------------------------------------------------------
TEST(Queue, CallsRunInOrderFromTheLoopAndWaitingOnesGoWithTheRun) {
    std::vector<int> order;
    bool ranInsideQueueing = false;
    {
        MainWindow w;
        EXPECT_TRUE(RunApplication(w.form, [&] {
            // QueueCall only enqueues. The three calls run later from the loop in the order they
            // were queued.
            Application->QueueCall([&] { order.push_back(1); });
            Application->QueueCall([&] { order.push_back(2); });
            Application->QueueCall([&] { order.push_back(3); });
            ranInsideQueueing = !order.empty();
            // The fourth call queues a fifth and closes the form. The run ends before the fifth is
            // reached, so it is dropped and order stays 1, 2, 3.
            Application->QueueCall([&] {
                // Queued last, then the run ends before the next call.
                Application->QueueCall([&] { order.push_back(99); });
                w.form->Close();
            });
        }));
    }
    EXPECT_FALSE(ranInsideQueueing) << "a queued call waits for the loop";
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    // The next run does not get the dropped call.
    MainWindow next;
    // A second run closes its form after 300 ms; the dropped call never shows up in it.
    EXPECT_TRUE(RunApplication(next.form, [&] { QTimer::singleShot(300, [&] { next.form->Close(); }); }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// Drops from another X client (the xdnd_drop test client speaks the XDND
// protocol as a file manager does). Runs it while the loop goes on and
// returns its answer: "accepted <action>" or "refused".
std::string DropAnswerFile() { return "/tmp/tolvane-drop-" + std::to_string(getpid()) + ".txt"; }

// Starts the xdnd_drop helper from TOLVANE_BIN_DIR in the background with the window id, the drop
// point and the quoted files, and keeps pumping events so the window can answer the drag. The
// helper writes to a .part file that is renamed when it ends, so the poll opens only a finished
// answer. Returns the first line without its newline, or an empty string after 20 seconds.
std::string DropFromAnotherClient(QWidget* window, int x, int y, const std::vector<std::string>& files,
                                  bool move = false) {
    const char* binDir = std::getenv("TOLVANE_BIN_DIR");
    if (!binDir) return "no TOLVANE_BIN_DIR";
    const std::string out = DropAnswerFile();
    // Removes an answer left from an earlier drop, so the poll cannot read a stale one.
    std::remove(out.c_str());
    std::string cmd = std::string("'") + binDir + "/xdnd_drop'" + (move ? " --move " : " ") +
                      std::to_string(window->winId()) + " " + std::to_string(x) + " " + std::to_string(y);
    // Single quotes keep a name with spaces, such as "/tmp/a b.x", a single argument to the
    // helper.
    for (const std::string& f : files) cmd += " '" + f + "'";
    Shell("( " + cmd + " > " + out + ".part 2>&1; mv " + out + ".part " + out + " ) >/dev/null 2>&1 &");
    std::string answer;
    PumpUntil([&] {
        FILE* f = std::fopen(out.c_str(), "r");
        if (!f) return false;
        char buf[256] = {};
        if (std::fgets(buf, sizeof buf, f)) answer = buf;
        std::fclose(f);
        return true;
    }, 20000);
    // Removes the answer so the next drop starts with no file.
    std::remove(out.c_str());
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
}

// Files dropped from another client reach OnDropFiles with the form as sender and the list in
// order, only after the source has its answer. A move, a form without a handler and a form blocked
// by a modal box are all refused.
TEST(Drop, LocalFilesReachTheHandlerFromTheLoopAfterTheDrop) {
    MainWindow w;
    std::vector<std::vector<std::string>> drops;
    w.form->OnDropFiles = [&](vcl::TObject* sender, const std::vector<std::string>& files) {
        EXPECT_EQ(sender, w.form);
        drops.push_back(files);
        // The drop is over before the handler runs: the source has had its
        // answer while the handler's box is still up.
        bool sourceAnswered = false;
        WhenModal(IsA<QMessageBox>(), [&](QWidget* box) {
            // While the handler's box is up, waits for the helper's answer file. Finding it shows
            // the source finished before the handler returned.
            sourceAnswered = PumpUntil([] { return access(DropAnswerFile().c_str(), F_OK) == 0; });
            static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        });
        MessageBoxA(w.form->Handle(), "dropped", "Warning", MB_OK);
        EXPECT_TRUE(sourceAnswered) << "the handler ran inside the drop";
    };
    // In each row, the drop point is given in window coordinates, and answer is the helper's
    // expected first line. An empty delivered list means the handler must not run.
    const struct {
        const char* label;
        int x, y;
        std::vector<std::string> files;
        bool move;
        std::string answer;
        std::vector<std::string> delivered;  // empty: no call
    } table[] = {
        {"over the panel", 256, 200, {"/tmp/a b.x"}, false, "accepted XdndActionCopy", {"/tmp/a b.x"}},
        {"over the status bar, two files in order", 300, 410, {"/tmp/one.x", "/tmp/tw\xc3\xb6.bmp"}, false,
         "accepted XdndActionCopy", {"/tmp/one.x", "/tmp/tw\xc3\xb6.bmp"}},
        {"a move is refused", 256, 200, {"/tmp/a.x"}, true, "refused", {}},
    };
    EXPECT_TRUE(RunApplication(w.form, [&] {
        QWidget* window = WidgetOf(w.form);
        ASSERT_TRUE(PumpUntil([&] { return window->windowHandle()->isExposed(); }));
        for (const auto& row : table) {
            SCOPED_TRACE(row.label);
            drops.clear();
            EXPECT_EQ(DropFromAnotherClient(window, row.x, row.y, row.files, row.move), row.answer);
            (void)PumpUntil([&] { return !drops.empty(); }, row.delivered.empty() ? 500 : 60000);
            if (row.delivered.empty())
                EXPECT_TRUE(drops.empty());
            else
                EXPECT_EQ(drops, (std::vector<std::vector<std::string>>{row.delivered}));
        }
        // Without a handler the form takes no drop.
        w.form->OnDropFiles = nullptr;
        // With OnDropFiles cleared, the form refuses the drop.
        EXPECT_EQ(DropFromAnotherClient(window, 256, 200, {"/tmp/a.x"}), "refused");
        // Nor while a modal box blocks it.
        w.form->OnDropFiles = [&](vcl::TObject*, const std::vector<std::string>& files) { drops.push_back(files); };
        drops.clear();
        std::string answer;
        // The drop is made from inside the modal box's callback, while MessageBoxA blocks the
        // form; the box is closed only after the answer arrives.
        WhenModal(IsA<QMessageBox>(), [&](QWidget* box) {
            answer = DropFromAnotherClient(window, 256, 200, {"/tmp/a.x"});
            static_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
        });
        MessageBoxA(w.form->Handle(), "blocking", "Warning", MB_OK);
        EXPECT_EQ(answer, "refused");
        (void)PumpUntil([] { return false; }, 300);
        // Nothing is delivered after the box closes either.
        EXPECT_TRUE(drops.empty());
        w.form->Close();
    }));
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already taken its own flags out of argv. Initialize must run before
    // RUN_ALL_TESTS because every test uses the application.
    Application->Initialize(&argc, argv);
    return RUN_ALL_TESTS();
}
