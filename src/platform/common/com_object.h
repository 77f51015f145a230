#pragma once

#include <atomic>

#include "platform/dxgi.h"

// Reference counting shared by every object of the platform providers. An
// object derives from the DXGI or Direct3D interfaces it implements through
// this template, starts with one reference (its creator's) and deletes itself
// when the last one is released. AddRef and Release here override those of
// every IUnknown base at once, so an object implementing two interfaces has
// one count.
template <class... Interfaces>
class ComObject : public Interfaces... {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }

    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    // Hands out `object` as `*out` with a new reference.
    template <class Interface>
    static HRESULT Hand(Interface* object, void** out) {
        object->AddRef();
        *out = object;
        return S_OK;
    }

private:
    std::atomic<ULONG> references_{1};
};
