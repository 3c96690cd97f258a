// The main menu: items with accelerators, separators, check marks that
// change only through SetChecked, radio groups per submenu, and shortcuts
// that act like a click.
#include "internal.h"

#include <QAction>
#include <QActionGroup>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace vcl {

// The submenu is made lazily, when the first child is added, and is parented to the bar. The
// root's children go straight into the bar. The result is null when the bar is gone, and Add then
// fails.
QWidget* TMenuItem::Impl::Container() {
    if (!parent) return menu->bar;  // the root's children live in the menu bar
    if (!submenu && action) {
        submenu = new QMenu(menu->bar);
        submenu->setTitle(action->text());
        action->setMenu(submenu.data());
    }
    return submenu;
}

// Apply is the only place where stored state reaches the QAction. Every setter stores the value
// first and then calls Apply, so calling it again is harmless. A caption of "-" makes the item a
// separator.
void TMenuItem::Impl::Apply() {
    if (!action) return;
    const bool separator = caption == "-";
    action->setSeparator(separator);
    if (!separator) action->setText(FromText(caption));  // '&' marks the accelerator, as in Qt
    action->setEnabled(enabled);
    // Only a checked or radio item shows an indicator; an unchecked check item
    // looks like a plain one.
    action->setCheckable(!separator && (checked || radio));
    // Qt ignores setChecked on a non-checkable action, so setCheckable has to come first.
    action->setChecked(checked);
    // For example, a shortcut of 'S' gives Key_S. A code with no Qt key gives an empty sequence,
    // which also clears any earlier shortcut.
    int key = shortCut ? QtKeyFromVirtualKey(shortCut) : 0;
    action->setShortcut(key ? QKeySequence(key) : QKeySequence());
    action->setShortcutContext(Qt::WindowShortcut);
    // The radio group belongs to the parent and is made the first time a radio child applies.
    // ExclusiveOptional lets every item be unchecked. An item that stops being radio, or has no
    // parent, leaves its group.
    if (radio && parent) {
        Impl& p = *parent->impl();
        if (!p.radioGroup) {
            p.radioGroup = new QActionGroup(action->parent());
            p.radioGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
        }
        if (action->actionGroup() != p.radioGroup) p.radioGroup->addAction(action);
    } else if (action->actionGroup()) {
        action->actionGroup()->removeAction(action);
    }
    // The submenu's title follows the caption.
    if (submenu) submenu->setTitle(action->text());
}

// This re-applies every child of the parent, this item included, so each stored checked flag
// overrides whatever Qt toggled.
void TMenuItem::Impl::SyncSiblings() {
    if (!parent) return;
    for (auto& child : parent->impl()->children) child->impl()->Apply();
}

// The search is depth-first and returns the first match. The root has no parent, so its name never
// matches.
TMenuItem* TMenuItem::Impl::Find(const std::string& wanted) {
    if (name == wanted && parent) return self;
    for (auto& child : children)
        if (TMenuItem* found = child->impl()->Find(wanted)) return found;
    return nullptr;
}

TMenuItem::TMenuItem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }

// Children go first, while this submenu (their container) still exists. A QPointer is null if Qt
// already deleted its object, and deleting null does nothing.
TMenuItem::~TMenuItem() {
    impl_->children.clear();
    delete impl_->submenu.data();
    delete impl_->action.data();
    delete impl_->radioGroup.data();
}

// The result is null when there is no container or when anything throws. The new action's QObject
// parent is the container.
TMenuItem* TMenuItem::Add(const std::string& name, const std::string& caption, TShortCut shortCut) {
    try {
        QWidget* container = impl_->Container();
        if (!container) return nullptr;
        auto d = std::make_unique<Impl>();
        d->menu = impl_->menu;
        d->parent = this;
        d->name = name;
        d->caption = caption;
        d->shortCut = shortCut;
        auto item = Impl::Make(std::move(d));
        TMenuItem* child = item.get();
        auto* action = new QAction(container);
        child->impl_->action = action;
        container->addAction(action);
        // The action is the context object, so the connection ends when the action is deleted.
        QObject::connect(action, &QAction::triggered, action, [child] {
            // Qt has already toggled a checkable action: put every mark back.
            child->impl_->SyncSiblings();
            child->Click();
        });
        child->impl_->Apply();
        impl_->children.push_back(std::move(item));
        return child;
    } catch (...) {
        return nullptr;
    }
}

const std::string& TMenuItem::Name() const { return impl_->name; }
std::string TMenuItem::Caption() const { return impl_->caption; }
void TMenuItem::SetCaption(const std::string& caption) {
    impl_->caption = caption;
    impl_->Apply();
}
TShortCut TMenuItem::ShortCut() const { return impl_->shortCut; }
void TMenuItem::SetShortCut(TShortCut shortCut) {
    impl_->shortCut = shortCut;
    impl_->Apply();
}

bool TMenuItem::Checked() const { return impl_->checked; }
// Checking a radio item clears only the other radio siblings. Non-radio siblings keep their marks.
// SyncSiblings then pushes the whole group.
void TMenuItem::SetChecked(bool checked) {
    Impl& d = *impl_;
    d.checked = checked;
    if (checked && d.radio && d.parent) {
        for (auto& sibling : d.parent->impl()->children)
            if (sibling.get() != this && sibling->impl()->radio) sibling->impl()->checked = false;
    }
    d.SyncSiblings();
    // The root has no siblings and no action, so this Apply changes nothing.
    if (!d.parent) d.Apply();
}

bool TMenuItem::RadioItem() const { return impl_->radio; }
void TMenuItem::SetRadioItem(bool radio) {
    impl_->radio = radio;
    impl_->Apply();
}

bool TMenuItem::Enabled() const { return impl_->enabled; }
void TMenuItem::SetEnabled(bool enabled) {
    impl_->enabled = enabled;
    impl_->Apply();
}

bool TMenuItem::IsSeparator() const { return impl_->caption == "-"; }

// A disabled item ignores both menu triggers and direct calls.
void TMenuItem::Click() {
    if (!impl_->enabled) return;
    TNotifyEvent handler = OnClick;  // a copy: the handler may replace itself
    if (handler) handler(this);
}

int TMenuItem::Count() const { return static_cast<int>(impl_->children.size()); }

// An out-of-range index gives null.
TMenuItem* TMenuItem::Items(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return impl_->children[static_cast<size_t>(index)].get();
}

TMenuItem* TMenuItem::Parent() const { return impl_->parent; }

TMainMenu::TMainMenu(TForm& owner) : impl_(new Impl{owner, nullptr, nullptr}) {
    // The form's widget is its QMainWindow, which is what this cast depends on.
    QMainWindow* window = static_cast<QMainWindow*>(owner.impl()->Widget());
    impl_->bar = window->menuBar();
    // A global (desktop) menu bar would change the client area; keep it in the window.
    impl_->bar->setNativeMenuBar(false);
    auto root = std::make_unique<TMenuItem::Impl>();
    root->menu = impl_.get();
    impl_->root = TMenuItem::Impl::Make(std::move(root));
}

TMainMenu::~TMainMenu() { impl_->root.reset(); }

TMenuItem* TMainMenu::Items() { return impl_->root.get(); }

// The search starts at the root, which never matches itself.
TMenuItem* TMainMenu::FindItem(const std::string& name) { return impl_->root->impl()->Find(name); }

}  // namespace vcl
