// Playing the animation sets of the open file, an addition to the design
// (Space plays and pauses, N goes to the next set, --animate plays the first
// set of every file opened). The mesh record stays what is drawn: the posed
// positions and normals are written into its vertices, in the loader's
// vertex order, so drawing, counts, textures and view commands are
// untouched.
//
// The file's scene (frames, skin, animation sets) is read only when
// animation is first asked for (Space, N, or --animate at opening), so with
// the addition unused a file opens exactly as designed. A file without
// animation sets ignores Space and N. Paused, the pose stays; a newly opened
// file is unposed until asked. Time is counter ticks of the program's timer,
// converted with the frequency given to Open. Plain C++: no toolkit.
#pragma once

#include "d3dx8/scene.h"
#include "gfx/DX8XMESH.h"

#include <cstdint>
#include <memory>
#include <string>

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

    bool Playing() const noexcept { return playing_; }
    // The set shown, -1 before any.
    int CurrentSet() const noexcept { return set_; }
    // Seconds into the current set at `now`.
    double Seconds(std::int64_t now) const noexcept;
    // The scene once read (null before, or when the file has no animation).
    const d3dx::XScene* Scene() const noexcept { return ready_ ? scene_.get() : nullptr; }

private:
    bool ensureScene(const TMeshSource& ms);
    void pose(TMeshSource& ms, std::int64_t now);

    std::string fileName_;
    std::int64_t frequency_ = 0;
    bool tried_ = false;  // the scene was read (or failed to be) for this file
    bool ready_ = false;  // it has sets and matches the mesh
    std::unique_ptr<d3dx::XScene> scene_;
    std::unique_ptr<d3dx::XScenePoser> poser_;
    bool playing_ = false;
    int set_ = -1;
    double base_ = 0;          // seconds into the set when last started or paused
    std::int64_t started_ = 0; // the counter when last started
};
