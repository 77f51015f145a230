#include "platform/x11/x11_screen_capture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include <xcb/damage.h>

#include "platform/x11/x11_damage_clip.h"

std::atomic<int64_t> X11ScreenCapture::grabs_{0};
std::atomic<bool> X11ScreenCapture::sharing_{true};

namespace {

// How long a copy waits for a mapped view of another thread's duplication
// before it reads its own rows instead; a view is held for one frame's
// copy out of it.
constexpr auto kViewWait = std::chrono::milliseconds(50);

}  // namespace

// The image, and the lock that mapped views hold shared and a copy that
// writes into it holds alone.
struct X11ScreenCapture::SharedImage {
    SharedImage(std::shared_ptr<X11Connection> connection, int32_t width, int32_t height)
        : image(std::move(connection), width, height) {}
    X11RowImage image;
    std::shared_timed_mutex readers;
};

X11ScreenCapture::View::View() = default;

X11ScreenCapture::View::~View() { Reset(); }

bool X11ScreenCapture::View::Map() {
    if (!image_ || mapped_) return false;
    mapped_ = image_->readers.try_lock_shared_for(std::chrono::milliseconds(X11RowImage::kReadMs));
    return mapped_;
}

void X11ScreenCapture::View::Unmap() {
    if (mapped_) image_->readers.unlock_shared();
    mapped_ = false;
}

void X11ScreenCapture::View::Reset() {
    Unmap();
    image_.reset();
    base_ = nullptr;
    pitch_ = 0;
}

// The image's own connection, its DAMAGE subscription and the region the
// damage is emptied into. The connection goes last: the image's segment is
// detached on it.
struct X11ScreenCapture::Grabber {
    std::shared_ptr<X11Connection> connection;
    xcb_window_t root = 0;
    X11Rect rootRect;
    xcb_damage_damage_t damage = 0;
    xcb_xfixes_region_t region = 0;
    std::shared_ptr<SharedImage> image;
};

namespace {

std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::weak_ptr<X11ScreenCapture>>& Registry() {
    static std::vector<std::weak_ptr<X11ScreenCapture>> screens;
    return screens;
}

// The screen's capture, made when it has none.
std::shared_ptr<X11ScreenCapture> ScreenOf(const std::string& display, int screen,
                                           bool (*same)(const X11ScreenCapture&, const std::string&, int)) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto& screens = Registry();
    screens.erase(std::remove_if(screens.begin(), screens.end(), [](const auto& s) { return s.expired(); }),
                  screens.end());
    for (const auto& weak : screens) {
        if (auto live = weak.lock(); live && same(*live, display, screen)) return live;
    }
    auto made = std::make_shared<X11ScreenCapture>(display, screen);
    screens.push_back(made);
    return made;
}

// Rows [first, last) of `flags` that are clear, as spans moved by `offset`.
void AddClearRuns(const std::vector<uint8_t>& flags, int32_t first, int32_t last, int32_t offset,
                  std::vector<RowSpan>* runs) {
    for (int32_t row = first; row < last;) {
        if (flags[row] != 0) {
            ++row;
            continue;
        }
        const int32_t top = row;
        while (row < last && flags[row] == 0) ++row;
        runs->push_back(RowSpan{top + offset, row + offset});
    }
}

bool Overlaps(const RowSpan& a, const RowSpan& b) { return a.top < b.bottom && b.top < a.bottom; }

}  // namespace

std::shared_ptr<X11ScreenCapture::Consumer> X11ScreenCapture::Join(const std::string& display, int screen,
                                                                   const X11Rect& monitor) {
    auto same = [](const X11ScreenCapture& s, const std::string& d, int n) { return s.display_ == d && s.screen_ == n; };
    if (!sharing_) return nullptr;
    std::shared_ptr<X11ScreenCapture> shared = ScreenOf(display, screen, same);
    return std::shared_ptr<Consumer>(new Consumer(std::move(shared), monitor));
}

X11ScreenCapture::X11ScreenCapture(std::string display, int screen) : display_(std::move(display)), screen_(screen) {}

X11ScreenCapture::~X11ScreenCapture() = default;

X11ScreenCapture::Consumer::Consumer(std::shared_ptr<X11ScreenCapture> screen, const X11Rect& monitor)
    : screen_(std::move(screen)),
      monitor_(monitor),
      current_(static_cast<size_t>(std::max(0, monitor.height)), 0),
      readSinceCopy_(current_.size(), 0) {
    screen_->Add(this);
}

X11ScreenCapture::Consumer::~Consumer() { screen_->Remove(this); }

X11ScreenCapture::Consumer::Copied X11ScreenCapture::Consumer::Copy(const std::vector<RowSpan>& frameRows,
                                                                    View* view) {
    return screen_->CopyFor(*this, frameRows, view);
}

void X11ScreenCapture::Add(Consumer* consumer) {
    std::lock_guard<std::mutex> lock(mutex_);
    consumers_.push_back(consumer);
    if (consumers_.size() >= 2 && !grabber_ && !grabberFailed_) grabberFailed_ = !OpenGrabber();
}

// With one duplication left, it reads its rows itself again: the image,
// its connection and its segment go.
void X11ScreenCapture::Remove(Consumer* consumer) {
    std::lock_guard<std::mutex> lock(mutex_);
    consumers_.erase(std::remove(consumers_.begin(), consumers_.end(), consumer), consumers_.end());
    if (consumers_.size() < 2) {
        grabber_.reset();
        grabberFailed_ = false;
    }
}

bool X11ScreenCapture::OpenGrabber() {
    auto grabber = std::make_unique<Grabber>();
    if (FAILED(X11Connection::OpenDisplay(display_, &grabber->connection))) return false;
    X11Connection& connection = *grabber->connection;
    const xcb_screen_t* screen = connection.Screen(screen_);
    if (screen == nullptr || !connection.HasDamage() || !connection.HasXfixes()) return false;
    const MonotonicDeadline deadline = MonotonicDeadline::In(X11Connection::kReplyMs);
    if (!RootRect(connection, *screen, deadline, &grabber->rootRect)) return false;
    xcb_connection_t* c = connection.xcb();
    grabber->root = screen->root;
    grabber->damage = xcb_generate_id(c);
    grabber->region = xcb_generate_id(c);
    const xcb_void_cookie_t damageMade =
        xcb_damage_create_checked(c, grabber->damage, screen->root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    const xcb_void_cookie_t regionMade = xcb_xfixes_create_region_checked(c, grabber->region, 0, nullptr);
    if (!connection.Check({damageMade, regionMade}, deadline)) return false;
    grabber->image =
        std::make_shared<SharedImage>(grabber->connection, grabber->rootRect.width, grabber->rootRect.height);
    // The server fills pages of the segment this process has not touched;
    // a view reads a few rows of them at a time. Touched once here, so
    // that frames do not fault them in one band at a time.
    const X11RowImage& image = grabber->image->image;
    const volatile uint8_t* memory = grabber->image->image.data();
    for (size_t at = 0; at < image.pitch() * static_cast<size_t>(grabber->rootRect.height); at += 4096) (void)memory[at];
    grabber_ = std::move(grabber);
    ForgetCurrent();
    for (Consumer* consumer : consumers_) consumer->pending_.clear();
    return true;
}

// The rows the frame needs that nobody read since this monitor's last
// copy are read at once, in the same round trip as the damage (after it,
// on the same connection): they are current whatever the damage says.
// What the damage then leaves not current is read in a second one. Rows
// another copy read since are left to the damage to tell: the other
// monitor's frame of the same change finds them current.
X11ScreenCapture::Consumer::Copied X11ScreenCapture::CopyFor(Consumer& consumer, const std::vector<RowSpan>& frameRows,
                                                             View* view) {
    using Copied = Consumer::Copied;
    view->Reset();
    std::lock_guard<std::mutex> lock(mutex_);
    if (consumers_.size() < 2) return Copied::NotShared;
    if (!grabber_ && !grabberFailed_) grabberFailed_ = !OpenGrabber();
    if (!grabber_ || !consumer.monitor_.Inside(grabber_->rootRect)) return Copied::NotShared;
    const X11Rect& m = consumer.monitor_;
    // Kept while its lock is held: a failed read lets the grabber go.
    const std::shared_ptr<SharedImage> held = grabber_->image;
    std::unique_lock<std::shared_timed_mutex> writing(held->readers, std::defer_lock);
    // With what is not current already: the damage cannot make it so.
    std::vector<RowSpan> early = RowsToRead(consumer, frameRows, true);
    if (!early.empty()) AddRows(early, RowsToRead(consumer, {RowSpan{0, m.height}}, false));
    if (!early.empty() && !writing.try_lock_for(kViewWait)) return Copied::NotShared;
    const unsigned int fetch = SendDamageFetch();
    const bool earlyRead = early.empty() || Read(&early);
    if (!TakeDamage(fetch)) return Copied::NotShared;
    if (!earlyRead) return ReadFailed();
    NoteRead(early);
    std::vector<RowSpan> rows = RowsToRead(consumer, {RowSpan{0, m.height}}, false);
    if (!rows.empty()) {
        if (!writing.owns_lock() && !writing.try_lock_for(kViewWait)) return Copied::NotShared;
        if (!Read(&rows)) return ReadFailed();
        NoteRead(rows);
    }
    X11RowImage& image = grabber_->image->image;
    view->image_ = grabber_->image;
    view->pitch_ = image.pitch();
    view->base_ = image.data() + static_cast<size_t>(m.y - grabber_->rootRect.y) * image.pitch() +
                  static_cast<size_t>(m.x - grabber_->rootRect.x) * 4;
    consumer.pending_.clear();
    std::fill(consumer.readSinceCopy_.begin(), consumer.readSinceCopy_.end(), 0);
    return Copied::Done;
}

bool X11ScreenCapture::Read(std::vector<RowSpan>* rows) {
    ++grabs_;
    return grabber_->image->image.Read(grabber_->root, grabber_->rootRect, rows);
}

// Which bands arrived is not known, and the root window may have shrunk
// under the image: the next copy opens it anew.
X11ScreenCapture::Consumer::Copied X11ScreenCapture::ReadFailed() {
    grabber_.reset();
    return Consumer::Copied::Failed;
}

// Empties the image's damage into its region and asks for the region;
// the sequence of the question.
unsigned int X11ScreenCapture::SendDamageFetch() {
    xcb_connection_t* c = grabber_->connection->xcb();
    // Its own notifications: nothing waits on them.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) std::free(event);
    xcb_damage_subtract(c, grabber_->damage, XCB_NONE, grabber_->region);
    return xcb_xfixes_fetch_region(c, grabber_->region).sequence;
}

// Marks what the emptied damage touched as no longer current. Without an
// answer nothing is current.
bool X11ScreenCapture::TakeDamage(unsigned int fetch) {
    auto reply = grabber_->connection->Await<xcb_xfixes_fetch_region_reply_t>(
        xcb_xfixes_fetch_region_cookie_t{fetch}, MonotonicDeadline::In(X11RowImage::kReadMs));
    if (!reply) {
        ForgetCurrent();
        return false;
    }
    const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(reply.get());
    const int count = xcb_xfixes_fetch_region_rectangles_length(reply.get());
    for (Consumer* consumer : consumers_) {
        std::vector<RowSpan> damaged;
        RECT clipped{};
        for (int i = 0; i < count; ++i) {
            if (!X11ClipDamage(rects[i], consumer->monitor_, &clipped)) continue;
            std::fill(consumer->current_.begin() + clipped.top, consumer->current_.begin() + clipped.bottom, 0);
            damaged.push_back(RowSpan{clipped.top + consumer->monitor_.y, clipped.bottom + consumer->monitor_.y});
        }
        if (!damaged.empty()) AddRows(consumer->pending_, damaged);
    }
    return true;
}

void X11ScreenCapture::ForgetCurrent() {
    for (Consumer* consumer : consumers_) std::fill(consumer->current_.begin(), consumer->current_.end(), 0);
}

// The rows (of the root window) of `bands` that the image does not hold
// current for `consumer` (`early`: that nobody read since its last copy
// either), with every other monitor's damaged rows that overlap them and
// are not current for it: read together, full width, they cost one
// request instead of two.
std::vector<RowSpan> X11ScreenCapture::RowsToRead(const Consumer& consumer, const std::vector<RowSpan>& bands,
                                                  bool early) const {
    const std::vector<uint8_t>& skip = early ? consumer.readSinceCopy_ : consumer.current_;
    std::vector<RowSpan> rows;
    for (const RowSpan& band : bands) AddClearRuns(skip, band.top, band.bottom, consumer.monitor_.y, &rows);
    MergeRows(rows);
    if (rows.empty()) return rows;
    std::vector<RowSpan> others;
    for (const Consumer* other : consumers_) {
        if (other == &consumer) continue;
        for (const RowSpan& span : other->pending_) {
            AddClearRuns(other->current_, span.top - other->monitor_.y, span.bottom - other->monitor_.y,
                         other->monitor_.y, &others);
        }
    }
    // Each round adds at least one span or ends.
    for (bool grew = true; grew;) {
        grew = false;
        for (auto it = others.begin(); it != others.end();) {
            const bool joins = std::any_of(rows.begin(), rows.end(), [&](const RowSpan& r) { return Overlaps(r, *it); });
            if (!joins) {
                ++it;
                continue;
            }
            AddRows(rows, {*it});
            it = others.erase(it);
            grew = true;
        }
    }
    return rows;
}

// `rows` of the root window were read, full width: current for every
// monitor they cross.
void X11ScreenCapture::NoteRead(const std::vector<RowSpan>& rows) {
    for (Consumer* consumer : consumers_) {
        const X11Rect& m = consumer->monitor_;
        for (const RowSpan& span : rows) {
            const int32_t top = std::max(span.top, m.y) - m.y;
            const int32_t bottom = std::min(span.bottom, m.y + m.height) - m.y;
            if (top >= bottom) continue;
            std::fill(consumer->current_.begin() + top, consumer->current_.begin() + bottom, 1);
            std::fill(consumer->readSinceCopy_.begin() + top, consumer->readSinceCopy_.begin() + bottom, 1);
        }
    }
}
