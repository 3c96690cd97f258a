// The side panel: a fixed-width column beside the drawing panel with a tree
// of rows (a read-only item model over plain rows built once per SetRows,
// check boxes the only thing the user changes) above a column of controls.
// Qt's item view, selection and accessibility do the rest: a row's text and
// description reach a screen reader through the model's accessible roles, a
// slider's value through Qt's own accessible slider.
#include "internal.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QSlider>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace vcl {

namespace {

// One row of the model with its place in the tree.
struct Node {
    // A copy of the caller's row with its children cleared, so the tree's shape lives only in
    // `children`; setData flips `checked` here, not in the caller's vector.
    TTreeRow row;  // children moved out into `children`
    Node* parent = nullptr;
    // Lets parent() build an index for this node; it is set once from the node's position when
    // filled and never changes.
    int index = 0;  // among its parent's children
    std::vector<std::unique_ptr<Node>> children;
    QIcon swatch;  // made on first use
};

// Builds the subtree depth first, copying each row and then filling its children. Each Node sits
// on the heap behind a unique_ptr, so moving the pointer into the vector leaves `parent` pointers
// valid. Example: rows A{B, C} give the root child A at index 0, and under A, B at 0 and C at 1.
void Fill(Node& node, const std::vector<TTreeRow>& rows) {
    node.children.reserve(rows.size());
    for (const TTreeRow& r : rows) {
        auto child = std::make_unique<Node>();
        child->row = r;
        child->row.children.clear();
        child->parent = &node;
        // Read before the push_back, so it equals the slot the child is about to take.
        child->index = static_cast<int>(node.children.size());
        Fill(*child, r.children);
        node.children.push_back(std::move(child));
    }
}

// A row's colour square, made once: the colour without its alpha (so a
// transparent colour still shows) in a grey border (so white and the
// background's colour show too).
const QIcon& Swatch(Node& node) {
    if (node.swatch.isNull()) {
        // The 14x14 grey fill with a 12x12 square inset by 1 leaves a one-pixel grey frame on each
        // side.
        QPixmap p(14, 14);
        p.fill(QColor(128, 128, 128));
        QPainter painter(&p);
        painter.fillRect(1, 1, 12, 12, QColor::fromRgb(node.row.swatch & 0xFFFFFFu));
        painter.end();
        node.swatch = QIcon(p);
    }
    return node.swatch;
}

class RowModel final : public QAbstractItemModel {
public:
    // owner_ is the panel whose OnCheck setData calls; `parent` gives the model its Qt lifetime.
    explicit RowModel(TSidePanel* owner, QObject* parent) : QAbstractItemModel(parent), owner_(owner) {}

    // The old Nodes are destroyed when root_ is reassigned, so views must drop every index between
    // begin and end of the reset.
    void Reset(const std::vector<TTreeRow>& rows) {
        beginResetModel();
        root_ = Node{};
        Fill(root_, rows);
        endResetModel();
    }

    // Each valid index carries a raw Node pointer, which is good only until the next Reset.
    static Node* NodeOf(const QModelIndex& index) { return static_cast<Node*>(index.internalPointer()); }

    // An invalid parent means the hidden root. A negative or too-large row, or any column but 0,
    // gives an invalid index.
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
        const Node* p = parent.isValid() ? NodeOf(parent) : &root_;
        if (column != 0 || row < 0 || row >= static_cast<int>(p->children.size())) return {};
        return createIndex(row, 0, p->children[static_cast<size_t>(row)].get());
    }
    QModelIndex parent(const QModelIndex& child) const override {
        if (!child.isValid()) return {};
        Node* p = NodeOf(child)->parent;
        // Top-level rows have the root as parent, which Qt spells as an invalid index, so the root
        // itself never gets an index.
        if (!p || p == &root_) return {};
        return createIndex(p->index, 0, p);
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        // Following Qt's item model convention, only column 0 has children.
        if (parent.column() > 0) return 0;
        const Node* p = parent.isValid() ? NodeOf(parent) : &root_;
        return static_cast<int>(p->children.size());
    }
    int columnCount(const QModelIndex& = {}) const override { return 1; }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        const TTreeRow& r = NodeOf(index)->row;
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            // The same text serves the view and a screen reader.
            return FromText(r.text);
        case Qt::AccessibleDescriptionRole:
        case Qt::ToolTipRole:
            // An empty description gives no tooltip and no accessible description, rather than
            // empty ones.
            return r.description.empty() ? QVariant() : QVariant(FromText(r.description));
        case Qt::DecorationRole:
            // The swatch is made lazily on first paint; this works from a const method because the
            // index yields a non-const Node pointer.
            return r.hasSwatch ? QVariant(Swatch(*NodeOf(index))) : QVariant();
        case Qt::CheckStateRole:
            // Rows that are not checkable return no state, so the view draws no box for them.
            return r.checkable ? QVariant(r.checked ? Qt::Checked : Qt::Unchecked) : QVariant();
        default:
            return {};
        }
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) return Qt::NoItemFlags;
        // Nothing is editable; only checkable rows get the user-check flag.
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (NodeOf(index)->row.checkable) f |= Qt::ItemIsUserCheckable;
        return f;
    }
    // Only the check boxes change, and only the user changes them.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (!index.isValid() || role != Qt::CheckStateRole) return false;
        TTreeRow& r = NodeOf(index)->row;
        if (!r.checkable) return false;
        // Anything other than Qt::Checked, PartiallyChecked included, counts as unchecked.
        const bool checked = value.toInt() == Qt::Checked;
        // Setting the state a row already has reports success without signalling or calling
        // OnCheck.
        if (checked == r.checked) return true;
        r.checked = checked;
        // The view is told first, so the box repaints before the handler runs.
        emit dataChanged(index, index, {Qt::CheckStateRole});
        auto handler = owner_->OnCheck;  // a copy: the handler may replace the rows
        if (handler) handler(owner_, r.id, checked);
        return true;
    }

private:
    TSidePanel* owner_;
    Node root_;
};

// Space is the form's (it plays and pauses): the tree does not toggle a row
// with it; Enter does.
class RowView final : public QTreeView {
public:
    using QTreeView::QTreeView;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        // ignore() lets the key travel on to the parent widgets and the form; Select is treated
        // like Space.
        if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Select) {
            e->ignore();
            return;
        }
        const QModelIndex current = currentIndex();
        // Enter on a checkable current row flips it through setData, the same path as a mouse
        // click (dataChanged, then OnCheck); on any other row Enter gets the tree's default
        // handling.
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && current.isValid() &&
            (model()->flags(current) & Qt::ItemIsUserCheckable)) {
            const bool checked = model()->data(current, Qt::CheckStateRole).toInt() == Qt::Checked;
            model()->setData(current, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
            return;
        }
        QTreeView::keyPressEvent(e);
    }
};

// Home is the form's (it frames the view): the slider leaves it alone.
class Slider final : public QSlider {
public:
    using QSlider::QSlider;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        // End goes with Home: both are ignored and travel to the form, instead of jumping the
        // slider to its ends.
        if (e->key() == Qt::Key_Home || e->key() == Qt::Key_End) {
            e->ignore();
            return;
        }
        QSlider::keyPressEvent(e);
    }
};

}  // namespace

// --- Controls ------------------------------------------------------------------------
struct TSideControl::Impl {
    // QPointer becomes null when Qt deletes the widget, so each wrapper method checks it and does
    // nothing once the widget is gone.
    QPointer<QWidget> widget;
};

TSideControl::TSideControl(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TSideControl::~TSideControl() = default;

void TSideControl::SetAccessibleDescription(const std::string& text) {
    if (impl_->widget) impl_->widget->setAccessibleDescription(FromText(text));
}
void TSideControl::SetEnabled(bool enabled) {
    if (impl_->widget) impl_->widget->setEnabled(enabled);
}

void TSideLabel::SetText(const std::string& text) {
    // qobject_cast yields null both when the widget is gone and when it is of another type, so
    // either case is a no-op.
    if (auto* l = qobject_cast<QLabel*>(impl_->widget.data())) l->setText(FromText(text));
}
std::string TSideLabel::Text() const {
    auto* l = qobject_cast<QLabel*>(impl_->widget.data());
    // Converted back with the local 8-bit encoding, the reverse of FromText.
    return l ? l->text().toLocal8Bit().toStdString() : std::string();
}

void TSideButton::SetCaption(const std::string& caption) {
    if (auto* b = qobject_cast<QPushButton*>(impl_->widget.data())) b->setText(FromText(caption));
}

void TSideSlider::SetRange(int minimum, int maximum) {
    auto* s = qobject_cast<QSlider*>(impl_->widget.data());
    if (!s) return;
    // Signals are blocked, so a range change that clamps the value does not reach OnChange.
    const QSignalBlocker quiet(s);
    // A maximum below the minimum collapses the range to one value: SetRange(5, 2) gives 5..5.
    s->setRange(minimum, std::max(minimum, maximum));
}
void TSideSlider::SetValue(int value) {
    auto* s = qobject_cast<QSlider*>(impl_->widget.data());
    // Unchanged values return early; the blocker keeps OnChange for the user's own moves.
    if (!s || s->value() == value) return;
    const QSignalBlocker quiet(s);
    s->setValue(value);
}
int TSideSlider::Value() const {
    auto* s = qobject_cast<QSlider*>(impl_->widget.data());
    return s ? s->value() : 0;
}
int TSideSlider::Maximum() const {
    auto* s = qobject_cast<QSlider*>(impl_->widget.data());
    return s ? s->maximum() : 0;
}

void TSideComboBox::SetItems(const std::vector<std::string>& items) {
    auto* c = qobject_cast<QComboBox*>(impl_->widget.data());
    if (!c) return;
    // Blocked, so clearing and refilling report no index changes; afterwards the current index is
    // 0 if `items` is non-empty, else -1.
    const QSignalBlocker quiet(c);
    c->clear();
    for (const std::string& item : items) c->addItem(FromText(item));
}
void TSideComboBox::SetIndex(int index) {
    auto* c = qobject_cast<QComboBox*>(impl_->widget.data());
    if (!c) return;
    const QSignalBlocker quiet(c);
    c->setCurrentIndex(index);
}
int TSideComboBox::Index() const {
    auto* c = qobject_cast<QComboBox*>(impl_->widget.data());
    // -1 when the widget is gone, the same value QComboBox gives for no current item.
    return c ? c->currentIndex() : -1;
}

// --- The panel -------------------------------------------------------------------------
struct TSidePanel::Impl {
    // Used by SetVisible to resize and move the main window.
    TForm::Impl* form = nullptr;
    // Clamped to at least 1 by the constructor; it is the column's fixed width and the amount
    // SetVisible grows or shrinks the window by.
    int width = 0;
    QPointer<QWidget> side;
    QPointer<QTreeView> view;
    QSplitter* split = nullptr;  // the tree above, details below
    // Deleted with `side` through Qt's parent ownership, not by this struct.
    RowModel* model = nullptr;  // owned by `side`
    QVBoxLayout* column = nullptr;
    // The row that the next `beside` control joins; null until the first control is placed.
    QHBoxLayout* lastRow = nullptr;
    // The wrappers are owned here and the widgets by Qt, so a wrapper can outlive its widget.
    std::vector<std::unique_ptr<TSideControl>> controls;

    // Puts `w` on a new row below the last, or beside the control before.
    void Place(QWidget* w, bool beside) {
        // The first control always starts a row, even when asked to go beside. Example: a button,
        // then a second one with beside=true, gives a single row holding both.
        if (!beside || !lastRow) {
            lastRow = new QHBoxLayout;
            lastRow->setContentsMargins(0, 0, 0, 0);
            column->addLayout(lastRow);
        }
        // With a stretch of 1 each, the controls on a row share its width equally.
        lastRow->addWidget(w, 1);
    }
    template <class T>
    T* Keep(QWidget* w) {
        // The returned raw pointer stays valid as long as the panel, since `controls` owns it.
        auto impl = std::make_unique<TSideControl::Impl>();
        impl->widget = w;
        auto* control = new T(std::move(impl));
        controls.emplace_back(control);
        return control;
    }
};

TSidePanel::TSidePanel(TForm& owner, int width) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    TForm::Impl& form = *owner.impl();
    d.form = &form;
    // A zero or negative width still gives a 1-pixel column.
    d.width = std::max(width, 1);
    auto* layout = static_cast<QVBoxLayout*>(form.central->layout());
    // Finds the drawing panel by the object name TPanel gives its container, which is a direct
    // child of `central`.
    QWidget* view = form.central->findChild<QWidget*>(QStringLiteral("Panel"), Qt::FindDirectChildrenOnly);

    // The drawing panel and the side panel side by side, in the drawing
    // panel's place; with the side panel hidden the row is the drawing panel
    // alone, pixel for pixel.
    auto* row = new QWidget(form.central);
    row->setObjectName(QStringLiteral("PanelRow"));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    // Without a drawing panel the row goes at the top; std::max below also turns indexOf's -1 into
    // 0.
    const int at = view ? layout->indexOf(view) : 0;
    if (view) {
        layout->removeWidget(view);
        rowLayout->addWidget(view, 1);
    }
    // Stretch 1, so the row takes the space the drawing panel had.
    layout->insertWidget(std::max(at, 0), row, 1);

    d.side = new QWidget(row);
    d.side->setObjectName(QStringLiteral("SidePanel"));
    d.side->setFixedWidth(d.width);
    d.side->setAccessibleName(QStringLiteral("Inspector"));
    d.column = new QVBoxLayout(d.side);
    d.column->setContentsMargins(4, 4, 4, 4);
    d.column->setSpacing(4);
    d.view = new RowView(d.side);
    d.view->setObjectName(QStringLiteral("SideTree"));
    d.view->setAccessibleName(QStringLiteral("Contents"));
    d.view->setHeaderHidden(true);
    d.view->setUniformRowHeights(true);
    d.view->setSelectionMode(QAbstractItemView::SingleSelection);
    d.view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The model gets `this` so setData can reach OnCheck.
    d.model = new RowModel(this, d.side);
    d.view->setModel(d.model);
    d.split = new QSplitter(Qt::Vertical, d.side);
    // Neither the tree nor the details pane can be dragged down to nothing.
    d.split->setChildrenCollapsible(false);
    d.split->addWidget(d.view);
    d.column->addWidget(d.split, 1);
    // Reports the current row's id, or -1 when the current index becomes invalid.
    QObject::connect(d.view->selectionModel(), &QItemSelectionModel::currentChanged,
                     [this](const QModelIndex& current, const QModelIndex&) {
                         // Copied before the call, so a handler that replaces OnSelect does not
                         // destroy the function while it runs.
                         auto handler = OnSelect;
                         if (handler) handler(this, current.isValid() ? RowModel::NodeOf(current)->row.id : -1);
                     });
    rowLayout->addWidget(d.side, 0);
    // Starts hidden; only SetVisible shows it.
    d.side->hide();
}

TSidePanel::~TSidePanel() = default;  // the widgets go with the form's

// isHidden, not isVisible, so the answer does not depend on whether the main window itself is
// shown.
bool TSidePanel::Visible() const { return impl_->side && !impl_->side->isHidden(); }
int TSidePanel::Width() const { return impl_->width; }

void TSidePanel::SetVisible(bool visible) {
    Impl& d = *impl_;
    // No-op when nothing changes, so the window is never resized twice for one state.
    if (!d.side || visible == Visible()) return;
    QMainWindow* w = d.form->window;
    // Only a shown window in its normal state changes size; a maximized or full-screen one keeps
    // its size, and the drawing panel gives up or regains the width instead. Example: with width
    // 200, an 800-wide window becomes 1000 when the column shows and 800 again when it hides.
    const bool resize = w->isVisible() && !(w->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
    if (resize) w->resize(w->width() + (visible ? d.width : -d.width), w->height());
    d.side->setVisible(visible);
    // Moving back onto the screen matters only after growing.
    if (!resize || !visible) return;
    // Grown, the frame stays on the screen where it can.
    QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QRect frame = w->frameGeometry();
    // A frame that spills past the right edge shifts left until its right edge meets the work
    // area's, but never past the area's left edge. Example: area 0..1919 and a frame 1100 wide at
    // x 1000 (right edge 2099) moves to x 820.
    if (frame.right() > area.right()) w->move(std::max(area.x(), area.right() + 1 - frame.width()), frame.y());
}

void TSidePanel::SetRows(const std::vector<TTreeRow>& rows) {
    Impl& d = *impl_;
    // Every row is replaced, so check states the user set are dropped unless the caller's rows
    // carry them.
    d.model->Reset(rows);
    // Only top-level rows are expanded; deeper rows start collapsed.
    for (int i = 0; i < d.model->rowCount(); ++i) d.view->expand(d.model->index(i, 0));
}

TSideLabel* TSidePanel::AddLabel(const std::string& name, bool fixedPitch, bool beside) {
    Impl& d = *impl_;
    auto* l = new QLabel(d.side);
    l->setObjectName(FromText(name));
    l->setTextFormat(Qt::PlainText);
    // Fixed-pitch text does not wrap, so aligned columns keep their shape; other labels wrap to
    // the column's width.
    l->setWordWrap(!fixedPitch);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (fixedPitch) l->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    d.Place(l, beside);
    return d.Keep<TSideLabel>(l);
}

// The label goes into the splitter below the tree, not into the control column. Stretch factors
// 3:2 give the tree about three fifths of any extra height. Only splitter slots 0 and 1 get
// factors, so a second details pane has none.
TSideLabel* TSidePanel::AddDetails(const std::string& name) {
    Impl& d = *impl_;
    auto* scroll = new QScrollArea(d.split);
    // Resizable, so the label takes the area's width and scrolls only when its text is larger.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* l = new QLabel(scroll);
    l->setObjectName(FromText(name));
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    scroll->setWidget(l);
    d.split->addWidget(scroll);
    d.split->setStretchFactor(0, 3);
    d.split->setStretchFactor(1, 2);
    return d.Keep<TSideLabel>(l);
}

TSideButton* TSidePanel::AddButton(const std::string& name, const std::string& caption,
                                   const std::string& accessibleName, bool beside) {
    Impl& d = *impl_;
    auto* b = new QPushButton(FromText(caption), d.side);
    b->setObjectName(FromText(name));
    b->setAccessibleName(FromText(accessibleName));
    // Keys stay with the form: Space on a focused button would play twice.
    b->setFocusPolicy(Qt::NoFocus);
    d.Place(b, beside);
    auto* control = d.Keep<TSideButton>(b);
    // Captures the wrapper, which `controls` owns; OnClick is copied before the call, as OnSelect
    // is.
    QObject::connect(b, &QPushButton::clicked, [control] {
        TNotifyEvent handler = control->OnClick;
        if (handler) handler(control);
    });
    return control;
}

TSideSlider* TSidePanel::AddSlider(const std::string& name, const std::string& accessibleName, bool beside) {
    Impl& d = *impl_;
    auto* s = new Slider(Qt::Horizontal, d.side);
    s->setObjectName(FromText(name));
    s->setAccessibleName(FromText(accessibleName));
    // Unlike the buttons and lists, the slider takes focus so arrow keys move it; Home and End
    // still pass to the form through Slider.
    s->setFocusPolicy(Qt::StrongFocus);
    d.Place(s, beside);
    auto* control = d.Keep<TSideSlider>(s);
    // Fires only for the user's moves, since SetRange and SetValue block this signal.
    QObject::connect(s, &QSlider::valueChanged, [control](int value) {
        auto handler = control->OnChange;
        if (handler) handler(control, value);
    });
    return control;
}

TSideComboBox* TSidePanel::AddComboBox(const std::string& name, const std::string& accessibleName, bool beside) {
    Impl& d = *impl_;
    auto* c = new QComboBox(d.side);
    c->setObjectName(FromText(name));
    c->setAccessibleName(FromText(accessibleName));
    // Space on a focused list would open it as the form plays.
    c->setFocusPolicy(Qt::NoFocus);
    d.Place(c, beside);
    auto* control = d.Keep<TSideComboBox>(c);
    // Only the user's choices reach OnChange, since SetItems and SetIndex block signals.
    QObject::connect(c, &QComboBox::currentIndexChanged, [control](int index) {
        auto handler = control->OnChange;
        if (handler) handler(control, index);
    });
    return control;
}

}  // namespace vcl
