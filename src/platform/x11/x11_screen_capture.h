#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "common/row_span.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_monitors.h"
#include "platform/x11/x11_row_image.h"

// One grab of the changed rows for every duplication of one X screen:
// while two or more duplications (of different RandR monitors, or of a
// monitor and the whole screen) read one screen of one display, their
// frames are read out of one full-width image of the root window, read on
// a connection of the screen's own, so that rows changed on two monitors
// are asked of the server once, not once a monitor, and no copy is made
// on the way: a duplication's staging texture maps its monitor's part of
// the image. Shared within the process, made by the first duplication of
// the screen and released with the last; with one duplication there is no
// image, and that duplication reads its rows itself, as it would alone.
//
// Which rows of the image are current? Its connection holds a DAMAGE
// subscription of its own on the root window. Every copy first empties it
// (one round trip): a row of a monitor is current for that monitor when it
// was read after the damage was emptied and no damage emptied since then
// touches it, in the monitor's columns. The rows of the monitor that are
// not are then read, full width, together with the rows of other
// monitors' damage that overlap them (their next copy finds them
// current); after that every row of the monitor is current.
//
// The copy serves a frame whose damage its duplication emptied on its own
// connection and saw emptied (its answer came before the copy starts):
// the emptying here comes later, so whatever the frame's damage covers is
// in the image as new as the server had it then, or newer. Drawing after
// that frame's damage was emptied is reported to the duplication anew, so
// pixels newer than its frame are taken again with the next frame. Until
// the staging texture is unmapped, no other copy writes into the image
// (one that would waits a little, then reads its rows itself).
class X11ScreenCapture {
public:
    struct SharedImage;

    // A monitor's part of the shared image, as a copy handed it out; kept
    // alive by the view, and not written by other copies while mapped.
    class View {
    public:
        View();
        ~View();
        View(const View&) = delete;
        View& operator=(const View&) = delete;

        explicit operator bool() const { return image_ != nullptr; }
        // Waits, boundedly, for a copy writing into the image to finish;
        // false when it did not.
        bool Map();
        void Unmap();
        void Reset();
        const uint8_t* data() const { return base_; }
        size_t pitch() const { return pitch_; }

    private:
        friend class X11ScreenCapture;
        std::shared_ptr<SharedImage> image_;
        const uint8_t* base_ = nullptr;
        size_t pitch_ = 0;
        bool mapped_ = false;
    };

    // A duplication's place in its screen's capture; leaves it when it goes.
    class Consumer {
    public:
        ~Consumer();
        Consumer(const Consumer&) = delete;
        Consumer& operator=(const Consumer&) = delete;

        enum class Copied { Done, Failed, NotShared };
        // Makes every row of the monitor current in the shared image,
        // reading from the server what is not, and hands out the
        // monitor's part of it in `*view`; `frameRows` (the monitor's
        // rows) are those the frame's damage touched. NotShared when no
        // other duplication reads the screen or the shared image cannot
        // serve this copy (then the caller reads the rows itself).
        Copied Copy(const std::vector<RowSpan>& frameRows, View* view);

    private:
        friend class X11ScreenCapture;
        Consumer(std::shared_ptr<X11ScreenCapture> screen, const X11Rect& monitor);

        std::shared_ptr<X11ScreenCapture> screen_;
        X11Rect monitor_;
        // Per row of the monitor: whether the image holds it current.
        std::vector<uint8_t> current_;
        // Per row of the monitor: whether any copy read it since this
        // monitor's last one.
        std::vector<uint8_t> readSinceCopy_;
        // Rows of the monitor (in root coordinates) damaged since its last
        // copy: what a copy of another monitor reads along when it overlaps.
        std::vector<RowSpan> pending_;
    };

    // Joins the capture of screen `screen` of display `display` with the
    // monitor at `monitor` (root coordinates). The second to join opens the
    // shared image; one that cannot be opened leaves every duplication
    // reading its own rows. Null while sharing is off.
    static std::shared_ptr<Consumer> Join(const std::string& display, int screen, const X11Rect& monitor);

    // Image requests made for shared copies in this process, for tests and
    // benchmarks.
    static int64_t Grabs() { return grabs_.load(); }
    // Whether duplications that join from now on share (they do unless
    // told otherwise); a benchmark's floor turns it off.
    static void Share(bool on) { sharing_ = on; }

    X11ScreenCapture(std::string display, int screen);
    ~X11ScreenCapture();

private:
    struct Grabber;

    void Add(Consumer* consumer);
    void Remove(Consumer* consumer);
    bool OpenGrabber();
    Consumer::Copied CopyFor(Consumer& consumer, const std::vector<RowSpan>& frameRows, View* view);
    unsigned int SendDamageFetch();
    bool TakeDamage(unsigned int fetch);
    bool Read(std::vector<RowSpan>* rows);
    Consumer::Copied ReadFailed();
    void ForgetCurrent();
    std::vector<RowSpan> RowsToRead(const Consumer& consumer, const std::vector<RowSpan>& bands, bool early) const;
    void NoteRead(const std::vector<RowSpan>& rows);

    const std::string display_;
    const int screen_;
    std::mutex mutex_;
    std::vector<Consumer*> consumers_;
    std::unique_ptr<Grabber> grabber_;
    bool grabberFailed_ = false;

    static std::atomic<int64_t> grabs_;
    static std::atomic<bool> sharing_;
};
