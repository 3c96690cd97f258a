// Clear, Present and the back buffer between frames, read back from the
// window's framebuffer.
#include "device_fixture.h"

namespace tolvane::test {
namespace {

using FrameTest = DeviceTest;

TEST_F(FrameTest, ClearToDarkBlueFillsTheWholeWindow) {
    ClearAndPresent(0xFF000080);
    const Image shot = window->ReadPixels();
    ASSERT_EQ(shot.width, 800);
    ASSERT_EQ(shot.height, 600);
    const int wrong = shot.count([](std::uint32_t p) { return p != 0xFF000080u; });
    EXPECT_EQ(wrong, 0) << "first pixel " << Hex(shot.at(0, 0)) << ", expected 0xFF000080 everywhere";
    EXPECT_EQ(window->swapCount(), 1);
}

TEST_F(FrameTest, ThePresentedPictureIsOpaque) {
    // The back buffer has the desktop's format, without alpha: a clear with
    // alpha 0 still shows an opaque picture.
    ClearAndPresent(0x00FF0000);
    EXPECT_EQ(window->ReadPixels().at(10, 10), 0xFFFF0000u);
}

TEST_F(FrameTest, DepthOnlyClearKeepsThePreviousColour) {
    ClearAndPresent(0xFF00FF00);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0xFF000080, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    const Image shot = window->ReadPixels();
    EXPECT_EQ(shot.count([](std::uint32_t p) { return p != 0xFF00FF00u; }), 0)
        << "the back buffer lost its colour: " << Hex(shot.at(400, 300));
}

TEST_F(FrameTest, ClearRectanglesUseTopDownRows) {
    ClearAndPresent(0xFF000000);
    const D3DRECT top = {0, 0, 800, 100};  // the top 100 rows
    ASSERT_EQ(device->Clear(1, &top, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    const Image shot = window->ReadPixels();
    EXPECT_EQ(shot.at(400, 50), 0xFFFF0000u);
    EXPECT_EQ(shot.at(400, 99), 0xFFFF0000u);
    EXPECT_EQ(shot.at(400, 100), 0xFF000000u);
    EXPECT_EQ(shot.at(400, 550), 0xFF000000u);
}

TEST_F(FrameTest, ClearRejectsWhatTheBuffersCannotTake) {
    // D16 has no stencil; rectangles need a pointer; unknown flags.
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->Clear(2, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->Clear(0, nullptr, 0x100, 0, 1.0f, 0), D3DERR_INVALIDCALL);
}

TEST_F(FrameTest, SceneCallsMustPair) {
    EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->EndScene(), D3D_OK);
}

// Present stretches the 800 x 600 back buffer onto whatever size the window
// has now: left half red, right half blue must stay left and right, top and
// bottom too.
struct StretchCase {
    int width, height;
};

void PrintTo(const StretchCase& c, std::ostream* os) { *os << c.width << " x " << c.height; }

class PresentStretch : public DeviceTest, public ::testing::WithParamInterface<StretchCase> {};

TEST_P(PresentStretch, FillsTheCurrentClientArea) {
    const StretchCase c = GetParam();
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1.0f, 0), D3D_OK);
    const D3DRECT left = {0, 0, 400, 600};
    ASSERT_EQ(device->Clear(1, &left, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
    const D3DRECT bottomLeft = {0, 500, 100, 600};
    ASSERT_EQ(device->Clear(1, &bottomLeft, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    window->Resize(c.width, c.height);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

    const Image shot = window->ReadPixels();
    ASSERT_EQ(shot.width, c.width);
    ASSERT_EQ(shot.height, c.height);
    const int midY = c.height / 3;
    EXPECT_EQ(shot.at(2, midY), 0xFFFF0000u);
    EXPECT_EQ(shot.at(c.width / 2 - 4, midY), 0xFFFF0000u);
    EXPECT_EQ(shot.at(c.width / 2 + 4, midY), 0xFF0000FFu);
    EXPECT_EQ(shot.at(c.width - 2, c.height - 2), 0xFF0000FFu);
    // The green corner scales with the picture: 1/8 wide, 1/6 high.
    EXPECT_EQ(shot.at(c.width / 16, c.height - 1 - c.height / 12), 0xFF00FF00u);
    EXPECT_EQ(shot.at(c.width / 16, c.height - 1 - c.height / 3), 0xFFFF0000u);
    // Linear filtering: magnified, the red/blue seam gets mixed pixels.
    // (Shrunk, the samples beside the seam may all fall on one side.)
    if (c.width > 800) {
        bool mixed = false;
        for (int x = c.width / 2 - 3; x <= c.width / 2 + 3; ++x) {
            const std::uint32_t p = shot.at(x, midY);
            mixed = mixed || (Red(p) > 0 && Blue(p) > 0);
        }
        EXPECT_TRUE(mixed) << "no blended pixel at the seam: stretching is not linear";
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PresentStretch,
                         ::testing::Values(StretchCase{800, 600}, StretchCase{512, 384}, StretchCase{1000, 750},
                                           StretchCase{300, 500}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST_F(FrameTest, PresentAfterTheWindowIsGoneDoesNothingAndSucceeds) {
    ClearAndPresent(0xFF000080);
    window->Destroy();
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(window->swapCount(), 1);
    EXPECT_TRUE(window->surfaceAlive()) << "the device holds its surface";
    device.reset();
    EXPECT_FALSE(window->surfaceAlive()) << "the device's last release frees the surface";
}

}  // namespace
}  // namespace tolvane::test
