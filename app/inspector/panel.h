// The inspector panel (key I, an addition): the file's tree as --info builds
// it (frames with their meshes, meshes, materials with colour swatches and
// their texture's file or "missing", animation sets), the selected frame's
// or mesh's local and world matrix, check boxes that hide and show frames
// and meshes, and the timeline of the set shown (set list, time slider,
// play and pause, key steps, speed). It fills the toolkit's side panel and
// acts on the window's animation player and shown-mesh set; the keys of the
// timeline act on the same player whether the panel is shown or not.
//
// The tree is read when the panel is first shown for a file (and again for
// each file opened while it is shown), so with the panel unused a file opens
// exactly as designed.
#pragma once

#include "app/animation/animation.h"
#include "app/inspector/inspect_tree.h"
#include "app/inspector/shown.h"
#include "gfx/DX8XMESH.h"
#include "toolkit/toolkit.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TInspectorPanel {
public:
    struct THooks {
        // The figure's vertices were written by a pose from the panel.
        std::function<void()> posed;
        // A frame or mesh was chosen in the tree (-1 for none): the view
        // highlights it. `frame` is the frame chosen or the mesh's frame.
        std::function<void(int frame, int mesh)> highlight;
    };

    // `mesh` is the record on display (CurMesh), which keeps its address.
    TInspectorPanel(vcl::TSidePanel* side, TAnimationPlayer& player, TMeshSource& mesh, TShownMeshes& shown,
                    THooks hooks);
    // Drops the callbacks it gave the side panel, which may outlive it.
    ~TInspectorPanel();
    TInspectorPanel(const TInspectorPanel&) = delete;
    TInspectorPanel& operator=(const TInspectorPanel&) = delete;

    // I: shows (reading the open file's tree if not yet read) or hides.
    void Toggle();
    bool Visible() const { return side_ && side_->Visible(); }
    // A file is now on display (opened or read again): its tree is read
    // when shown, at once when the panel is up; every mesh is drawn again.
    void FileOpened(const std::string& fileName);

    // Each frame: the timeline follows the player (at most kFollowHz times a
    // second, or at once when forced, after a key).
    void Follow(std::int64_t now, bool force = false);
    static constexpr int kFollowHz = 30;

    // The timeline's keys (and its controls).
    bool Faster(std::int64_t now);
    bool Slower(std::int64_t now);
    bool StepKey(int direction, std::int64_t now);

    // The tree read (empty before).
    const tolvane::inspector::Tree& Tree() const { return tree_; }
    // The speeds offered, slowest first.
    static constexpr double kSpeeds[] = {0.25, 0.5, 1.0, 2.0, 4.0};

private:
    enum Kind : int { kInfo = 0, kFrame = 1, kMesh = 2, kMaterial = 3, kSet = 4 };
    static int RowId(Kind kind, std::uint32_t index) { return int(kind) << 24 | int(index & 0xFFFFFFu); }

    void BuildControls();
    void ReadTree();
    std::vector<vcl::TTreeRow> Rows() const;
    vcl::TTreeRow FrameRow(std::uint32_t frame) const;
    void Select(int id);
    void Check(int id, bool checked);
    void ShowDetails();
    void FillTimeline();
    bool SetSpeedIndex(int index, std::int64_t now);
    // The length of the set the timeline shows, in ticks.
    std::uint32_t SetLength() const;
    void Posed();

    vcl::TSidePanel* side_;
    TAnimationPlayer& player_;
    TMeshSource& mesh_;
    TShownMeshes& shown_;
    THooks hooks_;
    std::string fileName_;
    bool read_ = false;  // the tree of fileName_ was read (or failed to be)
    tolvane::inspector::Tree tree_;
    std::vector<bool> frameChecked_, meshChecked_;
    int selected_ = -1;  // row id
    int setsFor_ = -2;   // the set the timeline was filled for
    std::int64_t lastFollow_ = 0;

    vcl::TSideLabel* details_ = nullptr;
    vcl::TSideComboBox* sets_ = nullptr;
    vcl::TSideSlider* slider_ = nullptr;
    vcl::TSideLabel* time_ = nullptr;
    vcl::TSideButton* play_ = nullptr;
    vcl::TSideComboBox* speed_ = nullptr;
    std::vector<vcl::TSideButton*> steps_;
};
