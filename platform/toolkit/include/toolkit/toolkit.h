// The window toolkit: application object, forms, main menu, status bar,
// panel, simple message window, text formatting and string lists. A plain
// C++ interface over Qt 6 Widgets; nothing here includes Qt, so the program's
// own modules stay free of it. Single-threaded: call only from the thread
// that runs the message loop.
#pragma once

#include "win/wintypes.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vcl {

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;
// Done is true on entry; leaving it false makes the loop handle one waiting
// message (if any) and call again at once; true lets the loop wait for the
// next message.
using TIdleEvent = std::function<void(TObject* sender, bool& done)>;
// A typed character (8-bit). The handler may change or clear it (0 drops it).
using TKeyPressEvent = std::function<void(TObject* sender, char& key)>;
enum TShiftFlag : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = unsigned;
// A released key as a Windows virtual-key code.
using TKeyEvent = std::function<void(TObject* sender, WORD& key, TShiftState shift)>;
// Local files dropped on a form, in the order the drop lists them (file
// names as bytes, full paths).
using TDropFilesEvent = std::function<void(TObject* sender, const std::vector<std::string>& files)>;

// Virtual-key codes the program and its shortcuts use.
inline constexpr WORD VK_RETURN = 0x0D;
inline constexpr WORD VK_ESCAPE = 0x1B;
inline constexpr WORD VK_SPACE = 0x20;
inline constexpr WORD VK_HOME = 0x24;
inline constexpr WORD VK_F1 = 0x70;
inline constexpr WORD VK_F2 = 0x71;
inline constexpr WORD VK_F3 = 0x72;
inline constexpr WORD VK_F4 = 0x73;
inline constexpr WORD VK_F5 = 0x74;
inline constexpr WORD VK_F6 = 0x75;
inline constexpr WORD VK_F7 = 0x76;
inline constexpr WORD VK_F8 = 0x77;
inline constexpr WORD VK_F9 = 0x78;
inline constexpr WORD VK_F10 = 0x79;
inline constexpr WORD VK_F11 = 0x7A;
inline constexpr WORD VK_F12 = 0x7B;

// A shortcut: a virtual-key code, no modifier (0 = none).
using TShortCut = WORD;

class TForm;

// --- Menus ------------------------------------------------------------------------
class TMenuItem : public TObject {
public:
    ~TMenuItem() override;
    TMenuItem(const TMenuItem&) = delete;
    TMenuItem& operator=(const TMenuItem&) = delete;

    // Appends a child item; its parent becomes a submenu. Caption "-" makes a
    // separator. '&' marks the accelerator ("&&" is a literal '&').
    TMenuItem* Add(const std::string& name, const std::string& caption, TShortCut shortCut = 0);

    const std::string& Name() const;
    std::string Caption() const;
    void SetCaption(const std::string& caption);
    TShortCut ShortCut() const;
    void SetShortCut(TShortCut shortCut);

    // A check item shows a check mark when Checked. The mark changes only
    // through SetChecked: choosing the item runs OnClick and nothing else.
    bool Checked() const;
    void SetChecked(bool checked);
    // Radio items of one submenu form a group: checking one unchecks the
    // others of its group.
    bool RadioItem() const;
    void SetRadioItem(bool radio);
    bool Enabled() const;
    void SetEnabled(bool enabled);
    bool IsSeparator() const;

    // Runs OnClick exactly when the item is enabled. Choosing the item from
    // the menu and pressing its shortcut call this.
    void Click();
    TNotifyEvent OnClick;

    int Count() const;
    TMenuItem* Items(int index) const;
    TMenuItem* Parent() const;

    struct Impl;
    Impl* impl() const { return impl_.get(); }

private:
    friend class TMainMenu;
    explicit TMenuItem(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class TMainMenu : public TObject {
public:
    ~TMainMenu() override;
    // The menu bar's top-level items (each usually a submenu).
    TMenuItem* Items();
    // The item of that name anywhere in the menu, or null.
    TMenuItem* FindItem(const std::string& name);

    struct Impl;

private:
    friend class TForm;
    explicit TMainMenu(TForm& owner);
    std::unique_ptr<Impl> impl_;
};

// --- Status bar ------------------------------------------------------------------
class TStatusPanel {
public:
    virtual ~TStatusPanel() = default;
    virtual std::string Text() const = 0;
    virtual void SetText(const std::string& text) = 0;
    virtual int Width() const = 0;
};

class TStatusBar : public TObject {
public:
    ~TStatusBar() override;
    // Panels laid out left to right with the given widths; the last panel
    // reaches to the right end of the bar whatever its width says.
    int PanelCount() const;
    TStatusPanel* Panels(int index);
    int Height() const;

    struct Impl;

private:
    friend class TForm;
    TStatusBar(TForm& owner, int height, const std::vector<int>& panelWidths);
    std::unique_ptr<Impl> impl_;
};

// --- Panel -------------------------------------------------------------------------
// A native child window filling the client area between the menu bar and the
// status bar; it follows resizes. Its handle gives a GL surface (hwnd.h).
class TPanel : public TObject {
public:
    ~TPanel() override;
    HWND Handle();
    int Width() const;
    int Height() const;

    struct Impl;

private:
    friend class TForm;
    explicit TPanel(TForm& owner);
    std::unique_ptr<Impl> impl_;
};

// --- Side panel (an addition) ---------------------------------------------------------
// A panel beside the drawing panel, hidden until shown: a tree of rows above
// a column of controls. Everything in it reaches a screen reader: a row's
// text is its accessible name, and each control has the accessible name and
// description given here.

// One row of the side panel's tree and its children.
struct TTreeRow {
    int id = -1;              // the caller's; handed back by OnSelect and OnCheck
    std::string text;         // shown; also the row's accessible name
    std::string description;  // the row's accessible description (may be empty)
    bool hasSwatch = false;   // a small square of `swatch` before the text
    DWORD swatch = 0;         // 0xAARRGGBB
    bool checkable = false;   // a check box before the text
    bool checked = false;
    std::vector<TTreeRow> children;
};

// A control below the tree. Setters change what is shown without raising the
// control's callback: callbacks answer the user (mouse, keys, a screen
// reader's action) only.
class TSideControl : public TObject {
public:
    ~TSideControl() override;
    void SetAccessibleDescription(const std::string& text);
    void SetEnabled(bool enabled);

    struct Impl;
    Impl* impl() const { return impl_.get(); }
    // Made by the side panel only (Impl is private to the toolkit).
    explicit TSideControl(std::unique_ptr<Impl> impl);

protected:
    std::unique_ptr<Impl> impl_;
};

class TSideLabel final : public TSideControl {
public:
    void SetText(const std::string& text);
    std::string Text() const;
    using TSideControl::TSideControl;
};

class TSideButton final : public TSideControl {
public:
    void SetCaption(const std::string& caption);  // '&' marks the accelerator
    TNotifyEvent OnClick;
    using TSideControl::TSideControl;
};

// A horizontal slider over whole numbers.
class TSideSlider final : public TSideControl {
public:
    void SetRange(int minimum, int maximum);
    void SetValue(int value);  // clamped to the range
    int Value() const;
    int Maximum() const;
    std::function<void(TObject* sender, int value)> OnChange;
    using TSideControl::TSideControl;
};

// A drop-down list of texts.
class TSideComboBox final : public TSideControl {
public:
    void SetItems(const std::vector<std::string>& items);
    void SetIndex(int index);  // -1: none
    int Index() const;
    std::function<void(TObject* sender, int index)> OnChange;
    using TSideControl::TSideControl;
};

class TSidePanel : public TObject {
public:
    ~TSidePanel() override;

    // Shown, the form grows by the panel's width (unless maximized or full
    // screen), so the drawing panel keeps its size; hidden, it shrinks back.
    bool Visible() const;
    void SetVisible(bool visible);
    int Width() const;  // the panel's fixed width

    // The tree: replaces every row (nothing selected afterwards; the top
    // rows expanded).
    void SetRows(const std::vector<TTreeRow>& rows);
    // The row chosen, or -1 when none is (after SetRows).
    std::function<void(TObject* sender, int id)> OnSelect;
    // A row's check box changed by the user.
    std::function<void(TObject* sender, int id, bool checked)> OnCheck;

    // Controls below the tree, top to bottom in the order added; with
    // `beside` a control goes to the right of the one before. `name` is the
    // control's object name; `accessibleName` what a screen reader calls it.
    TSideLabel* AddLabel(const std::string& name, bool fixedPitch = false, bool beside = false);
    // A fixed-pitch text under the tree, sharing the tree's height (the
    // user moves the split) and scrolling when longer.
    TSideLabel* AddDetails(const std::string& name);
    TSideButton* AddButton(const std::string& name, const std::string& caption, const std::string& accessibleName,
                           bool beside = false);
    TSideSlider* AddSlider(const std::string& name, const std::string& accessibleName, bool beside = false);
    TSideComboBox* AddComboBox(const std::string& name, const std::string& accessibleName, bool beside = false);

    struct Impl;
    Impl* impl() const { return impl_.get(); }

private:
    friend class TForm;
    TSidePanel(TForm& owner, int width);
    std::unique_ptr<Impl> impl_;
};

// --- Forms -------------------------------------------------------------------------
enum class TPosition { poDesigned, poScreenCenter };

class TForm : public TObject {
public:
    explicit TForm(const std::string& name);
    ~TForm() override;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    const std::string& Name() const;
    // The top-level window; the DirectInput mouse is set up for it.
    HWND Handle();

    std::string Caption() const;
    void SetCaption(const std::string& caption);

    // Client area: everything inside the frame below the menu bar, status
    // bar included.
    int ClientWidth() const;
    int ClientHeight() const;
    // Sets the client size used when the form is first shown (and now, if
    // shown).
    void SetClientSize(int width, int height);
    void SetPosition(TPosition position);

    // With key preview the form sees every key before the focused control.
    bool KeyPreview() const;
    void SetKeyPreview(bool preview);

    // Layout parts, created once each.
    TMainMenu* CreateMainMenu();
    TStatusBar* CreateStatusBar(int height, const std::vector<int>& panelWidths);
    TPanel* CreatePanel();
    // A side panel beside the panel (after CreatePanel), hidden; `width` fixed.
    TSidePanel* CreateSidePanel(int width);

    void Show();
    // Closes the form; closing the main form ends the message loop.
    void Close();
    bool Visible() const;

    // Activation: raised when the form first gets the focus (the toolkit asks
    // for activation when it first shows the main form, so this happens with
    // or without a window manager), and after that only when the focus comes
    // from another non-modal form of the program.
    TNotifyEvent OnActivate;
    // Raised while the form is being destroyed (when the application ends or
    // the form object is deleted), before its widgets go.
    TNotifyEvent OnDestroy;
    TKeyPressEvent OnKeyPress;
    TKeyEvent OnKeyUp;
    // Files dragged from another program (a file manager) and dropped on the
    // form. The form takes a drop only while this is set, only when the drop
    // holds at least one local file, and only as a copy or a link (never a
    // move, which would let the source delete its file). The handler runs
    // from the message loop once the drop is over, so it may show modal
    // boxes; a form blocked by a modal window takes no drop.
    TDropFilesEvent OnDropFiles;

    struct Impl;
    Impl* impl() const { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
};

// --- Application ---------------------------------------------------------------------
class TApplication : public TObject {
public:
    TApplication();
    ~TApplication() override;

    // Creates the Qt application object (selecting the xcb platform first, so
    // the exclusive mouse works under Wayland through XWayland). Calls
    // setlocale(LC_ALL, ""). argc/argv may be null.
    void Initialize(int* argc = nullptr, char** argv = nullptr);
    bool Initialized() const;

    // The text the desktop's taskbar shows for the program: the icon name of
    // the main form's window (its title is the form's caption). Message
    // windows take it as their caption.
    std::string Title() const;
    void SetTitle(const std::string& title);

    // Makes `form` the main form (the first form created this way is the main
    // form). The application owns it and destroys it when Run returns.
    void SetMainForm(TForm* form);
    TForm* MainForm() const;

    // Shows the main form, asks for its activation, and runs the message loop
    // until the main form is closed; then destroys the main form (raising its
    // OnDestroy).
    void Run();
    // Handles the messages waiting now, without idle calls.
    void ProcessMessages();
    // Runs `call` from the message loop, after the messages waiting now, as a
    // message of its own would: calls start in the order queued, and a modal
    // box inside one lets the loop go on to later messages and calls, as any
    // modal loop does. Ignored before Initialize; calls still waiting when
    // Run returns are dropped with the main form they were meant for.
    void QueueCall(std::function<void()> call);
    // Ends the message loop (as closing the main form does).
    void Terminate();
    bool Terminated() const;

    // Application notifications. OnActivate is posted to the message queue
    // when the application becomes active, not delivered at once, so a
    // handler installed during the form's activation still receives it.
    TIdleEvent OnIdle;
    TNotifyEvent OnActivate;
    TNotifyEvent OnDeactivate;
    TNotifyEvent OnRestore;
    TNotifyEvent OnMinimize;

    struct Impl;
    Impl* impl() const { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
};

// The one application object (created by the toolkit, before main).
extern TApplication* Application;

// The simple message window: modal, captioned with the application title, one
// OK button. Its modal loop keeps making the application's idle calls.
void ShowMessage(const std::string& text);

// --- Text -------------------------------------------------------------------------------
// One argument of Format.
struct TVarRec {
    enum class Kind { Int, Float, String } kind;
    long long i = 0;
    long double f = 0;
    std::string s;
    TVarRec(int v) : kind(Kind::Int), i(v) {}
    TVarRec(unsigned v) : kind(Kind::Int), i(v) {}
    TVarRec(long long v) : kind(Kind::Int), i(v) {}
    TVarRec(double v) : kind(Kind::Float), f(v) {}
    TVarRec(long double v) : kind(Kind::Float), f(v) {}
    TVarRec(const char* v) : kind(Kind::String), s(v ? v : "") {}
    TVarRec(std::string v) : kind(Kind::String), s(std::move(v)) {}
};

// printf-like formatting of %d, %u, %s, %x, %f/%.Nf and %%, with the user's
// locale decimal separator and no group separator. A directive whose argument
// is missing or of the wrong kind is written as is.
std::string Format(std::string_view format, const std::vector<TVarRec>& args);

// The directory part of a file name: up to and including the last "/", or
// the empty string when there is none.
std::string ExtractFilePath(const std::string& fileName);

// An ordered list of strings with case-insensitive, locale-aware search.
class TStringList : public TObject {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    const std::string& Strings(int index) const { return items_.at(static_cast<size_t>(index)); }
    void SetStrings(int index, const std::string& s) { items_.at(static_cast<size_t>(index)) = s; }
    int Add(const std::string& s);
    void Delete(int index);
    void Clear() { items_.clear(); }
    // First index whose string equals s, ignoring letter case (in the user's
    // locale), or -1.
    int IndexOf(const std::string& s) const;

private:
    std::vector<std::string> items_;
};

// Compares two texts ignoring letter case, in the user's locale; 0 when equal.
int AnsiCompareText(const std::string& a, const std::string& b);

}  // namespace vcl
