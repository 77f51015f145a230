#pragma once

#include "common/com_ref.h"
#include "platform/common/com_object.h"
#include "platform/common/provider_iids.h"

// What every provider's DXGI output has in common: the interfaces it
// answers to, and its adapter, its parent.
template <class Adapter>
class ProviderOutput : public ComObject<IDXGIOutput1> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (riid == IID_IUnknown || riid == kIID_IDXGIOutput || riid == IID_IDXGIOutput1) {
            return Hand(static_cast<IDXGIOutput1*>(this), object);
        }
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override {
        if (parent == nullptr) return E_POINTER;
        return adapter_->QueryInterface(riid, parent);
    }

    Adapter& adapter() const { return *adapter_.get(); }

protected:
    // Takes a reference on `adapter`.
    explicit ProviderOutput(Adapter* adapter) : adapter_(ComRef<Adapter>::Share(adapter)) {}

private:
    ComRef<Adapter> adapter_;
};
