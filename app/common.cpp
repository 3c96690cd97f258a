/*
 * Defines the shared program state with its starting values; common_Finalization drops the
 * displayed mesh's reference at exit.
 */
#include "app/common.h"

bool Ready = false;
bool AppActive = false;
bool CameraEnabled = false;
std::int32_t Speed = 100;

std::int32_t FrameTime = 0;
std::int64_t FrameStart = 0;
std::int64_t FrameDelta = 0;
std::int64_t FpsAccum = 0;
std::uint32_t FpsFrames = 0;
float Fps = 0.0f;

TMeshSource CurMesh;

float Yaw = 0.0f;
float Pitch = 0.0f;
D3DXVECTOR3 CamTarget{0.0f, 0.0f, 0.0f};
D3DXVECTOR3 CamEye{0.0f, 0.0f, 0.0f};

void common_Finalization() { CurMesh.Mesh.reset(); }
