#pragma once

#include <windows.h>

#include <initializer_list>

#include "screen.h"

namespace standin {

// Reference counting for a stand-in object implementing `Interfaces`
// (classes of com_stubs.h). The object deletes itself at its last Release
// and is counted in the screen's liveObjects meanwhile, so a test sees any
// reference the capture code forgot. QueryInterface is the object's own.
template <typename... Interfaces>
class ComObject : public Interfaces... {
public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references)); }

    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references);
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }

protected:
    explicit ComObject(Screen& screen) : screen(screen) {
        InterlockedIncrement(reinterpret_cast<volatile LONG*>(&screen.Layout().counters.liveObjects));
    }
    virtual ~ComObject() {
        InterlockedDecrement(reinterpret_cast<volatile LONG*>(&screen.Layout().counters.liveObjects));
    }

    // Hands out `object` as the interface asked for, with one more reference.
    template <typename Interface>
    HRESULT Hand(Interface* object, void** out) {
        if (out == nullptr) {
            return E_POINTER;
        }
        object->AddRef();
        *out = object;
        return S_OK;
    }

    static HRESULT Refuse(void** out) {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }

    static bool IsOneOf(REFIID riid, std::initializer_list<IID> ids) {
        for (const IID& id : ids) {
            if (riid == id) {
                return true;
            }
        }
        return false;
    }

    Screen& screen;

private:
    volatile LONG references = 1;
};


}  // namespace standin
