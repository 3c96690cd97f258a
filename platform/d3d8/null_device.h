// A device that draws nothing, for loading meshes and textures where no
// picture is wanted (benchmarks) and as the base of recording devices in
// tests. Setters and frame calls return `result` (S_OK unless told
// otherwise), getters and creators E_NOTIMPL. References are counted but
// never free it: it lives on its owner's stack.
#pragma once

#include "d3d8/d3d8.h"

namespace d3d8 {

// Stands in for a Direct3D 8 device by answering each call with a fixed code and using none of its
// arguments. Setters, drawing and frame calls return the code chosen at construction, and each
// getter or creator returns E_NOTIMPL. Subclasses can override single calls to record them while
// the rest keep this behaviour.
class NullDevice : public IDirect3DDevice8 {
public:
    // The code is fixed for the object's life; passing a failure code shows how callers react when
    // every draw and state call fails.
    explicit NullDevice(HRESULT result = S_OK) noexcept : result_(result) {}
    virtual ~NullDevice() = default;

    // Public so tests can check that AddRef and Release balance; it starts at 1 for the owner.
    ULONG refs = 1;
    ULONG AddRef() override { return ++refs; }
    // Returns the new count but never deletes, even at 0, so no caller's release can free the
    // stack object.
    ULONG Release() override { return --refs; }

    // Getters write nothing to their out pointers, so a caller must check the result before
    // reading them.
    HRESULT GetDirect3D(IDirect3D8**) override { return E_NOTIMPL; }
    HRESULT GetDeviceCaps(D3DCAPS8*) override { return E_NOTIMPL; }
    HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) override { return result_; }
    HRESULT BeginScene() override { return result_; }
    HRESULT EndScene() override { return result_; }
    HRESULT Present(const RECT*, const RECT*, HWND, const RGNDATA*) override { return result_; }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return result_; }
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE, D3DMATRIX*) override { return E_NOTIMPL; }
    HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return result_; }
    HRESULT GetRenderState(D3DRENDERSTATETYPE, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override { return result_; }
    HRESULT GetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD*) override { return E_NOTIMPL; }
    HRESULT SetMaterial(const D3DMATERIAL8*) override { return result_; }
    HRESULT GetMaterial(D3DMATERIAL8*) override { return E_NOTIMPL; }
    HRESULT SetLight(DWORD, const D3DLIGHT8*) override { return result_; }
    HRESULT GetLight(DWORD, D3DLIGHT8*) override { return E_NOTIMPL; }
    HRESULT LightEnable(DWORD, BOOL) override { return result_; }
    HRESULT GetLightEnable(DWORD, BOOL*) override { return E_NOTIMPL; }
    HRESULT SetTexture(DWORD, IDirect3DTexture8*) override { return result_; }
    HRESULT GetTexture(DWORD, IDirect3DTexture8**) override { return E_NOTIMPL; }
    // Creators also leave the out pointer exactly as the caller set it.
    HRESULT CreateTexture(UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture8**) override { return E_NOTIMPL; }
    HRESULT CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer8**) override { return E_NOTIMPL; }
    HRESULT CreateIndexBuffer(UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DIndexBuffer8**) override { return E_NOTIMPL; }
    HRESULT SetVertexShader(DWORD) override { return result_; }
    HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer8*, UINT) override { return result_; }
    HRESULT SetIndices(IDirect3DIndexBuffer8*, UINT) override { return result_; }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE, UINT, UINT) override { return result_; }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, UINT, UINT, UINT, UINT) override { return result_; }
    HRESULT GetInfo(DWORD, void*, DWORD) override { return E_NOTIMPL; }

private:
    HRESULT result_;
};

}  // namespace d3d8
