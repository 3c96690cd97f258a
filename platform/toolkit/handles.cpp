// The handle registries: every form and panel handle the toolkit gave out,
// kept until the program exits so that a handle never dangles.
#include "internal.h"

#include <memory>
#include <utility>
#include <vector>

namespace vcl {

namespace {
std::vector<std::unique_ptr<FormHandle>>& FormHandles() {
    static std::vector<std::unique_ptr<FormHandle>> list;
    return list;
}
std::vector<std::unique_ptr<PanelHandle>>& PanelHandles() {
    static std::vector<std::unique_ptr<PanelHandle>> list;
    return list;
}
}  // namespace

FormHandle* KeepHandle(std::unique_ptr<FormHandle> handle) {
    FormHandles().push_back(std::move(handle));
    return FormHandles().back().get();
}

PanelHandle* KeepHandle(std::unique_ptr<PanelHandle> handle) {
    PanelHandles().push_back(std::move(handle));
    return PanelHandles().back().get();
}

}  // namespace vcl
