// The inspector panel (key I) in the real main window under Xvfb on the real
// device: shown and hidden again with the design's window unchanged, its
// tree and timeline as a screen reader reads them (Qt's accessibility, in
// process), the slider following Space and posing the figure where it is
// set, and a mesh hidden from the tree left out of the picture. One process
// per test (ctest passes --gtest_filter).
#include "app/TolvaU1.h"
#include "app/common.h"
#include "driver.h"
#include "d3dx8/scene.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QTreeView>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testdrv::AfterFrames;
using testdrv::Differing;
using testdrv::MeshPositions;
using testdrv::OpenAndWait;
using testdrv::CurrentModal;
using testdrv::Driver;
using testdrv::GrabPanel;
using testdrv::NotBlue;
using testdrv::PressModalButton;
using testdrv::ProgramReady;
using testdrv::RunProgram;
using testdrv::XFilesDir;
using testdrv::Xdo;

namespace {

QWidget* MainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "Form1") return w;
    return nullptr;
}
template <class T>
T* Find(const char* name) {
    QWidget* w = MainWindow();
    return w ? w->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

bool PanelShown() { return Form1->SidePanel1 && Form1->SidePanel1->Visible(); }

// Every row a screen reader finds in the tree: the accessible names of the
// tree's cells, walked through QAccessible as an assistive tool would.
void CollectNames(QAccessibleInterface* node, std::vector<std::string>& out, int depth = 0) {
    if (!node || depth > 64) return;
    const QString name = node->text(QAccessible::Name);
    if (node->role() == QAccessible::TreeItem && !name.isEmpty()) out.push_back(name.toStdString());
    for (int i = 0; i < node->childCount(); ++i) CollectNames(node->child(i), out, depth + 1);
}
std::vector<std::string> AccessibleRows() {
    auto* view = Find<QTreeView>("SideTree");
    if (!view) return {};
    view->expandAll();  // a reader sees the rows that are expanded
    std::vector<std::string> names;
    CollectNames(QAccessible::queryAccessibleInterface(view), names);
    return names;
}
bool HasRow(const std::vector<std::string>& rows, const std::string& name, bool prefix = false) {
    for (const std::string& r : rows)
        if (r == name || (prefix && r.rfind(name + ":", 0) == 0)) return true;
    return false;
}

// The figure's positions at `ticks` of set `set` as the scene poses them on
// its own (the pose --render draws), from the mesh's vertices.
std::vector<float> PoseAt(const std::string& file, int set, double ticks) {
    d3dx::XScene scene;
    d3dx::XScenePoser poser;
    if (FAILED(d3dx::LoadXScene(file.c_str(), scene)) || !poser.Build(scene)) return {};
    BYTE* data = nullptr;
    if (!CurMesh.Mesh || FAILED(CurMesh.Mesh->LockVertexBuffer(D3DLOCK_READONLY, &data))) return {};
    std::vector<std::byte> copy(reinterpret_cast<std::byte*>(data),
                                reinterpret_cast<std::byte*>(data) + std::size_t(scene.numVertices) * scene.stride);
    CurMesh.Mesh->UnlockVertexBuffer();
    poser.Pose(scene, set, ticks, copy.data());
    std::vector<float> out;
    for (std::uint32_t i = 0; i < scene.numVertices; ++i) {
        float p[3];
        std::memcpy(p, copy.data() + std::size_t(i) * scene.stride, 12);
        out.insert(out.end(), p, p + 3);
    }
    return out;
}

float MaxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size() || a.empty()) return INFINITY;
    float d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

// Frames the figure from the front; its keys are X keys sent to the window.
void PressKey(const char* key) { Xdo(std::string("key ") + key); }

std::string Tiny() { return XFilesDir() + "/animation/tiny_4anim.x"; }

struct WindowState {
    QSize window, panel;
    int clientWidth = 0, clientHeight = 0;
    std::string caption, status;
};
WindowState Now() {
    WindowState s;
    s.window = MainWindow()->size();
    s.panel = QSize(Form1->Panel1->Width(), Form1->Panel1->Height());
    s.clientWidth = Form1->ClientWidth();
    s.clientHeight = Form1->ClientHeight();
    s.caption = Form1->Caption();
    s.status = Form1->StatusBar1->Panels(1)->Text();
    return s;
}

}  // namespace

TEST(InspectorWindow, IShowsThePanelBesideTheViewAndHidesItLeavingTheDesignWindow) {
    if (XFilesDir().empty() || !fs::exists(Tiny())) GTEST_SKIP() << "no sample files at " << XFilesDir();
    Driver d;
    auto before = std::make_shared<WindowState>();
    auto picture = std::make_shared<QImage>();
    d.When("ready", ProgramReady, [before] {
        *before = Now();
        EXPECT_FALSE(PanelShown()) << "hidden at start";
        EXPECT_EQ(before->panel, QSize(512, 384));
        EXPECT_EQ(before->clientWidth, 512);
        EXPECT_EQ(before->clientHeight, 403);
    });
    OpenAndWait(d, Tiny());
    d.When("drawn", AfterFrames(3), [picture] {
        *picture = GrabPanel();
        PressKey("i");
    });
    d.When("panel shown", [before] { return PanelShown() && MainWindow()->width() > before->window.width(); },
           [before] {
               EXPECT_EQ(MainWindow()->width(), before->window.width() + Form1->SidePanel1->Width());
           });
    d.When("view keeps its size", [] { return Form1->Panel1->Width() == 512 && Form1->Panel1->Height() == 384; });
    d.When("same picture beside the panel", AfterFrames(3), [picture] {
        EXPECT_EQ(Differing(*picture, GrabPanel()), 0) << "the view's picture is unchanged by the panel";
        PressKey("i");
    });
    d.When("panel hidden", [before] { return !PanelShown() && MainWindow()->size() == before->window; });
    d.When("design window again", AfterFrames(3), [before, picture] {
        const WindowState now = Now();
        EXPECT_EQ(now.panel, before->panel);
        EXPECT_EQ(now.clientWidth, before->clientWidth);
        EXPECT_EQ(now.clientHeight, before->clientHeight);
        EXPECT_EQ(now.caption, "Tolvane v1.1");
        EXPECT_EQ(now.status, before->status);
        EXPECT_EQ(Differing(*picture, GrabPanel()), 0);
    });
    RunProgram(d);
}

TEST(InspectorWindow, AccessibleTreeNamesTheFramesAndSetsAndTheSliderItsTime) {
    if (XFilesDir().empty() || !fs::exists(Tiny())) GTEST_SKIP() << "no sample files at " << XFilesDir();
    d3dx::XScene scene;
    ASSERT_EQ(d3dx::LoadXScene(Tiny().c_str(), scene), S_OK);
    ASSERT_GT(scene.frames.size(), 10u);
    ASSERT_EQ(scene.sets.size(), 4u);
    Driver d;
    d.When("ready", ProgramReady);
    OpenAndWait(d, Tiny());
    d.When("drawn", AfterFrames(2), [] { PressKey("i"); });
    d.When("panel shown", PanelShown, [scene] {
        const std::vector<std::string> rows = AccessibleRows();
        ASSERT_FALSE(rows.empty()) << "the tree reaches a screen reader";
        for (std::size_t i = 0; i < scene.frames.size(); ++i) {
            const std::string& name = scene.frames[i].name;
            EXPECT_TRUE(HasRow(rows, name.empty() ? "(frame " + std::to_string(i) + ", unnamed)" : name)) << "frame " << i;
        }
        for (const d3dx::XAnimationSet& s : scene.sets) EXPECT_TRUE(HasRow(rows, s.name, true)) << "set " << s.name;

        auto* slider = Find<QSlider>("Timeline");
        ASSERT_NE(slider, nullptr);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(slider);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(QAccessible::Name).toStdString(), "Time");
        ASSERT_NE(a->valueInterface(), nullptr);
        EXPECT_EQ(a->valueInterface()->maximumValue().toInt(), int(scene.sets[0].lengthTicks));
        EXPECT_EQ(a->valueInterface()->currentValue().toInt(), 0);
        EXPECT_NE(a->text(QAccessible::Description).toStdString().find("ticks"), std::string::npos)
            << "the time in seconds and ticks: " << a->text(QAccessible::Description).toStdString();
    });
    RunProgram(d);
}

TEST(InspectorWindow, SliderMovesWhileSpacePlaysAndSettingItPosesTheFigureThere) {
    if (XFilesDir().empty() || !fs::exists(Tiny())) GTEST_SKIP() << "no sample files at " << XFilesDir();
    Driver d;
    auto seen = std::make_shared<std::set<int>>();
    auto value = [] {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(Find<QSlider>("Timeline"));
        return a && a->valueInterface() ? a->valueInterface()->currentValue().toInt() : -1;
    };
    d.When("ready", ProgramReady);
    OpenAndWait(d, Tiny());
    d.When("drawn", AfterFrames(2), [] { PressKey("i"); });
    d.When("panel shown", PanelShown, [] { PressKey("space"); });
    // Three different values read while playing: the slider moves.
    d.When("slider moves", [seen, value] {
        seen->insert(value());
        return seen->size() >= 3;
    }, [] { PressKey("space"); });
    d.When("paused", [] { return !Form1->AnimationPlaying(); });
    // A screen reader sets the value as a drag would; the figure is posed there.
    auto wanted = std::make_shared<int>(0);
    d.Do("set the slider", [wanted] {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(Find<QSlider>("Timeline"));
        ASSERT_TRUE(a && a->valueInterface());
        *wanted = a->valueInterface()->maximumValue().toInt() / 3;
        a->valueInterface()->setCurrentValue(*wanted);
    });
    d.When("posed there", AfterFrames(2), [wanted, value] {
        EXPECT_EQ(value(), *wanted);
        const int set = Form1->Animation().CurrentSet();
        EXPECT_LE(MaxDifference(MeshPositions(), PoseAt(Tiny(), set, *wanted)), 1e-4f)
            << "the figure stands as the set poses it at tick " << *wanted;
        // Then the key steps: '.' moves to a later key and pauses there.
        PressKey("period");
    });
    d.When("stepped", [wanted, value] { return value() > *wanted; }, [value] {
        EXPECT_FALSE(Form1->AnimationPlaying());
        EXPECT_LE(MaxDifference(MeshPositions(), PoseAt(Tiny(), Form1->Animation().CurrentSet(), value())), 1e-4f);
        PressKey("bracketright");
    });
    d.When("faster", [] { return Form1->Animation().Speed() == 2.0; }, [] { PressKey("bracketleft"); });
    d.When("slower again", [] { return Form1->Animation().Speed() == 1.0; }, [] {
        // The set from the list (as a click would choose it): shown from its
        // start, the slider over its length.
        auto* sets = Find<QComboBox>("AnimationSet");
        ASSERT_NE(sets, nullptr);
        ASSERT_EQ(sets->count(), 4);
        sets->setCurrentIndex(2);
        EXPECT_EQ(Form1->Animation().CurrentSet(), 2);
        EXPECT_EQ(Find<QSlider>("Timeline")->maximum(), int(Form1->Animation().SetLength()));
        EXPECT_EQ(Find<QSlider>("Timeline")->value(), 0);
        PressKey("n");
    });
    d.When("N shows the next set in the list", [] { return Find<QComboBox>("AnimationSet")->currentIndex() == 3; },
           [] { EXPECT_EQ(Form1->Animation().CurrentSet(), 3); });
    RunProgram(d);
}

TEST(InspectorWindow, MeshHiddenFromTheTreeIsLeftOutOfThePictureAndShownAgain) {
    const std::string tiny = Tiny();
    if (XFilesDir().empty() || !fs::exists(tiny)) GTEST_SKIP() << "no sample files at " << XFilesDir();
    Driver d;
    auto shown = std::make_shared<QImage>();
    auto meshRow = std::make_shared<QPersistentModelIndex>();
    d.When("ready", ProgramReady);
    OpenAndWait(d, tiny);
    d.When("drawn", AfterFrames(2), [] { PressKey("i"); });
    d.When("panel shown", PanelShown, [] { ASSERT_TRUE(Form1->FrameView()) << "the whole figure in view"; });
    d.When("picture", AfterFrames(3), [shown, meshRow] {
        *shown = GrabPanel();
        ASSERT_GT(NotBlue(*shown), 500) << "the figure is in view";
        // The figure's body (the mesh with the most faces; tiny's other one
        // is a small footprint) in the rows under "Meshes": unchecked as a
        // click would.
        const auto& meshes = Form1->Inspector()->Tree().meshes;
        ASSERT_EQ(meshes.size(), 2u);
        const int body = meshes[0].faces > meshes[1].faces ? 0 : 1;
        auto* view = Find<QTreeView>("SideTree");
        ASSERT_NE(view, nullptr);
        QAbstractItemModel* model = view->model();
        for (int i = 0; i < model->rowCount(); ++i) {
            const QModelIndex top = model->index(i, 0);
            if (!model->data(top).toString().startsWith("Meshes")) continue;
            *meshRow = model->index(body, 0, top);
        }
        ASSERT_TRUE(meshRow->isValid());
        EXPECT_EQ(model->data(*meshRow, Qt::CheckStateRole).toInt(), int(Qt::Checked));
        model->setData(*meshRow, Qt::Unchecked, Qt::CheckStateRole);
        EXPECT_FALSE(Form1->ShownMeshes().AllShown());
        EXPECT_LT(Form1->ShownMeshes().FacesShown(), CurMesh.Mesh->GetNumFaces());
    });
    d.When("left out", AfterFrames(3), [shown, meshRow] {
        EXPECT_LT(NotBlue(GrabPanel()), NotBlue(*shown) / 2) << "the body hidden: the footprint at most is drawn";
        const_cast<QAbstractItemModel*>(meshRow->model())->setData(*meshRow, Qt::Checked, Qt::CheckStateRole);
        EXPECT_TRUE(Form1->ShownMeshes().AllShown());
    });
    d.When("shown again", AfterFrames(3), [shown, meshRow] {
        EXPECT_EQ(Differing(*shown, GrabPanel()), 0);
        // A frame's check box hides every mesh under it: the body's frame
        // chain from the top (Scene_Root holds both meshes).
        auto* view = Find<QTreeView>("SideTree");
        QAbstractItemModel* model = view->model();
        QModelIndex frames;
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->data(model->index(i, 0)).toString().startsWith("Frames")) frames = model->index(i, 0);
        const QModelIndex root = model->index(0, 0, frames);
        QModelIndex body;
        for (int k = 0; k < model->rowCount(root); ++k)
            if (model->data(model->index(k, 0, root)).toString() == "body") body = model->index(k, 0, root);
        ASSERT_TRUE(body.isValid());
        const DWORD all = CurMesh.Mesh->GetNumFaces();
        const auto& meshes = Form1->Inspector()->Tree().meshes;
        const std::uint32_t footprint = std::min(meshes[0].faces, meshes[1].faces);
        model->setData(body, Qt::Unchecked, Qt::CheckStateRole);
        EXPECT_EQ(Form1->ShownMeshes().FacesShown(), footprint) << "the body's mesh hidden with its frame";
        model->setData(root, Qt::Unchecked, Qt::CheckStateRole);
        EXPECT_EQ(Form1->ShownMeshes().FacesShown(), 0u);
        model->setData(body, Qt::Checked, Qt::CheckStateRole);
        EXPECT_EQ(Form1->ShownMeshes().FacesShown(), 0u) << "still under an unchecked frame";
        model->setData(root, Qt::Checked, Qt::CheckStateRole);
        EXPECT_EQ(Form1->ShownMeshes().FacesShown(), all);
        EXPECT_TRUE(Form1->ShownMeshes().AllShown());
        // From the keyboard: Enter on the chosen row toggles it (Space stays
        // the form's play key).
        view->setFocus();
        view->setCurrentIndex(*meshRow);
        PressKey("Return");
    });
    d.When("Enter hides the chosen mesh", [] { return !Form1->ShownMeshes().AllShown(); },
           [] { PressKey("Return"); });
    d.When("and Enter shows it again", [] { return Form1->ShownMeshes().AllShown(); });
    RunProgram(d);
}

// The panel on a skinned figure, for a person to look at: written where
// TOLVANE_PANEL_SHOT names (skipped without it).
TEST(InspectorWindow, ScreenshotOfThePanelOnASkinnedFigure) {
    const char* out = std::getenv("TOLVANE_PANEL_SHOT");
    if (!out || !*out) GTEST_SKIP() << "TOLVANE_PANEL_SHOT names no file";
    if (XFilesDir().empty() || !fs::exists(Tiny())) GTEST_SKIP() << "no sample files at " << XFilesDir();
    Driver d;
    d.When("ready", ProgramReady);
    OpenAndWait(d, Tiny());
    d.When("drawn", AfterFrames(2), [] { PressKey("i"); });
    d.When("panel shown", PanelShown, [] {
        auto* view = Find<QTreeView>("SideTree");
        QAbstractItemModel* model = view->model();
        // The frame holding the figure's body chosen (the view highlights
        // its mesh), the materials and sets open.
        view->collapseAll();
        for (int i = 0; i < model->rowCount(); ++i) {
            const QModelIndex top = model->index(i, 0);
            const QString text = model->data(top).toString();
            if (text.startsWith("Frames")) {
                view->expand(top);
                const QModelIndex root = model->index(0, 0, top);
                view->expand(root);
                for (int k = 0; k < model->rowCount(root); ++k) {
                    const QModelIndex child = model->index(k, 0, root);
                    if (model->data(child).toString() != "body" || model->rowCount(child) == 0) continue;
                    // Its one frame holds the skinned mesh: chosen, it is
                    // highlighted over the figure.
                    const QModelIndex frame = model->index(0, 0, child);
                    view->expand(child);
                    view->expand(frame);
                    if (model->rowCount(frame) > 0) view->setCurrentIndex(model->index(0, 0, frame));
                }
            }
            if (text.startsWith("Materials") || text.startsWith("Animation sets")) view->expand(top);
        }
        PressKey("space");
    });
    d.When("playing a while", AfterFrames(20), [] { PressKey("space"); });
    d.When("paused", AfterFrames(5), [out] {
        QWidget* w = MainWindow();
        const QRect r = w->frameGeometry();
        const QImage shot = w->screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
        EXPECT_TRUE(shot.save(QString::fromLocal8Bit(out)));
    });
    // Framed standing up (the file's up axis is +Z), as --frame --up +Z shows it.
    RunProgram(d, {}, true, [] {
        TForm1::TAdditions additions;
        additions.frame = true;
        additions.up = TUpAxis::PosZ;
        Form1->SetAdditions(additions);
    });
}
