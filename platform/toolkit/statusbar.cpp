// The status bar: a row of sunken text panels at the bottom of a form.
#include "internal.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace vcl {

namespace {
// Keeps its own copy of the text, so Text() returns what was set even after the label is gone;
// Width() is the width as passed, even for the stretching last panel.
class LabelPanel final : public TStatusPanel {
public:
    LabelPanel(QLabel* label, int width) : label_(label), width_(width) {}
    std::string Text() const override { return text_; }
    void SetText(const std::string& text) override {
        text_ = text;
        if (label_) label_->setText(FromText(text));
    }
    int Width() const override { return width_; }

private:
    QPointer<QLabel> label_;
    std::string text_;
    int width_;
};
}  // namespace

TStatusBar::TStatusBar(TForm& owner, int height, const std::vector<int>& panelWidths) : impl_(std::make_unique<Impl>()) {
    TForm::Impl& form = *owner.impl();
    Impl& d = *impl_;
    // A zero or negative height falls back to 19 pixels.
    d.height = height > 0 ? height : 19;
    auto* bar = new QWidget(form.central);
    bar->setObjectName(QStringLiteral("StatusBar"));
    bar->setFixedHeight(d.height);
    bar->setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (size_t i = 0; i < panelWidths.size(); ++i) {
        // The last panel fills the rest of the bar; the others are fixed, a negative width
        // counting as 0. Example: widths {100, 50, 0} give panels 100 and 50 wide and a third
        // taking the rest.
        const bool last = i + 1 == panelWidths.size();
        auto* label = new QLabel(bar);
        label->setTextFormat(Qt::PlainText);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setMinimumWidth(0);
        if (last) {
            // Reaches to the right end whatever its width says; long text is clipped.
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            layout->addWidget(label, 1);
        } else {
            label->setFixedWidth(std::max(0, panelWidths[i]));
            layout->addWidget(label, 0);
        }
        d.panels.push_back(std::make_unique<LabelPanel>(label, panelWidths[i]));
    }
    // With no panels, a stretch fills the empty bar's layout.
    if (panelWidths.empty()) layout->addStretch(1);
    // Appended to the central layout, so the bar sits below whatever is there when it is made.
    static_cast<QVBoxLayout*>(form.central->layout())->addWidget(bar);
    d.bar = bar;
}

// Deleting the bar deletes its labels too; the panels' QPointers become null, and SetText then
// only stores the text.
TStatusBar::~TStatusBar() { delete impl_->bar.data(); }

int TStatusBar::PanelCount() const { return static_cast<int>(impl_->panels.size()); }

TStatusPanel* TStatusBar::Panels(int index) {
    // An out-of-range index gives null, not an exception.
    if (index < 0 || index >= PanelCount()) return nullptr;
    return impl_->panels[static_cast<size_t>(index)].get();
}

// The bar's real height while it exists, else the requested one.
int TStatusBar::Height() const { return impl_->bar ? impl_->bar->height() : impl_->height; }

}  // namespace vcl
