// Reference counting: the ComRef<T> pointer on its own, then sequences of
// create / bind / release / unbind on the real device with the counts the
// program can see and the surface as the destructor spy at the end of the
// chain (resource -> device -> surface).
#include <cstring>

#include "win/comref.h"
#include "device_fixture.h"

namespace tolvane::test {
namespace {

// --- ComRef<T> -----------------------------------------------------------------------

// Counts like a platform object; "destroyed" when its count reaches zero
// (the storage belongs to the test, so every count stays readable).
struct Spy {
    // Starts at 1, as a freshly created object's count does. AddRef and Release return the new
    // count, as the platform's calls do.
    ULONG refs = 1;
    int destroyed = 0;
    ULONG AddRef() { return ++refs; }
    ULONG Release() {
        // destroyed counts each drop to zero, so the test can assert that the last reference went
        // exactly once.
        if (--refs == 0) ++destroyed;
        return refs;
    }
};

// Traces the count through each step: Adopt 1, Retain 2, copy 3, move still 3, reset 2, and detach
// leaves 2 split between a and raw. raw->Release() then brings it to 1, and a's destructor at the
// scope's end takes it to 0.
TEST(RefPointer, AdoptTakesOverRetainAddsAndEveryPathReleasesOnce) {
    Spy spy;
    {
        auto a = ComRef<Spy>::Adopt(&spy);
        EXPECT_EQ(spy.refs, 1u) << "adopt takes the creator's reference";
        auto b = ComRef<Spy>::Retain(&spy);
        EXPECT_EQ(spy.refs, 2u) << "retain adds one";
        ComRef<Spy> c = b;  // copy adds
        EXPECT_EQ(spy.refs, 3u);
        ComRef<Spy> d = std::move(c);  // move does not
        EXPECT_EQ(spy.refs, 3u);
        EXPECT_FALSE(c);
        b.reset();
        EXPECT_EQ(spy.refs, 2u);
        const ComRef<Spy>& same = d;
        // Assigning d to itself through an alias must neither release before adding nor add
        // without releasing; either would move the count away from 2.
        d = same;  // self-assignment keeps the count
        EXPECT_EQ(spy.refs, 2u);
        Spy* raw = d.detach();
        EXPECT_EQ(spy.refs, 2u) << "detach gives the reference away without releasing";
        // Dropping the detached reference by hand leaves only a's, so nothing is destroyed until
        // the scope closes.
        raw->Release();
        EXPECT_EQ(spy.destroyed, 0);
    }
    EXPECT_EQ(spy.refs, 0u);
    EXPECT_EQ(spy.destroyed, 1) << "the last reference went exactly once";

    // put() releases what was held before it is filled.
    Spy first, second;
    auto held = ComRef<Spy>::Adopt(&first);
    // put() serves out-parameters: it releases first's only reference, so destroyed becomes 1, and
    // returns the emptied slot.
    Spy** slot = held.put();
    EXPECT_EQ(first.destroyed, 1);
    EXPECT_EQ(*slot, nullptr);
    *slot = &second;
    // Writing &second through the slot adopted it without an AddRef, so assigning an empty ComRef
    // releases second's single count to zero.
    held = ComRef<Spy>();
    EXPECT_EQ(second.destroyed, 1);
    EXPECT_EQ(second.refs, 0u);
}

// --- The device's objects -----------------------------------------------------------

enum class Op {
    CreateTexture,
    BindTexture,
    UnbindTexture,
    ReleaseTexture,
    GetTextureBack,  // GetTexture(0) gives the bound texture; release that reference
    CreateBuffers,   // a vertex and an index buffer
    BindBuffers,
    UnbindBuffers,
    ReleaseBuffers,
    ReleaseDevice,
    DestroyWindow,
};

// One step of a sequence: the operation to run, then the counts checked after it.
struct Step {
    Op op;
    int deviceRefs;    // references on the device after the step (-1: not checked / no device)
    int surfaceAlive;  // 1 alive, 0 freed, -1 not checked
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

// Names each parameterised case after its sequence in gtest output.
void PrintTo(const Sequence& s, std::ostream* os) { *os << s.name; }

class RefCounting : public DeviceTest, public ::testing::WithParamInterface<Sequence> {};

// Runs the sequence's steps in order on the fixture's device. After each step it checks the device
// count and whether the window's surface is still alive. A -1 skips a check, which is used once
// the device may be gone and its count can no longer be read.
TEST_P(RefCounting, CountsAndLifetimesFollowDirect3D) {
    IDirect3DTexture8* texture = nullptr;
    IDirect3DVertexBuffer8* vb = nullptr;
    IDirect3DIndexBuffer8* ib = nullptr;
    // The raw pointer stays usable after ReleaseDevice clears the fixture's, so later steps can
    // still read the count while a texture or buffer keeps the device alive.
    IDirect3DDevice8* dev = device.get();  // our reference is in `device` until ReleaseDevice
    int n = 0;
    for (const Step& s : GetParam().steps) {
        // Failures report which step of the sequence they came from.
        SCOPED_TRACE(testing::Message() << "step " << ++n);
        switch (s.op) {
            case Op::CreateTexture:
                ASSERT_EQ(dev->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
                break;
            case Op::BindTexture: ASSERT_EQ(dev->SetTexture(0, texture), D3D_OK); break;
            case Op::UnbindTexture: ASSERT_EQ(dev->SetTexture(0, nullptr), D3D_OK); break;
            // Release returning 0 shows the test held the texture's only public reference, even
            // while the texture is still bound.
            case Op::ReleaseTexture: EXPECT_EQ(texture->Release(), 0u); break;
            case Op::GetTextureBack: {
                IDirect3DTexture8* back = nullptr;
                ASSERT_EQ(dev->GetTexture(0, &back), D3D_OK);
                EXPECT_EQ(back, texture);
                // Holding it again holds the device again.
                EXPECT_EQ(RefsOf(dev), ULONG(s.deviceRefs + 1));
                if (back) back->Release();
                break;
            }
            case Op::CreateBuffers:
                ASSERT_EQ(dev->CreateVertexBuffer(36, 0, kColorFvf, D3DPOOL_MANAGED, &vb), D3D_OK);
                ASSERT_EQ(dev->CreateIndexBuffer(6, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib), D3D_OK);
                break;
            case Op::BindBuffers:
                ASSERT_EQ(dev->SetStreamSource(0, vb, sizeof(ColorVertex)), D3D_OK);
                ASSERT_EQ(dev->SetIndices(ib, 0), D3D_OK);
                break;
            case Op::UnbindBuffers:
                ASSERT_EQ(dev->SetStreamSource(0, nullptr, 0), D3D_OK);
                ASSERT_EQ(dev->SetIndices(nullptr, 0), D3D_OK);
                break;
            case Op::ReleaseBuffers:
                EXPECT_EQ(vb->Release(), 0u);
                EXPECT_EQ(ib->Release(), 0u);
                break;
            case Op::ReleaseDevice:
                // Clearing the fixture's pointer before releasing keeps teardown from releasing
                // the device a second time.
                device.p = nullptr;
                dev->Release();
                break;
            case Op::DestroyWindow: window->Destroy(); break;
        }
        if (s.deviceRefs >= 0) {
            EXPECT_EQ(RefsOf(dev), ULONG(s.deviceRefs));
        }
        if (s.surfaceAlive >= 0) {
            EXPECT_EQ(window->surfaceAlive(), s.surfaceAlive == 1);
        }
    }
}

// Trace of EverythingReleasedAfterTheWindowIsGone: ours gives 1, the texture 2, and the two
// buffers 4, while binding adds nothing. ReleaseDevice leaves 3 and releasing the buffers leaves
// 1. The texture's release then frees the device, and with it the surface.
INSTANTIATE_TEST_SUITE_P(
    Sequences, RefCounting,
    ::testing::Values(
        Sequence{"TextureHoldsItsDevice",
                 {{Op::CreateTexture, 2, 1}, {Op::ReleaseTexture, 1, 1}}},
        Sequence{"BindingKeepsTheTextureNotTheDevice",
                 {{Op::CreateTexture, 2, 1},
                  {Op::BindTexture, 2, 1},
                  {Op::ReleaseTexture, 1, 1},
                  {Op::GetTextureBack, 1, 1},
                  {Op::UnbindTexture, 1, 1}}},
        Sequence{"ReleasingTheDeviceFirstWaitsForItsTexture",
                 {{Op::CreateTexture, 2, 1},
                  {Op::ReleaseDevice, 1, 1},
                  {Op::DestroyWindow, 1, 1},
                  {Op::ReleaseTexture, -1, 0}}},
        Sequence{"BoundAndReleasedTextureGoesWithTheDevice",
                 {{Op::CreateTexture, 2, 1},
                  {Op::BindTexture, 2, 1},
                  {Op::ReleaseTexture, 1, 1},
                  {Op::DestroyWindow, 1, 1},
                  {Op::ReleaseDevice, -1, 0}}},
        Sequence{"BuffersHoldTheDeviceUntilReleased",
                 {{Op::CreateBuffers, 3, 1},
                  {Op::BindBuffers, 3, 1},
                  {Op::ReleaseBuffers, 1, 1},
                  {Op::UnbindBuffers, 1, 1}}},
        Sequence{"EverythingReleasedAfterTheWindowIsGone",
                 {{Op::CreateTexture, 2, 1},
                  {Op::CreateBuffers, 4, 1},
                  {Op::BindTexture, 4, 1},
                  {Op::BindBuffers, 4, 1},
                  {Op::DestroyWindow, 4, 1},
                  {Op::ReleaseDevice, 3, 1},
                  {Op::ReleaseBuffers, 1, 1},
                  {Op::ReleaseTexture, -1, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// GetDevice and GetDirect3D each hand out an added reference, so both counts read 3 until those
// references are released.
TEST_F(DeviceTest, ObjectsGiveBackTheirDeviceAndTheRuntime) {
    Held<IDirect3DTexture8> t;
    ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.out()), D3D_OK);
    IDirect3DDevice8* owner = nullptr;
    ASSERT_EQ(t->GetDevice(&owner), D3D_OK);
    EXPECT_EQ(owner, device.get());
    EXPECT_EQ(RefsOf(device.get()), 3u) << "ours, the texture's, GetDevice's";
    owner->Release();
    IDirect3D8* runtime = nullptr;
    ASSERT_EQ(device->GetDirect3D(&runtime), D3D_OK);
    EXPECT_EQ(runtime, d3d.get());
    EXPECT_EQ(RefsOf(d3d.get()), 3u) << "ours, the device's, GetDirect3D's";
    runtime->Release();
    // The device holds the runtime object: releasing ours first is safe.
    d3d.reset();
    // Clearing and presenting after d3d.reset() shows the device still works without the test's
    // own runtime reference.
    ClearAndPresent(0xFF000080);
    EXPECT_EQ(window->ReadPixels().at(1, 1), 0xFF000080u);
}

// Locals are destroyed in reverse order: foreign, then second, then other. Each object therefore
// goes before the device or window it was made from.
TEST_F(DeviceTest, BindingAnotherDevicesTextureIsRefused) {
    std::string error;
    auto other = EglWindow::Create(64, 64, &error);
    ASSERT_TRUE(other) << error;
    D3DPRESENT_PARAMETERS params = WindowedParams(other->hwnd(), D3DFMT_UNKNOWN);
    Held<IDirect3DDevice8> second;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, other->hwnd(), D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params,
                                second.out()),
              D3D_OK);
    Held<IDirect3DTexture8> foreign;
    ASSERT_EQ(second->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, foreign.out()), D3D_OK);
    // foreign belongs to the second device, so the fixture's device must refuse to bind it.
    EXPECT_EQ(device->SetTexture(0, foreign.get()), D3DERR_INVALIDCALL);
    // Direct3D 8 has eight texture stages, 0 to 7, so stage 8 is out of range even when unbinding.
    EXPECT_EQ(device->SetTexture(8, nullptr), D3DERR_INVALIDCALL);
    // A non-null sentinel, so the check below shows GetTexture wrote nullptr for the empty stage
    // rather than leaving the value alone.
    IDirect3DTexture8* none = reinterpret_cast<IDirect3DTexture8*>(this);
    EXPECT_EQ(device->GetTexture(0, &none), D3D_OK);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
}  // namespace tolvane::test
