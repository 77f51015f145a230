/*
 * Checks when ComRef takes, hands over and releases references, using stack objects that only
 * count. Each object starts at 1, so the expected numbers show what a ComRef added or dropped.
 * Nothing is freed, so a count can be read even at zero.
 */
#include <gtest/gtest.h>

#include <utility>

#include "common/com_ref.h"

namespace {

// Counts its references the COM way; never frees itself.
struct Counted {
    int references = 1;
    unsigned long AddRef() { return static_cast<unsigned long>(++references); }
    unsigned long Release() { return static_cast<unsigned long>(--references); }
};

// What a platform call with an out pointer does: hands out a new reference.
void HandOut(Counted* object, Counted** out) {
    object->AddRef();
    *out = object;
}

TEST(ComRef, ReleasesItsReferenceWhenItEndsOrIsReplaced) {
    Counted a;
    Counted b;
    {
        ComRef<Counted> ref(&a);
        ComRef<Counted> shared = ComRef<Counted>::Share(&b);
        EXPECT_EQ(b.references, 2);
        // The move hands over b's extra reference without another AddRef, while a, which ref took
        // over without one, falls from 1 to 0.
        ref = std::move(shared);
        EXPECT_EQ(a.references, 0);
        EXPECT_FALSE(shared);
        EXPECT_EQ(ref.get(), &b);
    }
    EXPECT_EQ(b.references, 1);
}

TEST(ComRef, PutReleasesTheHeldReferenceAndTakesTheOneHandedOut) {
    Counted first;
    Counted second;
    ComRef<Counted> ref;
    HandOut(&first, ref.Put());
    EXPECT_EQ(first.references, 2);
    HandOut(&second, ref.Put());
    EXPECT_EQ(first.references, 1);
    EXPECT_EQ(second.references, 2);
    ref.Reset();
    EXPECT_EQ(second.references, 1);
    EXPECT_FALSE(ref);
}

TEST(ComRef, ForgetLetsGoWithoutReleasing) {
    Counted stray;
    ComRef<Counted> ref;
    *ref.Put() = &stray;
    // Put stored the pointer without an AddRef, so a release here would bring the count to 0.
    ref.Forget();
    EXPECT_FALSE(ref);
    EXPECT_EQ(stray.references, 1);
}

}  // namespace
