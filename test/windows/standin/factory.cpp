/*
 * Answers adapter enumeration from the scripted screen. Both routes turn an index into a slot and
 * wrap it in a new Adapter: the plain one takes the index as the slot, the preference one sorts
 * the slots first. They ask for the same injected operation, so a counted failure is spent by
 * whichever comes first. The adapter count is read again on each call, so a changed script shows
 * at the next one.
 */
#include "factory.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "adapter.h"

namespace standin {

HRESULT Factory::QueryInterface(REFIID riid, void** out) {
    if (IsOneOf(riid, {__uuidof(IDXGIFactory1), __uuidof(IDXGIFactory), __uuidof(IDXGIObject), __uuidof(IUnknown)})) {
        return Hand(static_cast<IDXGIFactory1*>(this), out);
    }
    // With factory6Absent set, the ids from IDXGIFactory2 up are refused while those above still
    // succeed.
    if (screen.Read(screen.Topo().factory6Absent) == 0 &&
        IsOneOf(riid, {__uuidof(IDXGIFactory6), __uuidof(IDXGIFactory5), __uuidof(IDXGIFactory4),
                       __uuidof(IDXGIFactory3), __uuidof(IDXGIFactory2)})) {
        return Hand(static_cast<IDXGIFactory6*>(this), out);
    }
    return Refuse(out);
}

HRESULT Factory::EnumAdapters1(UINT index, IDXGIAdapter1** adapter) {
    if (adapter == nullptr) {
        return E_INVALIDARG;
    }
    *adapter = nullptr;
    const HRESULT injected = screen.Injected(Op::EnumAdapters);
    if (FAILED(injected)) {
        return injected;
    }
    // A scripted count above kMaxAdapters is cut there, as in SlotByPreference, so both
    // enumerations end at the same index.
    if (index >= screen.Read(screen.Layout().adapterCount) || index >= kMaxAdapters) {
        return DXGI_ERROR_NOT_FOUND;
    }
    *adapter = new Adapter(screen, index);
    return S_OK;
}

HRESULT Factory::EnumAdapters(UINT index, IDXGIAdapter** adapter) {
    return EnumAdapters1(index, reinterpret_cast<IDXGIAdapter1**>(adapter));
}

uint32_t Factory::SlotByPreference(UINT index, DXGI_GPU_PREFERENCE preference) {
    const uint32_t count = std::min<uint32_t>(screen.Read(screen.Layout().adapterCount), kMaxAdapters);
    if (index >= count) {
        return kMaxAdapters;
    }
    std::array<uint32_t, kMaxAdapters> slots{};
    std::iota(slots.begin(), slots.begin() + count, 0u);
    const Topology& topology = screen.Topo();
    if (preference != DXGI_GPU_PREFERENCE_UNSPECIFIED) {
        const bool leastFirst = preference == DXGI_GPU_PREFERENCE_MINIMUM_POWER;
        // The sort is stable, so equal powers keep slot order. With powers 15, 80, 15, minimum
        // power gives slots 0, 2, 1 and high performance 1, 0, 2; index 1 is then slot 2 or slot
        // 0.
        std::stable_sort(slots.begin(), slots.begin() + count, [&](uint32_t a, uint32_t b) {
            return leastFirst ? topology.adapterPower[a] < topology.adapterPower[b]
                              : topology.adapterPower[a] > topology.adapterPower[b];
        });
    }
    return slots[index];
}

HRESULT Factory::EnumAdapterByGpuPreference(UINT index, DXGI_GPU_PREFERENCE preference, REFIID riid,
                                            void** adapter) {
    if (adapter == nullptr) {
        return E_INVALIDARG;
    }
    *adapter = nullptr;
    // Checked before Injected, so an unknown preference spends no scripted failure.
    if (preference != DXGI_GPU_PREFERENCE_UNSPECIFIED && preference != DXGI_GPU_PREFERENCE_MINIMUM_POWER &&
        preference != DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE) {
        return E_INVALIDARG;
    }
    const HRESULT injected = screen.Injected(Op::EnumAdapters);
    if (FAILED(injected)) {
        return injected;
    }
    const uint32_t slot = SlotByPreference(index, preference);
    if (slot >= kMaxAdapters) {
        return DXGI_ERROR_NOT_FOUND;
    }
    Adapter* object = new Adapter(screen, slot);
    // If riid is refused, the Release below drops the last reference and the adapter goes.
    const HRESULT hr = object->QueryInterface(riid, adapter);
    object->Release();
    return hr;
}

}  // namespace standin
