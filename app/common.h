// The program-wide state shared by the main window's handlers, the frame
// loop and the camera. One instance, one thread.
#pragma once

#include "d3dx8/d3dx8.h"
#include "gfx/DX8XMESH.h"

#include <cstdint>

extern bool Ready;         // start-up finished; the frame loop may run
extern bool AppActive;     // the application is in the foreground
extern bool CameraEnabled; // camera mode (mirrors the "&Camera Enabled" check)
extern std::int32_t Speed; // movement speed factor, never below 1

extern std::int32_t FrameTime;   // last frame's duration, 1/10000 s
extern std::int64_t FrameStart;  // counter at the start of the current frame
extern std::int64_t FrameDelta;  // counter ticks of the last frame
extern std::int64_t FpsAccum;    // ticks counted since the last rate report
extern std::uint32_t FpsFrames;  // frames counted since the last rate report
extern float Fps;                // the last frame rate computed

extern TMeshSource CurMesh;      // the mesh on display (loaded when Mesh is set)

extern float Yaw;                // heading: +X at 0, +Z at pi/2
extern float Pitch;              // elevation, positive upwards
extern D3DXVECTOR3 CamTarget;
extern D3DXVECTOR3 CamEye;

// Program exit: releases CurMesh's mesh reference (not its arrays).
void common_Finalization();
