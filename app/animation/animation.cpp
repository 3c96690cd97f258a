/*
 * Extends the animation player with a skinned rest pose, a timeline and a bounding sphere covering
 * the animation, all over the same lazily read scene. MayAnimate scans the file's raw bytes so
 * that ensureScene can skip parsing a still model. ensureScene then accepts a scene with sets or
 * skin whose vertex count, FVF and stride match the mesh. Time is base_ plus speed_ times the
 * clock seconds since started_, and the timeline methods rewrite base_ and started_ together.
 * Posing writes into the locked vertex buffer, or into a scratch copy when measuring the sphere.
 */
#include "app/animation/animation.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>
#include <new>
#include <vector>

namespace {

// Whether the file can hold skin or animation: a compressed file may; a
// plain one (text or binary, where template names are written out as well)
// only when it names SkinWeights or AnimationSet. Saves reading the scene
// of a big still model a second time. True when unsure.
bool MayAnimate(const std::string& fileName) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    static constexpr std::string_view kNames[] = {"SkinWeights", "AnimationSet"};
    constexpr std::size_t kKeep = 16;  // longer than either name
    std::vector<char> buffer;
    try {
        // Each read takes up to one mebibyte, after room kept for the tail carried over from the
        // previous chunk.
        buffer.resize(kKeep + (1u << 20));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return true;
    }
    bool found = false, first = true;
    std::size_t kept = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data() + kept, buffer.size() - kept);
        // A read interrupted by a signal is retried; any other read error ends the scan with true.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            found = true;
            break;
        }
        const std::string_view text(buffer.data(), kept + std::size_t(n));
        // Only the first chunk holds the header, where the four bytes at offset 8 name the format;
        // compressed data cannot be searched for the names, so it counts as a match.
        if (first && text.size() >= 12) {
            const std::string_view format = text.substr(8, 4);
            if (format == "tzip" || format == "bzip") {
                found = true;
                break;
            }
        }
        first = false;
        for (std::string_view name : kNames) found = found || text.find(name) != std::string_view::npos;
        // n == 0 is end of file; a match ends the scan early without reading the rest.
        if (found || n == 0) break;
        // The last kKeep bytes move to the front and the next read appends after them, so a name
        // split across two reads, such as "Skin" ending one chunk and "Weights" starting the next,
        // is still found.
        kept = std::min(kKeep, text.size());
        std::memmove(buffer.data(), text.data() + text.size() - kept, kept);
    }
    ::close(fd);
    return found;
}

}  // namespace

TAnimationPlayer::TAnimationPlayer() = default;
TAnimationPlayer::~TAnimationPlayer() = default;

void TAnimationPlayer::Open(const std::string& fileName, std::int64_t frequency) {
    Close();
    fileName_ = fileName;
    frequency_ = frequency;
}

void TAnimationPlayer::Close() {
    fileName_.clear();
    tried_ = ready_ = skinned_ = playing_ = false;
    scene_.reset();
    poser_.reset();
    set_ = -1;
    base_ = 0;
    started_ = 0;
}

bool TAnimationPlayer::ensureScene(const TMeshSource& ms) {
    if (tried_) return ready_;
    tried_ = true;
    // MayAnimate runs only on the first try for a file, so a still model costs one byte scan
    // rather than a second full parse.
    if (!ms.Mesh || fileName_.empty() || !MayAnimate(fileName_)) return false;
    auto scene = std::unique_ptr<d3dx::XScene>(new (std::nothrow) d3dx::XScene);
    auto poser = std::unique_ptr<d3dx::XScenePoser>(new (std::nothrow) d3dx::XScenePoser);
    if (!scene || !poser) return false;
    // The mesh was loaded from this file by D3DXLoadMeshFromX, which wrote
    // the reader's lines on its quirks already.
    d3dx::XSceneOptions options;
    // 0 leaves the loader's own rule; a rate set by SetTicksPerSecond applies to each file read
    // after it.
    options.ticksPerSecond = ticksPerSecond_;
    options.repeatQuirkWarnings = false;
    if (FAILED(d3dx::LoadXScene(fileName_.c_str(), *scene, options))) return false;
    // The file may have changed since the mesh was read from it.
    bool skinned = false;
    for (const d3dx::XMesh& m : scene->meshes) skinned = skinned || !m.skin.empty();
    // A skinned file without sets is still accepted so that ShowRest can pose it; the play and
    // timeline methods rule it out separately through HasSets.
    if ((scene->sets.empty() && !skinned) || scene->numVertices != ms.Mesh->GetNumVertices() ||
        scene->fvf != ms.FVF || scene->stride != ms.VertexSize)
        return false;
    if (!poser->Build(*scene)) return false;
    // Members change only after every check has passed, so a failed read leaves no scene or poser
    // behind.
    skinned_ = skinned;
    scene_ = std::move(scene);
    poser_ = std::move(poser);
    ready_ = true;
    return true;
}

double TAnimationPlayer::Seconds(std::int64_t now) const noexcept {
    if (!playing_ || frequency_ <= 0) return base_;
    // For example, base_ 1.5 s, speed_ 2, frequency_ 1000 and 500 counter ticks since started_
    // give 1.5 + 2 * 0.5 = 2.5 seconds.
    return base_ + speed_ * double(now - started_) / double(frequency_);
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
    // ensureScene also succeeds for skin without sets, so HasSets is needed as well.
    if (!ensureScene(ms) || !HasSets()) return false;
    if (set_ < 0) set_ = 0;
    if (playing_) {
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
    if (!ensureScene(ms) || !HasSets()) return false;
    set_ = set_ < 0 ? 0 : (set_ + 1) % int(scene_->sets.size());
    base_ = 0;
    started_ = now;
    pose(ms, now);
    return true;
}

bool TAnimationPlayer::Start(TMeshSource& ms, std::int64_t now) {
    if (!ensureScene(ms) || !HasSets()) return false;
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

bool TAnimationPlayer::ShowRest(TMeshSource& ms) {
    if (!ensureScene(ms) || !skinned_ || set_ >= 0 || !ms.Mesh) return false;
    BYTE* data = nullptr;
    if (FAILED(ms.Mesh->LockVertexBuffer(0, &data)) || !data) return false;
    // Set -1 at time 0 asks the poser for the rest pose.
    poser_->Pose(*scene_, -1, 0.0, reinterpret_cast<std::byte*>(data));
    ms.Mesh->UnlockVertexBuffer();
    return true;
}

bool TAnimationPlayer::AnimationSphere(const TMeshSource& ms, TBoundingSphere& out) {
    if (!ensureScene(ms) || !HasSets()) return false;
    // Before any set is shown, the first set is measured, as in SetLength.
    const d3dx::XAnimationSet& set = scene_->sets[std::size_t(set_ < 0 ? 0 : set_)];
    const std::uint32_t count = scene_->numVertices, stride = scene_->stride;
    if (count == 0 || stride < 3 * sizeof(float)) return false;
    try {
        const std::vector<std::uint32_t> keys = keyTimes(set_ < 0 ? 0 : set_);
        // The rest pose is one sample; the budget shares the rest among the keys.
        const std::uint64_t byWork = std::max<std::uint64_t>(2, kMaxSphereWork / count);
        const std::size_t samples =
            std::size_t(std::min<std::uint64_t>({keys.size(), kMaxSphereSamples - 1, byWork - 1}));
        std::vector<std::byte> scratch(std::size_t(count) * stride);
        bool any = false;
        auto add = [&](int which, double ticks) {
            poser_->Pose(*scene_, which, ticks, scratch.data());
            TBoundingSphere s;
            if (!PositionsBoundingSphere(scratch.data(), count, stride, s)) return;
            // Each pose whose sphere could be formed is merged into out; if none could, any stays
            // false.
            if (any) EncloseSphere(out, s);
            else out = s;
            any = true;
        };
        add(-1, 0.0);
        for (std::size_t i = 0; i < samples; ++i) {
            // Spreads the samples evenly over the key indices with both ends kept: 5 keys and 3
            // samples pick indices 0, 2 and 4, and a single sample takes only key 0.
            const std::size_t k = samples == 1 ? 0 : i * (keys.size() - 1) / (samples - 1);
            // A looping set is back at its start at its length: its last
            // key is taken just before.
            const double ticks = keys[k] == set.lengthTicks && keys[k] > 0 ? keys[k] - 1e-3 : double(keys[k]);
            add(set_ < 0 ? 0 : set_, ticks);
        }
        return any;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// --- The timeline ------------------------------------------------------------------

std::vector<std::uint32_t> TAnimationPlayer::keyTimes(int index) const {
    const d3dx::XAnimationSet& set = scene_->sets[std::size_t(index)];
    // 0 and the length are always present, so the list is never empty and StepKey can safely use
    // front and back.
    std::vector<std::uint32_t> keys{0, set.lengthTicks};
    for (const d3dx::XAnimation& a : set.animations) {
        for (const auto& k : a.scale) keys.push_back(k.time);
        for (const auto& k : a.translation) keys.push_back(k.time);
        for (const auto& k : a.rotation) keys.push_back(k.time);
    }
    std::sort(keys.begin(), keys.end());
    // Keys at the same time from several animations collapse to one entry.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

bool TAnimationPlayer::SelectSet(TMeshSource& ms, int index, std::int64_t now) {
    // An out-of-range index is refused without touching the set or time.
    if (!ensureScene(ms) || !HasSets() || index < 0 || std::size_t(index) >= scene_->sets.size()) return false;
    set_ = index;
    base_ = 0;
    started_ = now;
    pose(ms, now);
    return true;
}

bool TAnimationPlayer::SetTicks(TMeshSource& ms, double ticks, std::int64_t now) {
    if (!ensureScene(ms) || !HasSets() || !std::isfinite(ticks)) return false;
    if (set_ < 0) set_ = 0;
    // Negative ticks clamp to 0 and are converted to seconds with the scene's rate; restarting the
    // clock at now lets a playing set continue from there.
    base_ = std::max(ticks, 0.0) / scene_->ticksPerSecond;
    started_ = now;
    pose(ms, now);
    return true;
}

bool TAnimationPlayer::StepKey(TMeshSource& ms, int direction, std::int64_t now) {
    if (!ensureScene(ms) || !HasSets() || direction == 0) return false;
    if (set_ < 0) set_ = 0;
    std::vector<std::uint32_t> keys = keyTimes(set_);
    // A looping set is back at its start at its length: one key for both.
    const d3dx::XAnimationSet& set = scene_->sets[std::size_t(set_)];
    bool loops = false;
    for (const d3dx::XAnimation& a : set.animations) loops = loops || a.closed;
    // A looping set drops its length key, which shows the same pose as 0. Stepping forward from
    // the last remaining key then wraps straight to 0; for example, keys 0, 10, 20, 30 with length
    // 30 become 0, 10, 20.
    if (loops && keys.size() > 1) keys.pop_back();
    // Within a thousandth of a tick a time counts as at the key.
    constexpr double kAtKey = 1e-3;
    // Stepping starts from the wrapped or held set time, that is, from the pose on screen rather
    // than from raw seconds.
    const double at = SetTicksAt(now);
    double to = direction > 0 ? keys.front() : keys.back();
    if (direction > 0) {
        // Searching above at + kAtKey skips the key being shown: from 10 with keys 0, 10, 20,
        // stepping forward goes to 20, and past the end it wraps to the front.
        const auto next = std::upper_bound(keys.begin(), keys.end(), at + kAtKey,
                                           [](double t, std::uint32_t k) { return t < double(k); });
        if (next != keys.end()) to = *next;
    } else {
        // Searching at at - kAtKey and taking one entry back gives the key strictly before: from
        // 10 it goes to 0, and from 0 it wraps to the last key.
        const auto next = std::lower_bound(keys.begin(), keys.end(), at - kAtKey,
                                           [](std::uint32_t k, double t) { return double(k) < t; });
        if (next != keys.begin()) to = *std::prev(next);
    }
    // Stepping always pauses; base_ then holds the key's time in seconds.
    playing_ = false;
    base_ = to / scene_->ticksPerSecond;
    started_ = now;
    pose(ms, now);
    return true;
}

void TAnimationPlayer::SetSpeed(double factor, std::int64_t now) noexcept {
    // A NaN or infinite factor is ignored; finite factors outside the range are clamped, so 10
    // becomes 4.
    if (!std::isfinite(factor)) return;
    // Folding the elapsed time into base_ and restarting the clock at now is what keeps the
    // current pose while only later time runs at the new speed.
    base_ = Seconds(now);
    started_ = now;
    speed_ = std::clamp(factor, kMinSpeed, kMaxSpeed);
}

std::uint32_t TAnimationPlayer::SetLength() const noexcept {
    if (!HasSets()) return 0;
    return scene_->sets[std::size_t(set_ < 0 ? 0 : set_)].lengthTicks;
}

double TAnimationPlayer::SetTicksAt(std::int64_t now) const noexcept {
    if (!HasSets() || set_ < 0) return 0;
    const d3dx::XAnimationSet& set = scene_->sets[std::size_t(set_)];
    bool loops = false;
    // A set counts as looping when any of its animations is closed, and that flag decides how
    // SetTime treats times beyond the length.
    for (const d3dx::XAnimation& a : set.animations) loops = loops || a.closed;
    const double ticks = d3dx::SetTime(set, loops, Seconds(now) * scene_->ticksPerSecond);
    return std::min(ticks, double(set.lengthTicks));
}
