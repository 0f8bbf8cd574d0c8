// Offscreen presenter: nothing is shown and nothing is spent.
#include "presenter.h"

namespace plat::d3d9 {
namespace {

class OffscreenPresenter final : public Presenter {
public:
    HRESULT present(const PixelStore&, HWND, UINT) override { return D3D_OK; }
};

} // namespace

std::unique_ptr<Presenter> make_offscreen_presenter()
{
    return std::make_unique<OffscreenPresenter>();
}

} // namespace plat::d3d9
