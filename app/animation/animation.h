// Playing the animation sets of the open file, an addition to the design
// (Space plays and pauses, N goes to the next set, --animate plays the first
// set of every file opened). The mesh record stays what is drawn: the posed
// positions and normals are written into its vertices, in the loader's
// vertex order, so drawing, counts, textures and view commands are
// untouched.
//
// The file's scene (frames, skin, animation sets) is read only when
// animation is first asked for (Space, N, or --animate at opening) or the
// skinned rest pose is (ShowRest: pictures, and a file opened with an
// addition in use), so with the additions unused a file opens exactly as
// designed. A file without animation sets ignores Space and N. Paused, the
// pose stays; a newly opened file is unposed until asked. Time is counter
// ticks of the program's timer, converted with the frequency given to Open;
// keys play at the scene's ticksPerSecond (the loader's one rule, or the
// rate given to SetTicksPerSecond).
// Plain C++: no toolkit.
//
// The timeline (the inspector panel's slider and keys) sets the time within
// the current set, chooses a set, steps from key to key and plays at a speed
// factor; at the factor 1 and with none of these used the player runs as
// before.
//
// Skinned figures: D3DXLoadMeshFromX builds a skinned mesh's vertices with
// its frame's matrix, which skinning leaves out, so the still mesh and the
// skinned figure can stand differently. ShowRest writes the skinned rest
// pose (every frame at its own matrix, set -1) into the mesh; the sets'
// poses are skinned the same way, so playing starts where the figure stands.
#pragma once

#include "app/look/framing.h"
#include "d3dx8/scene.h"
#include "gfx/DX8XMESH.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TAnimationPlayer {
public:
    TAnimationPlayer();
    ~TAnimationPlayer();
    TAnimationPlayer(const TAnimationPlayer&) = delete;
    TAnimationPlayer& operator=(const TAnimationPlayer&) = delete;

    // A file is now shown (the mesh record loaded from it): forgets the last
    // file's scene and state; reads nothing yet. `frequency` is the timer's
    // ticks per second.
    void Open(const std::string& fileName, std::int64_t frequency);
    // No file is shown: forgets everything.
    void Close();
    // --ticks-per-second: the rate the keys of every file read from now on
    // play at (kept across Open and Close); 0, as at first: the scene
    // loader's rule (the file's AnimTicksPerSecond, or keys counted in
    // frames, or D3DX's default; see d3dx8/scene.h).
    void SetTicksPerSecond(double ticksPerSecond) noexcept { ticksPerSecond_ = ticksPerSecond; }

    // Space: plays or pauses the current set. False (nothing changes) when
    // the file has no animation or its scene does not match `ms`.
    bool TogglePlay(TMeshSource& ms, std::int64_t now);
    // N: the next set (after the last, the first) from its start, playing or
    // paused as before; paused, the mesh shows the new set's first pose.
    bool NextSet(TMeshSource& ms, std::int64_t now);
    // --animate: plays the first set from its start.
    bool Start(TMeshSource& ms, std::int64_t now);
    // Each frame: while playing, poses `ms` at time `now`.
    void Frame(TMeshSource& ms, std::int64_t now);
    // A file whose scene has skin weights: its mesh posed at the rest pose
    // (when no set is shown yet). True when `ms` was posed; false (nothing
    // changes) for a file without skin, a scene that does not match `ms`, or
    // once a set is shown.
    bool ShowRest(TMeshSource& ms);
    // The sphere that holds the figure wherever the animation takes it: the
    // rest pose and the current set's poses (the first set's before one is
    // shown) at its keys, at most kMaxSphereSamples of them and at most
    // kMaxSphereWork vertices posed in all (evenly spaced among the keys,
    // the first and last kept). False without an animated scene matching
    // `ms` (read here when not yet read), or when nothing is finite.
    bool AnimationSphere(const TMeshSource& ms, TBoundingSphere& out);
    static constexpr std::uint32_t kMaxSphereSamples = 128;
    static constexpr std::uint64_t kMaxSphereWork = 2'000'000;

    // --- The timeline -----------------------------------------------------------
    // Each false, changing nothing, when the file has no animation or its
    // scene does not match `ms`.
    // Shows set `index` from its start, playing or paused as before.
    bool SelectSet(TMeshSource& ms, int index, std::int64_t now);
    // Poses the current set (the first when none is shown yet) at `ticks`
    // into it; playing goes on from there.
    bool SetTicks(TMeshSource& ms, double ticks, std::int64_t now);
    // Pauses at the next key of the current set after the time shown
    // (direction > 0; after the last, the first) or the one before it
    // (direction < 0; before the first, the last). Keys are the times of
    // its animations' keys, its start and its length.
    bool StepKey(TMeshSource& ms, int direction, std::int64_t now);
    // The speed factor: set time runs at `factor` times the clock's,
    // clamped to [kMinSpeed, kMaxSpeed]; the pose shown at `now` stays. The
    // speed is kept from file to file.
    void SetSpeed(double factor, std::int64_t now) noexcept;
    double Speed() const noexcept { return speed_; }
    static constexpr double kMinSpeed = 0.25, kMaxSpeed = 4.0;
    // The time shown within the current set at `now`, in its ticks: a set
    // with a looping animation wraps at its length, one without holds there.
    // 0 before any set is shown.
    double SetTicksAt(std::int64_t now) const noexcept;
    // The current set's length in ticks (the first set's before one is
    // shown; 0 without sets or before the scene is read).
    std::uint32_t SetLength() const noexcept;
    // Ticks per second of the file's animation (its AnimTicksPerSecond).
    double TicksPerSecond() const noexcept { return ready_ ? scene_->ticksPerSecond : 0; }
    // Reads the scene if not yet read (as Space does): true when the file
    // has animation sets matching `ms`.
    bool HasAnimation(const TMeshSource& ms) { return ensureScene(ms) && HasSets(); }

    bool Playing() const noexcept { return playing_; }
    // The set shown, -1 before any.
    int CurrentSet() const noexcept { return set_; }
    // Seconds into the current set at `now`.
    double Seconds(std::int64_t now) const noexcept;
    // The scene once read (null before, or when the file has no animation).
    const d3dx::XScene* Scene() const noexcept { return ready_ ? scene_.get() : nullptr; }

private:
    bool ensureScene(const TMeshSource& ms);
    // The key times of set `index`, each once, ascending, with 0 and its length.
    std::vector<std::uint32_t> keyTimes(int index) const;
    void pose(TMeshSource& ms, std::int64_t now);

    std::string fileName_;
    std::int64_t frequency_ = 0;
    double ticksPerSecond_ = 0;  // the caller's rate, 0: the loader's rule
    bool tried_ = false;  // the scene was read (or failed to be) for this file
    bool ready_ = false;  // it has sets or skin and matches the mesh
    bool skinned_ = false;  // one of its meshes has skin weights
    bool HasSets() const noexcept { return ready_ && !scene_->sets.empty(); }
    std::unique_ptr<d3dx::XScene> scene_;
    std::unique_ptr<d3dx::XScenePoser> poser_;
    bool playing_ = false;
    int set_ = -1;
    double base_ = 0;          // seconds into the set when last started or paused
    double speed_ = 1;         // set seconds per clock second
    std::int64_t started_ = 0; // the counter when last started
};
