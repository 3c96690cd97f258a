/*
 * Plays the open file's animation sets by rewriting the loaded mesh's vertex buffer in place. Open
 * and Close reset the per-file state. The first TogglePlay, NextSet or Start calls ensureScene,
 * which reads the scene once and records the outcome in tried_ and ready_. Play time is base_
 * seconds plus the counter ticks since started_ divided by frequency_. pose turns that time into
 * scene ticks and has the poser rewrite the locked vertices, and Frame re-poses only while
 * playing.
 */
#include "app/animation.h"

#include <new>

TAnimationPlayer::TAnimationPlayer() = default;
TAnimationPlayer::~TAnimationPlayer() = default;

void TAnimationPlayer::Open(const std::string& fileName, std::int64_t frequency) {
    // Close runs first so that the previous file's scene, poser and set index cannot carry over to
    // the new file.
    Close();
    fileName_ = fileName;
    frequency_ = frequency;
}

void TAnimationPlayer::Close() {
    fileName_.clear();
    tried_ = ready_ = playing_ = false;
    scene_.reset();
    poser_.reset();
    set_ = -1;
    base_ = 0;
    started_ = 0;
}

bool TAnimationPlayer::ensureScene(const TMeshSource& ms) {
    // The read is attempted only once per file: a failure is remembered, and later calls return
    // false without reading again.
    if (tried_) return ready_;
    tried_ = true;
    if (!ms.Mesh || fileName_.empty()) return false;
    auto scene = std::unique_ptr<d3dx::XScene>(new (std::nothrow) d3dx::XScene);
    auto poser = std::unique_ptr<d3dx::XScenePoser>(new (std::nothrow) d3dx::XScenePoser);
    if (!scene || !poser) return false;
    if (FAILED(d3dx::LoadXScene(fileName_.c_str(), *scene))) return false;
    // The file may have changed since the mesh was read from it.
    if (scene->sets.empty() || scene->numVertices != ms.Mesh->GetNumVertices() || scene->fvf != ms.FVF ||
        scene->stride != ms.VertexSize)
        return false;
    if (!poser->Build(*scene)) return false;
    scene_ = std::move(scene);
    poser_ = std::move(poser);
    ready_ = true;
    return true;
}

double TAnimationPlayer::Seconds(std::int64_t now) const noexcept {
    if (!playing_ || frequency_ <= 0) return base_;
    return base_ + double(now - started_) / double(frequency_);
}

void TAnimationPlayer::pose(TMeshSource& ms, std::int64_t now) {
    if (!ready_ || !ms.Mesh || set_ < 0) return;
    BYTE* data = nullptr;
    if (FAILED(ms.Mesh->LockVertexBuffer(0, &data)) || !data) return;
    const double ticks = Seconds(now) * scene_->ticksPerSecond;
    poser_->Pose(*scene_, set_, ticks, reinterpret_cast<std::byte*>(data));
    ms.Mesh->UnlockVertexBuffer();
}

bool TAnimationPlayer::TogglePlay(TMeshSource& ms, std::int64_t now) {
    if (!ensureScene(ms)) return false;
    if (set_ < 0) set_ = 0;
    if (playing_) {
        // The elapsed time is frozen into base_ before playing_ is cleared, because Seconds
        // ignores the clock once paused.
        base_ = Seconds(now);
        playing_ = false;
    } else {
        started_ = now;
        playing_ = true;
    }
    pose(ms, now);
    return true;
}

bool TAnimationPlayer::NextSet(TMeshSource& ms, std::int64_t now) {
    if (!ensureScene(ms)) return false;
    // Wraps after the last set, for example with 3 sets, set 2 goes to 0; the first call, from -1,
    // picks 0.
    set_ = set_ < 0 ? 0 : (set_ + 1) % int(scene_->sets.size());
    base_ = 0;
    started_ = now;
    pose(ms, now);
    return true;
}

bool TAnimationPlayer::Start(TMeshSource& ms, std::int64_t now) {
    if (!ensureScene(ms)) return false;
    set_ = 0;
    base_ = 0;
    started_ = now;
    playing_ = true;
    pose(ms, now);
    return true;
}

void TAnimationPlayer::Frame(TMeshSource& ms, std::int64_t now) {
    if (playing_) pose(ms, now);
}
