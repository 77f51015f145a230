#pragma once

#include <memory>

// Gives a claim back: clears the flag it holds.
struct X11ClaimReturn {
    void operator()(bool* claimed) const { *claimed = false; }
};

// The right to read a connection's events: one reader at a time, the
// duplication that holds the claim. Given back when the claim goes, on
// every path (a duplication whose construction throws included).
using X11EventClaim = std::unique_ptr<bool, X11ClaimReturn>;
