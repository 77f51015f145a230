#pragma once

#include <memory>
#include <utility>

#include "platform/common/com_object.h"
#include "platform/common/provider_iids.h"

// What every provider's DXGI factory has in common: the interfaces it
// answers to, no parent, and the connection its adapters share.
template <class Connection>
class ProviderFactory : public ComObject<IDXGIFactory1> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (riid == IID_IUnknown || riid == kIID_IDXGIFactory || riid == IID_IDXGIFactory1) {
            return Hand(static_cast<IDXGIFactory1*>(this), object);
        }
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE GetParent(REFIID, void** parent) override {
        if (parent == nullptr) return E_POINTER;
        *parent = nullptr;
        return E_NOINTERFACE;
    }

    const std::shared_ptr<Connection>& connection() const { return connection_; }

protected:
    explicit ProviderFactory(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

    // Held by the base, it outlives whatever a subclass adds (an event
    // claim into it, say).
    std::shared_ptr<Connection> connection_;
};
