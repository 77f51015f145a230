// CaptureFrame: acquisition, the staging texture, the copy and its failures.

#include <functional>

#include "capture_fixture.h"

namespace {

// A FrameData that a failed call must leave exactly as it is.
FrameData Sentinel() {
    // Three bytes can never be a 7 x 9 picture, which takes 252, so a failed call that resizes or
    // fills the pixels shows up as surely as one that writes a size or a time.
    FrameData frame;
    frame.pixels = {1, 2, 3};
    frame.width = 7;
    frame.height = 9;
    frame.timestamp = 42;
    return frame;
}

void ExpectSentinel(const FrameData& frame) {
    EXPECT_EQ(frame.pixels, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(frame.width, 7);
    EXPECT_EQ(frame.height, 9);
    EXPECT_EQ(frame.timestamp, 42);
}

// Calls made during set-up count too. The tables below assert absolute numbers, so each of their
// cases begins with Restart.
size_t Count(tp::Op op) { return tp::Calls(op).size(); }

// Position in the record of the first call matching `op` (and, for Release,
// of `object` dropping to `refCount`) at or after `from`.
size_t Find(tp::Op op, size_t from = 0, const std::string& object = "", int refCount = -1) {
    // Scans forward from `from`, so a search can begin at an earlier hit: looking for a release
    // from the copy onwards passes over releases that came before it.
    const std::vector<tp::Call>& calls = tp::Calls();
    for (size_t i = from; i < calls.size(); ++i) {
        // An empty `object` and a negative `refCount` match anything. 0 is a real count, the last
        // reference going, so it cannot serve as the wildcard.
        if (calls[i].op == op && (object.empty() || calls[i].object == object) &&
            (refCount < 0 || calls[i].refCount == refCount)) {
            return i;
        }
    }
    // Not found is one past the last call. A test that indexes the record with the result needs a
    // hit first, while comparing it with size() - 1 fails by itself on a miss.
    return calls.size();
}

// Gives the tests a capturer that has passed Initialize. An ASSERT that fails inside these helpers
// ends the helper, not the test that called it, so later failures in the same test may only be
// follow-ups.
class CaptureFrameTest : public CaptureTest {
protected:
    // A ready capturer on one output of `width` x `height`.
    void Ready(UINT width, UINT height, UINT imageWidth = 0, UINT imageHeight = 0, UINT rowPitch = 0) {
        SingleOutput(width, height, imageWidth, imageHeight, rowPitch);
        ASSERT_TRUE(capturer->Initialize(0));
        // Drops what set-up logged, so that a later check for no lines speaks about the capture
        // calls alone.
        TakeLines();
    }

    // Ready, with one good 2 x 2 frame delivered, so that the staging
    // texture exists.
    void ReadyAfterOneFrame() {
        // This frame uses up the first AcquireNextFrame, so a test that wants the following
        // acquisition to fail scripts call number 2.
        Ready(2, 2);
        tp::QueueFrame(tp::PatternPixels(2, 2, 1), 1);
        FrameData first;
        ASSERT_TRUE(capturer->CaptureFrame(first, 16));
    }
};

TEST_F(CaptureFrameTest, WithoutADuplicationReturnsFalseWithoutTouchingThePlatform) {
    // The states are functions because Restart replaces the capturer. They run after it and reach
    // the new one through `this`, where work done while building the table would be lost.
    const std::vector<std::pair<const char*, std::function<void()>>> states = {
        {"never set up", [] {}},
        {"set-up failed after the device", [this] {
             // DuplicateOutput fails late in set-up, when a device already exists, so CaptureFrame
             // has to go by the missing duplication and not by the missing device.
             SingleOutput(4, 4);
             tp::FailAt(tp::Op::DuplicateOutput, E_FAIL);
             EXPECT_FALSE(capturer->Initialize(0));
         }},
        {"released", [this] {
             SingleOutput(4, 4);
             EXPECT_TRUE(capturer->Initialize(0));
             capturer->ReleaseResources();
         }},
    };
    for (const auto& [name, prepare] : states) {
        SCOPED_TRACE(name);
        Restart();
        prepare();
        // With a frame waiting, a capturer that went to the platform after all would find
        // something to take. The queue still holding one frame at the end shows that it did not.
        tp::QueueFrame(tp::PatternPixels(4, 4, 1), 1);
        TakeLines();
        // Counted after `prepare`, since Initialize and ReleaseResources leave calls of their own
        // in the record.
        const size_t calls = tp::Calls().size();

        FrameData frame = Sentinel();
        EXPECT_FALSE(capturer->CaptureFrame(frame, 16));
        ExpectSentinel(frame);
        EXPECT_EQ(tp::Calls().size(), calls);
        EXPECT_EQ(tp::QueuedFrames(), 1u);
        DestroyAndExpectAllReleased();
    }
}

TEST_F(CaptureFrameTest, CopiesTheFrameThroughOneStagingTextureMadeFromTheFirstImage) {
    Ready(3, 2);
    const std::vector<uint8_t> pixels[] = {tp::PatternPixels(3, 2, 1), tp::PatternPixels(3, 2, 2),
                                           tp::PatternPixels(3, 2, 3)};
    for (const auto& p : pixels) tp::QueueFrame(p, 1000);

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        FrameData frame;
        // 37 differs from the 16 used elsewhere, so finding it in the recorded calls below shows
        // that the caller's timeout reached AcquireNextFrame unchanged.
        ASSERT_TRUE(capturer->CaptureFrame(frame, 37));
        EXPECT_EQ(frame.pixels, pixels[i]);
        EXPECT_EQ(frame.width, 3);
        EXPECT_EQ(frame.height, 2);
        EXPECT_EQ(frame.timestamp, 1000);
        EXPECT_FALSE(tp::FrameHeld());
        EXPECT_FALSE(tp::Mapped());
    }
    EXPECT_EQ(TakeLines(), std::vector<std::string>{});

    const std::vector<tp::Call> creations = tp::Calls(tp::Op::CreateTexture2D);
    // Three frames but one creation: the texture made for the first image serves the later ones.
    ASSERT_EQ(creations.size(), 1u);
    const D3D11_TEXTURE2D_DESC& desc = creations[0].textureDesc;
    EXPECT_EQ(desc.Width, 3u);
    EXPECT_EQ(desc.Height, 2u);
    EXPECT_EQ(desc.MipLevels, 1u);
    EXPECT_EQ(desc.ArraySize, 1u);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(desc.SampleDesc.Count, 1u);
    // Direct3D lets the CPU read a texture back only through staging usage with read access, and a
    // staging texture may have no bind flags.
    EXPECT_EQ(desc.Usage, D3D11_USAGE_STAGING);
    EXPECT_EQ(desc.BindFlags, 0u);
    EXPECT_EQ(desc.CPUAccessFlags, static_cast<UINT>(D3D11_CPU_ACCESS_READ));
    EXPECT_EQ(desc.MiscFlags, 0u);
    EXPECT_FALSE(creations[0].initialData);

    // These loops check arguments only and would pass on an empty record. That the calls were made
    // follows from the pixels compared above.
    for (const tp::Call& call : tp::Calls(tp::Op::AcquireNextFrame)) EXPECT_EQ(call.timeoutMs, 37u);
    for (const tp::Call& call : tp::Calls(tp::Op::CopyResource)) EXPECT_EQ(call.resource, "texture");
    for (const tp::Call& call : tp::Calls(tp::Op::Map)) {
        EXPECT_EQ(call.resource, "texture");
        EXPECT_EQ(call.index, 0u);
        EXPECT_EQ(call.mapType, D3D11_MAP_READ);
        EXPECT_EQ(call.mapFlags, 0u);
    }
    for (const tp::Call& call : tp::Calls(tp::Op::Unmap)) {
        EXPECT_EQ(call.resource, "texture");
        EXPECT_EQ(call.index, 0u);
    }
    EXPECT_EQ(Count(tp::Op::ReleaseFrame), 3u);
    // The one reference left is the capturer's own, kept for the next frame. Destroying the
    // capturer must drop it.
    EXPECT_EQ(tp::References("texture"), 1);
    DestroyAndExpectAllReleased();
}

TEST_F(CaptureFrameTest, TheDesktopImageIsReleasedRightAfterTheQueryAndTheTextureRightAfterTheCopy) {
    Ready(2, 2);
    tp::QueueFrame(tp::PatternPixels(2, 2, 1), 1);
    FrameData frame;
    ASSERT_TRUE(capturer->CaptureFrame(frame, 16));

    // The expected record runs query, AddRef, Release, then creation, copy, Release, Map, Unmap
    // and ReleaseFrame. Only one frame is captured, so the first hit of each search belongs to it.
    const size_t query = Find(tp::Op::ResourceQueryInterface);
    // The query leaves the image with two references, the acquired resource and the texture
    // interface. Dropping the resource takes the count from 2 to 1, and dropping the texture after
    // the copy takes it to 0.
    const size_t resourceReleased = Find(tp::Op::Release, query, "image", 1);
    const size_t create = Find(tp::Op::CreateTexture2D);
    const size_t copy = Find(tp::Op::CopyResource);
    // The search starts at the copy, and the copy + 1 check below then leaves no room for any
    // other call between the copy and this release.
    const size_t textureReleased = Find(tp::Op::Release, copy, "image", 0);
    const size_t map = Find(tp::Op::Map);
    const size_t unmap = Find(tp::Op::Unmap);
    const size_t releaseFrame = Find(tp::Op::ReleaseFrame);
    EXPECT_EQ(resourceReleased, query + 2);  // right after the query's AddRef
    EXPECT_LT(resourceReleased, create);
    EXPECT_EQ(tp::Calls()[copy].source, "image");
    EXPECT_EQ(textureReleased, copy + 1);
    EXPECT_LT(textureReleased, map);
    EXPECT_LT(map, unmap);
    EXPECT_LT(unmap, releaseFrame);
    // The frame goes back last, after the unmapping, so nothing more is done on the platform once
    // it is returned.
    EXPECT_EQ(releaseFrame, tp::Calls().size() - 1);
    DestroyAndExpectAllReleased();
}

TEST_F(CaptureFrameTest, RowsArePackedWhenTheRowPitchIsLarger) {
    // Each row takes 20 bytes in the mapped texture, 12 of pixels and 8 of padding. The delivered
    // picture must be 24 bytes, so copying both rows as one block would be wrong.
    Ready(3, 2, 0, 0, 3 * 4 + 8);
    tp::QueueFrame(tp::PatternPixels(3, 2, 5), 1);
    FrameData frame;
    ASSERT_TRUE(capturer->CaptureFrame(frame, 16));
    EXPECT_EQ(frame.pixels, tp::PatternPixels(3, 2, 5));  // no pad byte copied
    DestroyAndExpectAllReleased();
}

TEST_F(CaptureFrameTest, AnImageLargerThanTheModeGivesItsTopLeftPart) {
    // The mode is 2 x 1 and the image 3 x 2, so the result is the first 8 bytes of the image: two
    // of the three pixels of row 0 and nothing of row 1.
    Ready(2, 1, 3, 2);
    tp::QueueFrame(tp::PatternPixels(3, 2, 5), 1);
    FrameData frame;
    ASSERT_TRUE(capturer->CaptureFrame(frame, 16));
    const std::vector<uint8_t> image = tp::PatternPixels(3, 2, 5);
    EXPECT_EQ(frame.pixels, std::vector<uint8_t>(image.begin(), image.begin() + 2 * 4));
    DestroyAndExpectAllReleased();
}

TEST_F(CaptureFrameTest, PixelsAreResizedOnlyWhenTheirSizeDiffers) {
    const size_t exact = 3 * 2 * 4;
    // The sizes stand for an empty buffer, one too small, one that fits at 24 bytes and one too
    // large at 33.
    for (size_t initial : {size_t{0}, size_t{5}, exact, exact + 9}) {
        SCOPED_TRACE(initial);
        Restart();
        Ready(3, 2);
        tp::QueueFrame(tp::PatternPixels(3, 2, 7), 1);
        FrameData frame;
        frame.pixels.assign(initial, 0x11);
        // Reserving before the address is taken gives the buffer room for 33 bytes. In the exact
        // case, a changed address or capacity then means the buffer was replaced or shrunk.
        frame.pixels.reserve(exact + 9);
        const uint8_t* storage = frame.pixels.data();

        ASSERT_TRUE(capturer->CaptureFrame(frame, 16));
        EXPECT_EQ(frame.pixels, tp::PatternPixels(3, 2, 7));  // every byte overwritten
        if (initial == exact) {
            EXPECT_EQ(frame.pixels.data(), storage);
            EXPECT_EQ(frame.pixels.capacity(), exact + 9);
        }
        DestroyAndExpectAllReleased();
    }
}

TEST_F(CaptureFrameTest, LastPresentTimeIsPassedThroughUnchanged) {
    Ready(1, 1);
    // The third value needs all 64 bits, so passing it through a narrower type would show. A time
    // of 0 means no new desktop image, yet an empty FrameData still has to be filled, hence the 4
    // bytes expected below.
    const int64_t times[] = {0, 1, 0x0123456789ABCDEF, -2};
    for (int64_t t : times) tp::QueueFrame(tp::PatternPixels(1, 1, 1), t);
    for (int64_t t : times) {
        FrameData frame;
        ASSERT_TRUE(capturer->CaptureFrame(frame, 16));
        EXPECT_EQ(frame.timestamp, t);
        EXPECT_EQ(frame.pixels.size(), 4u);
    }
    DestroyAndExpectAllReleased();
}

// A timeout leaves the capturer as it was: no frame to hand back.
TEST_F(CaptureFrameTest, ATimeoutChangesNothing) {
    // S_OK here means that no failure is scripted: the call times out because the queue is empty.
    const std::vector<std::pair<const char*, HRESULT>> timeouts = {
        {"no frame queued", S_OK},
        {"the platform's timeout", DXGI_ERROR_WAIT_TIMEOUT},
    };
    for (const auto& [name, hr] : timeouts) {
        SCOPED_TRACE(name);
        Restart();
        ReadyAfterOneFrame();
        // Acquisition 2 fails once although a frame is queued, so this timeout comes from the
        // returned code and not from an empty queue.
        if (hr != S_OK) {
            tp::FailAt(tp::Op::AcquireNextFrame, hr, 2, true);
            tp::QueueFrame(tp::PatternPixels(2, 2, 2), 2);
        }
        // Comparing the whole map of references shows that a timeout neither drops the duplication
        // or the staging texture nor keeps anything extra.
        const std::map<std::string, int> held = tp::LiveReferences();
        const size_t releaseFrames = Count(tp::Op::ReleaseFrame);

        FrameData frame = Sentinel();
        EXPECT_FALSE(capturer->CaptureFrame(frame, 16));
        ExpectSentinel(frame);
        EXPECT_EQ(capturer->LastCapture().kind, CaptureResult::Kind::kNoFrame);
        EXPECT_EQ(capturer->LastCapture().code, DXGI_ERROR_WAIT_TIMEOUT);
        EXPECT_NE(capturer->LastCapture().kind, CaptureResult::Kind::kLost);
        EXPECT_EQ(tp::LiveReferences(), held);
        EXPECT_EQ(Count(tp::Op::ReleaseFrame), releaseFrames);
        EXPECT_EQ(TakeLines(), std::vector<std::string>{});

        // The next call may deliver a frame.
        tp::QueueFrame(tp::PatternPixels(2, 2, 3), 3);
        FrameData next;
        EXPECT_TRUE(capturer->CaptureFrame(next, 16));
        EXPECT_TRUE(capturer->LastCapture().IsOk());
        // Still one creation after the retry, so the staging texture outlived the timeout.
        EXPECT_EQ(Count(tp::Op::CreateTexture2D), 1u);
        DestroyAndExpectAllReleased();
    }
}

// Access lost, and every acquisition failure that is not a timeout: none
// of them is known to be harmless, so all of them end the duplication.
TEST_F(CaptureFrameTest, AnyOtherAcquisitionFailureReleasesEverythingUntilTheNextSetUp) {
    const std::vector<std::pair<const char*, HRESULT>> failures = {
        {"access lost", DXGI_ERROR_ACCESS_LOST},
        {"device removed", DXGI_ERROR_DEVICE_REMOVED},
        {"invalid call", DXGI_ERROR_INVALID_CALL},
        {"access denied", E_ACCESSDENIED},
        {"E_FAIL", E_FAIL},
    };
    for (const auto& [name, hr] : failures) {
        SCOPED_TRACE(name);
        Restart();
        ReadyAfterOneFrame();
        tp::FailAt(tp::Op::AcquireNextFrame, hr, 2, true);
        // The first frame has already released its image, so only the names added after this point
        // belong to the teardown.
        const size_t releasedBefore = tp::ReleaseOrder().size();

        FrameData frame = Sentinel();
        EXPECT_FALSE(capturer->CaptureFrame(frame, 16));
        ExpectSentinel(frame);
        EXPECT_EQ(capturer->LastCapture().kind, CaptureResult::Kind::kLost);
        EXPECT_EQ(capturer->LastCapture().code, hr);
        EXPECT_EQ(capturer->LastCapture().kind, CaptureResult::Kind::kLost);
        EXPECT_EQ(tp::LiveReferences(), (std::map<std::string, int>{}));
        const std::vector<std::string> order = tp::ReleaseOrder();
        // The order goes from what was made last to what the rest depends on: staging texture,
        // duplication, context, device.
        EXPECT_EQ(std::vector<std::string>(order.begin() + releasedBefore, order.end()),
                  (std::vector<std::string>{"texture", "duplication0.0", "context", "device"}));
        // A failed acquisition yields no frame, so there is nothing to hand back for it.
        EXPECT_EQ(Count(tp::Op::ReleaseFrame), 1u);  // only the first frame's
        // The size survives the teardown, so a caller can still read the last known one after the
        // loss.
        EXPECT_EQ(capturer->width, 2);
        EXPECT_EQ(capturer->height, 2);
        EXPECT_EQ(TakeLines(), std::vector<std::string>{});

        // Later calls return false at once, and still say why.
        tp::QueueFrame(tp::PatternPixels(2, 2, 2), 2);
        // The refused call must leave the queued frame alone, because the capture after the new
        // set-up expects to receive it.
        const size_t calls = tp::Calls().size();
        EXPECT_FALSE(capturer->CaptureFrame(frame, 16));
        EXPECT_EQ(tp::Calls().size(), calls);
        EXPECT_EQ(capturer->LastCapture().kind, CaptureResult::Kind::kLost);
        EXPECT_EQ(capturer->LastCapture().code, hr);

        // A new set-up's first frame makes a new staging texture.
        ASSERT_TRUE(capturer->Initialize(0));
        EXPECT_NE(capturer->LastCapture().kind, CaptureResult::Kind::kLost);
        EXPECT_TRUE(capturer->CaptureFrame(frame, 16));
        EXPECT_EQ(frame.pixels, tp::PatternPixels(2, 2, 2));
        // The second texture since the platform was reset gets this name. The first went with the
        // old device and cannot be used with the new one.
        EXPECT_EQ(tp::References("texture#2"), 1);
        DestroyAndExpectAllReleased();
    }
}

// One call that fails after a frame was acquired, and what the capturer should still own then.
// Unlike a failed acquisition, none of these ends the duplication.
struct HandBackCase {
    const char* name;
    tp::Op op;
    HRESULT hr;
    // True only when the failure comes after the texture was created, so that the next frame can
    // reuse it.
    bool stagingHeldAfter;
    size_t texturesAfterRetry;  // CreateTexture2D calls once the next frame succeeded
};

TEST_F(CaptureFrameTest, FailuresAfterAcquisitionHandTheFrameBack) {
    // A failed query stops before any creation, so the retry makes the only one. A failed creation
    // counts as a call too, giving 2 with the retry. A failed Map leaves the texture in place, so
    // the count stays at 1.
    const std::vector<HandBackCase> cases = {
        {"the resource is no texture", tp::Op::ResourceQueryInterface, E_NOINTERFACE, false, 1},
        {"CreateTexture2D", tp::Op::CreateTexture2D, E_OUTOFMEMORY, false, 2},
        {"Map", tp::Op::Map, DXGI_ERROR_DEVICE_REMOVED, true, 1},
    };
    for (const HandBackCase& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        Ready(2, 2);
        // Only the first call fails, which lets the second queued frame prove that no new
        // Initialize is needed, even after Map reported a removed device.
        tp::FailAt(c.op, c.hr, 1, true);
        tp::QueueFrame(tp::PatternPixels(2, 2, 1), 1);
        tp::QueueFrame(tp::PatternPixels(2, 2, 2), 2);

        FrameData frame = Sentinel();
        EXPECT_FALSE(capturer->CaptureFrame(frame, 16));
        ExpectSentinel(frame);
        EXPECT_EQ(Count(tp::Op::ReleaseFrame), 1u);
        EXPECT_EQ(tp::Calls().back().op, tp::Op::ReleaseFrame);
        EXPECT_FALSE(tp::FrameHeld());
        EXPECT_FALSE(tp::Mapped());
        // No mapping ever succeeded here, so an Unmap would have nothing to undo.
        EXPECT_EQ(Count(tp::Op::Unmap), 0u);
        EXPECT_EQ(tp::References("image"), 0);
        EXPECT_EQ(tp::References("texture") == 1, c.stagingHeldAfter);
        EXPECT_EQ(tp::OverReleases(), std::vector<std::string>{});
        EXPECT_EQ(TakeLines(), std::vector<std::string>{});

        // The next call starts again from the acquisition and succeeds.
        EXPECT_TRUE(capturer->CaptureFrame(frame, 16));
        EXPECT_EQ(frame.pixels, tp::PatternPixels(2, 2, 2));
        EXPECT_EQ(Count(tp::Op::CreateTexture2D), c.texturesAfterRetry);
        DestroyAndExpectAllReleased();
    }
}

struct SmallSurfaceCase {
    const char* name;
    UINT imageWidth, imageHeight, rowPitch;
};

// The mode says 3 x 2, but the desktop images (and so the staging texture)
// are smaller, or their rows are shorter than 3 pixels.
TEST_F(CaptureFrameTest, ASurfaceSmallerThanTheModeIsRefusedWithoutReadingPastIt) {
    // A row of the mode needs 3 * 4 = 12 bytes. The pitch of 16 would satisfy a check on bytes
    // alone, so the image's width has to be checked as well. A pitch of 8 fails although the image
    // itself is 3 x 2.
    const std::vector<SmallSurfaceCase> cases = {
        {"narrower image", 2, 2, 0},
        {"narrower image whose pitch would cover the row", 2, 2, 16},
        {"lower image", 3, 1, 0},
        {"row pitch below width * 4", 3, 2, 8},
    };
    for (const SmallSurfaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        Ready(3, 2, c.imageWidth, c.imageHeight, c.rowPitch);
        tp::QueueFrame(tp::PatternPixels(c.imageWidth, c.imageHeight, 1), 1);

        FrameData frame = Sentinel();
        EXPECT_FALSE(capturer->CaptureFrame(frame, 16));
        ExpectSentinel(frame);
        // The surface is refused after it has been mapped, so both the mapping and the frame have
        // to be handed back on this path.
        EXPECT_EQ(Count(tp::Op::Unmap), 1u);
        EXPECT_EQ(Count(tp::Op::ReleaseFrame), 1u);
        EXPECT_FALSE(tp::Mapped());
        EXPECT_FALSE(tp::FrameHeld());
        DestroyAndExpectAllReleased();
    }
}

}  // namespace

namespace {

struct ThrowCase {
    const char* name;
    tp::Op op;
};

// An exception in the middle of a frame (an allocation, say) must neither
// keep the frame acquired nor the texture mapped: either would make every
// later acquisition fail.
TEST_F(CaptureFrameTest, AnExceptionMidFrameHandsFrameAndMappingBack) {
    // The calls span the whole of a frame's work, so the exception strikes with different things
    // held: the frame alone, the image's references too, or the mapping as well.
    const std::vector<ThrowCase> cases = {
        {"reading the pointer shape", tp::Op::GetFramePointerShape},
        {"reading the move rectangles", tp::Op::GetFrameMoveRects},
        {"querying the desktop image", tp::Op::ResourceQueryInterface},
        {"copying to the staging texture", tp::Op::CopyResource},
        {"mapping", tp::Op::Map},
        {"while mapped", tp::Op::TextureGetDesc},
    };
    for (const ThrowCase& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        Ready(4, 3);
        FrameData kept;
        tp::QueueFrame(tp::PatternPixels(4, 3, 1), 1);
        ASSERT_TRUE(capturer->CaptureFrame(kept, 16));
        const FrameData before = kept;

        tp::QueueFrame(tp::PatternPixels(4, 3, 2), 2);
        // The rectangle and the pointer shape give the capturer something to read, so that the
        // shape and rectangle calls in the table have a reason to happen.
        tp::SetDirtyRects({RECT{0, 0, 4, 1}});
        tp::SetPointerShape(DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR, 1, 1, 4, POINT{0, 0}, {1, 2, 3, 4});
        // Armed after the first frame, so the throw hits the second one, when the staging texture
        // and a filled FrameData already exist.
        tp::ThrowAtNext(c.op);
        EXPECT_THROW(capturer->CaptureFrame(kept, 16), std::bad_alloc);
        EXPECT_FALSE(tp::FrameHeld());
        EXPECT_FALSE(tp::Mapped());
        EXPECT_EQ(tp::References("image"), 0);
        EXPECT_EQ(kept.pixels, before.pixels);
        // The exception still leaves a result to read: temporary, so the caller can go on without
        // a new set-up.
        EXPECT_EQ(capturer->LastCapture().kind, CaptureResult::Kind::kTemporary);
        EXPECT_NE(capturer->LastCapture().kind, CaptureResult::Kind::kLost);

        // The next frame works, and is whole: the failed one's change (row 0)
        // is not in its rectangles.
        tp::QueueFrame(tp::PatternPixels(4, 3, 3), 3);
        tp::SetDirtyRects({RECT{0, 2, 4, 3}});
        ASSERT_TRUE(capturer->CaptureFrame(kept, 16));
        EXPECT_EQ(kept.pixels, tp::PatternPixels(4, 3, 3));
        // The rectangle names row 2 alone, but the kept pixels are still those of picture 1.
        // Copying just that row would leave rows 0 and 1 two pictures old, so all three are
        // expected.
        EXPECT_EQ(kept.updatedRows, (std::vector<RowSpan>{{0, 3}}));
        DestroyAndExpectAllReleased();
        EXPECT_TRUE(tp::AllReleased());
    }
}

}  // namespace
