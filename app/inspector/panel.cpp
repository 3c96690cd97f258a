/*
 * Keeps a side panel of the inspector's tree and an animation timeline in step with the mesh on
 * display and its animation player. FileOpened resets all shared state (tree_, the check flags,
 * selected_, setsFor_). The tree is read only while the panel is visible, on opening or on the
 * first Toggle that shows it. Rows turns tree_ into nested rows whose ids carry a kind and an
 * index; Select and Check decode those ids to highlight, hide meshes or pick a set. Follow,
 * rate-limited unless forced, copies the player's set, time, play state and speed into the
 * timeline controls and refreshes the details while playing.
 */
#include "app/inspector/panel.h"

#include "sys/timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <iterator>

namespace insp = tolvane::inspector;

namespace {

// Formats into a 256-byte buffer, so results longer than 255 characters are cut. A 300-character
// result makes snprintf return 300, and only the 255 characters written are kept. An encoding
// error (n < 0) or empty output gives an empty string.
std::string Printf(const char* format, auto... args) {
    char buffer[256];
    const int n = std::snprintf(buffer, sizeof buffer, format, args...);
    return n <= 0 ? std::string() : std::string(buffer, std::min<std::size_t>(std::size_t(n), sizeof buffer - 1));
}

std::string Named(const std::string& name, const char* unnamed) { return name.empty() ? unnamed : name; }

// As --info names them: a frame by its name, or its index when unnamed; a
// mesh by its index and name.
std::string FrameName(const std::string& name, std::uint32_t index) {
    return name.empty() ? Printf("(frame %u, unnamed)", index) : name;
}
std::string MeshName(const std::string& name, std::uint32_t index) {
    return Printf("Mesh %u ", index) + (name.empty() ? std::string("(unnamed)") : name);
}

// 0xAARRGGBB of a colour in 0..1.
DWORD Swatch(const float* rgb, float alpha = 1.0f) {
    // Non-finite values count as 0 and others are clamped to 0..1 before scaling. For example, 0.5
    // becomes 127.5, which rounds to 128 (0x80), and 1.7 becomes 255. The alpha default of 1 makes
    // specular and emissive swatches opaque.
    auto byte = [](float v) { return DWORD(std::lround(std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f) * 255.0f)); };
    return byte(alpha) << 24 | byte(rgb[0]) << 16 | byte(rgb[1]) << 8 | byte(rgb[2]);
}

std::string FvfText(DWORD fvf) {
    // Any position type other than plain XYZ is printed as the hex of its masked bits. The
    // texture-coordinate count comes from the TEXCOUNT field, so XYZ | NORMAL | TEX1 reads "XYZ
    // NORMAL TEX1".
    std::string s = (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZ ? "XYZ" : Printf("position 0x%X", unsigned(fvf & D3DFVF_POSITION_MASK));
    if (fvf & D3DFVF_NORMAL) s += " NORMAL";
    if (fvf & D3DFVF_DIFFUSE) s += " DIFFUSE";
    if (fvf & D3DFVF_SPECULAR) s += " SPECULAR";
    const unsigned tex = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (tex) s += Printf(" TEX%u", tex);
    return s;
}

std::string MatrixText(const char* title, const d3dx::XMatrix& m) {
    std::string s = title;
    // Four lines of four 9-wide cells, read row by row from m[r * 4 + c], under the title.
    for (int r = 0; r < 4; ++r) {
        s += '\n';
        for (int c = 0; c < 4; ++c) {
            const double v = m.m[r * 4 + c];
            s += Printf("%9.3f", std::fabs(v) < 0.0005 ? 0.0 : v);  // no "-0.000"
        }
    }
    return s;
}

// Rows built without an id (the plain information lines) get 0.
vcl::TTreeRow Leaf(std::string text, int id = 0) {
    vcl::TTreeRow r;
    r.id = id;
    r.text = std::move(text);
    return r;
}

}  // namespace

// With no side panel, no controls are made, and the panel's other methods return early or only
// reset their state.
TInspectorPanel::TInspectorPanel(vcl::TSidePanel* side, TAnimationPlayer& player, TMeshSource& mesh,
                                 TShownMeshes& shown, THooks hooks)
    : side_(side), player_(player), mesh_(mesh), shown_(shown), hooks_(std::move(hooks)) {
    if (side_) BuildControls();
}

// The handlers capture this, so they are cleared before the panel goes away in case the side
// panel's controls outlive it.
TInspectorPanel::~TInspectorPanel() {
    if (!side_) return;
    side_->OnSelect = nullptr;
    side_->OnCheck = nullptr;
    sets_->OnChange = nullptr;
    slider_->OnChange = nullptr;
    speed_->OnChange = nullptr;
    play_->OnClick = nullptr;
    for (vcl::TSideButton* b : steps_) b->OnClick = nullptr;
}

// --- Controls ---------------------------------------------------------------------------

void TInspectorPanel::BuildControls() {
    // Each handler below reads the time counter once and gives the same `now` to the player and to
    // Follow, so both use the same instant. Follow is forced so the controls change at once.
    side_->OnSelect = [this](vcl::TObject*, int id) { Select(id); };
    side_->OnCheck = [this](vcl::TObject*, int id, bool checked) { Check(id, checked); };
    details_ = side_->AddDetails("InspectorDetails");
    sets_ = side_->AddComboBox("AnimationSet", "Animation set");
    sets_->OnChange = [this](vcl::TObject*, int index) {
        const std::int64_t now = GetTimeCounter();
        // Posed runs the posed hook only when the player reports a change.
        if (player_.SelectSet(mesh_, index, now)) Posed();
        Follow(now, true);
    };
    slider_ = side_->AddSlider("Timeline", "Time");
    slider_->OnChange = [this](vcl::TObject*, int value) {
        const std::int64_t now = GetTimeCounter();
        if (player_.SetTicks(mesh_, value, now)) Posed();
        Follow(now, true);
    };
    time_ = side_->AddLabel("TimelineTime");
    play_ = side_->AddButton("PlayPause", "Play", "Play or pause");
    play_->OnClick = [this](vcl::TObject*) {
        const std::int64_t now = GetTimeCounter();
        if (player_.TogglePlay(mesh_, now)) Posed();
        Follow(now, true);
    };
    auto* back = side_->AddButton("StepBack", "<", "Back one key", true);
    back->OnClick = [this](vcl::TObject*) { StepKey(-1, GetTimeCounter()); };
    steps_.push_back(back);
    auto* forward = side_->AddButton("StepForward", ">", "Forward one key", true);
    forward->OnClick = [this](vcl::TObject*) { StepKey(+1, GetTimeCounter()); };
    steps_.push_back(forward);
    // The items are kSpeeds printed with %g (0.5 gives "0.5x"), so an item's index is its index in
    // kSpeeds, which SetSpeedIndex relies on.
    speed_ = side_->AddComboBox("Speed", "Speed", true);
    std::vector<std::string> speeds;
    for (double s : kSpeeds) speeds.push_back(Printf("%gx", s));
    speed_->SetItems(speeds);
    speed_->OnChange = [this](vcl::TObject*, int index) { SetSpeedIndex(index, GetTimeCounter()); };
    // Fills an empty list at first, which leaves the timeline controls disabled until a file with
    // sets is read.
    FillTimeline();
}

void TInspectorPanel::Posed() {
    if (hooks_.posed) hooks_.posed();
}

// --- Showing and the tree ---------------------------------------------------------------

void TInspectorPanel::Toggle() {
    if (!side_) return;
    const bool show = !side_->Visible();
    // The file is read lazily: only on the first showing after FileOpened. Later toggles reuse
    // tree_.
    if (show && !read_) ReadTree();
    side_->SetVisible(show);
    if (show) Follow(GetTimeCounter(), true);
}

// setsFor_ = -2 marks the set list as stale: the next Follow refills it before it sets the index
// and range. While the panel is hidden, the rows are emptied and read_ stays false, so the next
// Toggle reads the file.
void TInspectorPanel::FileOpened(const std::string& fileName) {
    fileName_ = fileName;
    read_ = false;
    tree_ = insp::Tree{};
    shown_.Clear();
    frameChecked_.clear();
    meshChecked_.clear();
    selected_ = -1;
    setsFor_ = -2;
    if (hooks_.highlight) hooks_.highlight(-1, -1);
    if (!side_) return;
    if (side_->Visible()) ReadTree();
    else side_->SetRows({});
    FillTimeline();
}

void TInspectorPanel::ReadTree() {
    // read_ is set before any failure, so a file that cannot be read is not read again each time
    // the panel is shown.
    read_ = true;
    tree_ = insp::Tree{};
    std::string error;
    if (fileName_.empty() || !mesh_.Mesh) {
        side_->SetRows({Leaf("No file open")});
        return;
    }
    if (!insp::InspectFile(fileName_, tree_, error)) {
        tree_ = insp::Tree{};
        side_->SetRows({Leaf("Could not read the file: " + error)});
        return;
    }
    // Every frame and mesh starts checked, so all meshes are drawn.
    frameChecked_.assign(tree_.frames.size(), true);
    meshChecked_.assign(tree_.meshes.size(), true);
    // Hiding needs the meshes' vertices in the mesh on display: the same
    // file as read for it (it may have changed on disk since).
    std::vector<TShownMeshes::TVertexRange> ranges;
    for (const insp::Mesh& m : tree_.meshes) ranges.push_back({m.firstVertex, m.vertices});
    // The vertex ranges are handed to shown_ only when the tree's totals match the mesh on
    // display. Otherwise the ranges might not match that mesh's vertices.
    if (tree_.mesh.vertices == mesh_.Mesh->GetNumVertices() && tree_.mesh.faces == mesh_.Mesh->GetNumFaces())
        shown_.Build(mesh_.Mesh.get(), ranges);
    side_->SetRows(Rows());
    FillTimeline();
}

// Builds one frame's row: its meshes as plain rows, then its child frames recursively. A child is
// taken only when its index is above f, so the recursion always moves to higher indices and ends
// even if a children list is inconsistent.
vcl::TTreeRow TInspectorPanel::FrameRow(std::uint32_t f) const {
    const insp::Frame& frame = tree_.frames[f];
    vcl::TTreeRow row = Leaf(FrameName(frame.name, f), RowId(kFrame, f));
    row.description = "Frame; check to draw its meshes";
    row.checkable = true;
    row.checked = frameChecked_[f];
    for (std::uint32_t m : frame.meshes) {
        if (m >= tree_.meshes.size()) continue;
        vcl::TTreeRow mesh = Leaf(MeshName(tree_.meshes[m].name, m), RowId(kMesh, m));
        mesh.description = "Mesh of frame " + row.text;
        row.children.push_back(std::move(mesh));
    }
    for (std::uint32_t c : frame.children)
        if (c < tree_.frames.size() && c > f) row.children.push_back(FrameRow(c));  // parents come first
    return row;
}

std::vector<vcl::TTreeRow> TInspectorPanel::Rows() const {
    std::vector<vcl::TTreeRow> rows;
    const insp::FileFormat& fmt = tree_.format;
    const std::size_t slash = fileName_.find_last_of('/');
    // The file row shows only the part after the last '/'. The top-level groups use RowId(kInfo,
    // 0) to RowId(kInfo, 5).
    vcl::TTreeRow file = Leaf(fileName_.substr(slash == std::string::npos ? 0 : slash + 1), RowId(kInfo, 0));
    file.description = "The file";
    file.children.push_back(Leaf(Printf("Format: %s%s, %u-bit floats, version %u.%u", fmt.binary ? "binary" : "text",
                                        fmt.compressed ? " (compressed)" : "", fmt.floatBits, fmt.major, fmt.minor)));
    file.children.push_back(Leaf(Printf("%u faces, %u vertices, %u subsets", tree_.mesh.faces, tree_.mesh.vertices,
                                        tree_.mesh.subsets)));
    rows.push_back(std::move(file));

    vcl::TTreeRow frames = Leaf(Printf("Frames (%zu)", tree_.frames.size()), RowId(kInfo, 1));
    // Only top-level frames are added here; FrameRow adds their descendants under them.
    for (std::uint32_t f = 0; f < tree_.frames.size(); ++f)
        if (tree_.frames[f].parent < 0) frames.children.push_back(FrameRow(f));
    rows.push_back(std::move(frames));

    vcl::TTreeRow meshes = Leaf(Printf("Meshes (%zu)", tree_.meshes.size()), RowId(kInfo, 2));
    for (std::uint32_t i = 0; i < tree_.meshes.size(); ++i) {
        const insp::Mesh& m = tree_.meshes[i];
        vcl::TTreeRow row =
            Leaf(MeshName(m.name, i) + Printf(": %u vertices, %u faces", m.vertices, m.faces), RowId(kMesh, i));
        row.description = "Mesh; check to draw it";
        row.checkable = true;
        row.checked = meshChecked_[i];
        const std::string frame = m.frame >= 0 && std::size_t(m.frame) < tree_.frames.size()
                                      ? FrameName(tree_.frames[std::size_t(m.frame)].name, std::uint32_t(m.frame))
                                      : "(top level)";
        row.children.push_back(Leaf("Frame: " + frame));
        row.children.push_back(Leaf(Printf("File vertices: %u; subsets: %u", m.fileVertices, m.subsets)));
        row.children.push_back(Leaf("Vertex format: " + FvfText(m.fvf)));
        if (m.skinned)
            row.children.push_back(Leaf(Printf("Skin: %u bones, up to %u per vertex", m.skin.bones, m.skin.maxInfluences)));
        std::string mats = "Materials:";
        for (std::uint32_t k : m.materials) mats += Printf(" %u", k);
        row.children.push_back(Leaf(mats));
        meshes.children.push_back(std::move(row));
    }
    rows.push_back(std::move(meshes));

    vcl::TTreeRow materials = Leaf(Printf("Materials (%zu)", tree_.materials.size()), RowId(kInfo, 3));
    for (std::uint32_t i = 0; i < tree_.materials.size(); ++i) {
        const insp::Material& m = tree_.materials[i];
        // "no texture" when none was given, "NAME (missing)" when no file was found for it, else
        // the name as written.
        std::string texture = !m.hasTexture ? "no texture" : m.textureFile.empty() ? m.texture + " (missing)" : m.texture;
        vcl::TTreeRow row = Leaf(Printf("Material %u: %s", i, texture.c_str()), RowId(kMaterial, i));
        row.hasSwatch = true;
        // The material row's swatch keeps the diffuse alpha; the specular and emissive swatches
        // below are opaque.
        row.swatch = Swatch(m.diffuse, m.diffuse[3]);
        row.description = Printf("Diffuse colour %.2f %.2f %.2f, alpha %.2f", double(m.diffuse[0]), double(m.diffuse[1]),
                                 double(m.diffuse[2]), double(m.diffuse[3]));
        vcl::TTreeRow diffuse = Leaf(Printf("Diffuse %.3f %.3f %.3f %.3f", double(m.diffuse[0]), double(m.diffuse[1]),
                                            double(m.diffuse[2]), double(m.diffuse[3])));
        diffuse.hasSwatch = true;
        diffuse.swatch = row.swatch;
        vcl::TTreeRow specular = Leaf(Printf("Specular %.3f %.3f %.3f, power %g", double(m.specular[0]),
                                             double(m.specular[1]), double(m.specular[2]), double(m.power)));
        specular.hasSwatch = true;
        specular.swatch = Swatch(m.specular);
        vcl::TTreeRow emissive = Leaf(Printf("Emissive %.3f %.3f %.3f", double(m.emissive[0]), double(m.emissive[1]),
                                             double(m.emissive[2])));
        emissive.hasSwatch = true;
        emissive.swatch = Swatch(m.emissive);
        row.children = {diffuse, specular, emissive};
        if (m.hasTexture)
            row.children.push_back(Leaf(m.textureFile.empty() ? "Texture " + m.texture + ": missing"
                                                              : "Texture " + m.texture + ": " + m.textureFile));
        materials.children.push_back(std::move(row));
    }
    rows.push_back(std::move(materials));

    // %g prints the rate without trailing zeros: 4800 reads "4800 ticks per second".
    vcl::TTreeRow sets = Leaf(Printf("Animation sets (%zu), %g ticks per second", tree_.sets.size(), tree_.ticksPerSecond),
                              RowId(kInfo, 4));
    for (std::uint32_t i = 0; i < tree_.sets.size(); ++i) {
        const insp::AnimationSet& s = tree_.sets[i];
        vcl::TTreeRow row = Leaf(Printf("%s: %.2f s, %u ticks, %u animations", Named(s.name, "(unnamed set)").c_str(),
                                        s.seconds, s.ticks, s.animations),
                                 RowId(kSet, i));
        row.description = "Animation set; choose to show it";
        sets.children.push_back(std::move(row));
    }
    rows.push_back(std::move(sets));

    // The warnings group appears only when the loaders reported any.
    if (!tree_.warnings.empty()) {
        vcl::TTreeRow warnings = Leaf(Printf("Warnings (%zu)", tree_.warnings.size()), RowId(kInfo, 5));
        for (const std::string& w : tree_.warnings) warnings.children.push_back(Leaf(w));
        rows.push_back(std::move(warnings));
    }
    return rows;
}

// --- Selection, hiding and details -------------------------------------------------------

void TInspectorPanel::Select(int id) {
    selected_ = id;
    // An id holds its kind in the bits above 24 and its index in the low 24 bits. For example,
    // (kMesh << 24) | 5 decodes to mesh 5. A negative id selects nothing, so each use below also
    // checks id >= 0.
    const Kind kind = Kind(id >> 24);
    const std::uint32_t index = std::uint32_t(id & 0xFFFFFF);
    if (id >= 0 && kind == kSet && index < tree_.sets.size()) {
        const std::int64_t now = GetTimeCounter();
        // Choosing the set that is already current does not call SelectSet again; the timeline is
        // still forced to follow.
        if (player_.CurrentSet() != int(index) && player_.SelectSet(mesh_, int(index), now)) Posed();
        Follow(now, true);
    }
    if (hooks_.highlight) {
        // The hook takes a frame and a mesh. A frame passes mesh -1, and a mesh passes its own
        // frame (-1 at the top level). Anything else clears the highlight.
        if (id >= 0 && kind == kFrame && index < tree_.frames.size()) hooks_.highlight(int(index), -1);
        else if (id >= 0 && kind == kMesh && index < tree_.meshes.size()) hooks_.highlight(tree_.meshes[index].frame, int(index));
        else hooks_.highlight(-1, -1);
    }
    ShowDetails();
}

void TInspectorPanel::Check(int id, bool checked) {
    const Kind kind = Kind(id >> 24);
    const std::uint32_t index = std::uint32_t(id & 0xFFFFFF);
    // Returns on a negative id and on kinds other than frames and meshes, so the loop below reruns
    // only after a real change.
    if (id < 0) return;
    if (kind == kFrame && index < frameChecked_.size()) frameChecked_[index] = checked;
    else if (kind == kMesh && index < meshChecked_.size()) meshChecked_[index] = checked;
    else return;
    // A mesh is drawn when it and every frame above it are checked.
    for (std::uint32_t m = 0; m < tree_.meshes.size() && m < meshChecked_.size(); ++m) {
        bool shown = meshChecked_[m];
        // Walks up from the mesh's frame through parents and stops at the first unchecked one. The
        // step count caps the walk at one more step than there are frames. For example, if mesh 2
        // sits in frame 3 and frame 3's parent, frame 1, is unchecked, mesh 2 is hidden even
        // though it is checked.
        for (std::int32_t f = tree_.meshes[m].frame, steps = 0;
             shown && f >= 0 && std::size_t(f) < tree_.frames.size() && steps <= int(tree_.frames.size());
             f = tree_.frames[std::size_t(f)].parent, ++steps)
            shown = frameChecked_[std::size_t(f)];
        shown_.SetShown(m, shown);
    }
}

// Shows the local and world matrices of the selected frame, or of a selected mesh's frame. Other
// selections show nothing, and a top-level mesh shows identity.
void TInspectorPanel::ShowDetails() {
    if (!details_) return;
    const Kind kind = Kind(selected_ >> 24);
    const std::uint32_t index = std::uint32_t(selected_ & 0xFFFFFF);
    std::int32_t frame = -1;
    std::string title;
    if (selected_ >= 0 && kind == kFrame && index < tree_.frames.size()) {
        frame = std::int32_t(index);
        title = "Frame " + FrameName(tree_.frames[index].name, index);
    } else if (selected_ >= 0 && kind == kMesh && index < tree_.meshes.size()) {
        frame = tree_.meshes[index].frame;
        title = MeshName(tree_.meshes[index].name, index) + ", in its frame";
    } else {
        details_->SetText("");
        return;
    }
    if (frame < 0 || std::size_t(frame) >= tree_.frames.size()) {
        details_->SetText(title + ": at the top level (identity)");
        return;
    }
    // The pose shown: the player's frames at the time shown, else the file's.
    d3dx::XMatrix local = tree_.frames[std::size_t(frame)].local, world = tree_.frames[std::size_t(frame)].world;
    const d3dx::XScene* scene = player_.Scene();
    // The live pose is used only when the player has a scene, a set is current, and its frame
    // count equals the tree's, so indices match. Otherwise the file's unposed matrices stay.
    if (scene && player_.CurrentSet() >= 0 && scene->frames.size() == tree_.frames.size()) {
        std::vector<d3dx::XMatrix> locals, worlds;
        d3dx::PoseFrames(*scene, player_.CurrentSet(), player_.SetTicksAt(GetTimeCounter()), locals, worlds);
        if (std::size_t(frame) < worlds.size()) {
            local = locals[std::size_t(frame)];
            world = worlds[std::size_t(frame)];
        }
    }
    details_->SetText(title + "\n" + MatrixText("Local", local) + "\n" + MatrixText("World", world));
}

// --- The timeline ------------------------------------------------------------------------

void TInspectorPanel::FillTimeline() {
    if (!sets_) return;
    std::vector<std::string> names;
    // Set names come from the player's scene once it has one, else from the tree. Unnamed sets get
    // a placeholder in either case.
    if (const d3dx::XScene* scene = player_.Scene())
        for (const d3dx::XAnimationSet& s : scene->sets) names.push_back(Named(s.name, "(unnamed set)"));
    else
        for (const insp::AnimationSet& s : tree_.sets) names.push_back(Named(s.name, "(unnamed set)"));
    sets_->SetItems(names);
    // Resetting setsFor_ makes the next Follow choose the list's index and the slider's range
    // again.
    setsFor_ = -2;
    const bool any = !names.empty();
    for (vcl::TSideControl* c : std::initializer_list<vcl::TSideControl*>{sets_, slider_, play_, speed_})
        c->SetEnabled(any);
}

void TInspectorPanel::Follow(std::int64_t now, bool force) {
    if (!Visible() || !slider_) return;
    // Returns only when not forced, the counter frequency is known, and less than TimerFrequency /
    // kFollowHz counts have passed. A counter that went backwards (now < lastFollow_) is never
    // skipped.
    if (!force && TimerFrequency > 0 && now - lastFollow_ < TimerFrequency / kFollowHz && now >= lastFollow_) return;
    lastFollow_ = now;
    const int set = player_.CurrentSet();
    if (set != setsFor_) {
        // The set shown changed (N, the list, a new file): the list and range follow.
        if (setsFor_ == -2) FillTimeline();
        setsFor_ = set;
        sets_->SetIndex(set);
        // SetLength is unsigned 32-bit, so the range is capped at the largest int: 0xFFFFFFFF
        // ticks becomes 0x7FFFFFFF.
        slider_->SetRange(0, int(std::min<std::uint32_t>(SetLength(), 0x7FFFFFFF)));
    }
    const double ticks = player_.SetTicksAt(now);
    slider_->SetValue(int(std::lround(ticks)));
    // Until the player has read the file's scene (Space, N, the slider),
    // the set and its length are the tree's first.
    const double tps = player_.Scene() ? player_.TicksPerSecond() : tree_.sets.empty() ? 0 : tree_.ticksPerSecond;
    const std::string text = tps > 0 ? Printf("%.2f s of %.2f s, %.0f of %u ticks", ticks / tps,
                                               SetLength() / tps, ticks, SetLength())
                                     : std::string("No animation");
    // The label and the slider's accessible description are set only when the text changes, not on
    // every Follow.
    if (time_->Text() != text) {
        time_->SetText(text);
        slider_->SetAccessibleDescription(text);
    }
    play_->SetCaption(player_.Playing() ? "Pause" : "Play");
    // Only an exact match with a listed speed selects an item; any other speed leaves the list
    // with none (-1).
    const double* at = std::find(std::begin(kSpeeds), std::end(kSpeeds), player_.Speed());
    speed_->SetIndex(at == std::end(kSpeeds) ? -1 : int(at - std::begin(kSpeeds)));
    // While playing, a selected frame's or mesh's matrices are refreshed at each Follow that is
    // not skipped.
    if (player_.Playing() && selected_ >= 0 && (Kind(selected_ >> 24) == kFrame || Kind(selected_ >> 24) == kMesh))
        ShowDetails();
}

std::uint32_t TInspectorPanel::SetLength() const {
    // Before the player has a scene, the length is the tree's first set's, matching the tree's
    // rate used in Follow.
    if (player_.Scene()) return player_.SetLength();
    return tree_.sets.empty() ? 0 : tree_.sets.front().ticks;
}

bool TInspectorPanel::SetSpeedIndex(int index, std::int64_t now) {
    if (index < 0 || index >= int(std::size(kSpeeds))) return false;
    player_.SetSpeed(kSpeeds[index], now);
    Follow(now, true);
    return true;
}

bool TInspectorPanel::Faster(std::int64_t now) {
    // upper_bound needs kSpeeds in ascending order and finds the first speed strictly above the
    // current one. At the top speed it finds the end, and this returns false.
    const double* next = std::upper_bound(std::begin(kSpeeds), std::end(kSpeeds), player_.Speed());
    return next != std::end(kSpeeds) && SetSpeedIndex(int(next - std::begin(kSpeeds)), now);
}

bool TInspectorPanel::Slower(std::int64_t now) {
    // lower_bound finds the first speed not below the current one, so the entry before it is the
    // largest speed strictly below. At the lowest speed nothing lies before it, and this returns
    // false.
    const double* next = std::lower_bound(std::begin(kSpeeds), std::end(kSpeeds), player_.Speed());
    return next != std::begin(kSpeeds) && SetSpeedIndex(int(std::prev(next) - std::begin(kSpeeds)), now);
}

bool TInspectorPanel::StepKey(int direction, std::int64_t now) {
    // When the player cannot step, neither the hook nor the timeline is touched.
    if (!player_.StepKey(mesh_, direction, now)) return false;
    Posed();
    Follow(now, true);
    return true;
}
