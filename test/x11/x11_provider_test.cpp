// The X11 provider through the DXGI-shaped interfaces themselves, for what
// the capturer does not show: failures without a display, several screens,
// servers that cannot be duplicated, the shared-memory decision, object
// lifetimes and the staging texture's limits.

#include <gtest/gtest.h>

#include <X11/Xauth.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "capture/dxgi_capturer.h"
#include "common/com_ref.h"
#include "platform/dxgi.h"
#include "platform/x11/x11_staging_texture.h"
#include "x11_test_support.h"

namespace {

// Drives the factory, adapters, outputs, devices, duplications and staging textures directly,
// against Xvfb servers started with the options a test is about, or against no server at all. A
// frame travels from DuplicateOutput and AcquireNextFrame through CopyResource into a staging
// texture, is mapped, and is compared with the pattern painted beforehand. The provider finds its
// server through the environment, so a test has to export the server before it creates a factory
// or device. Failures are checked by their HRESULT, where a negative value is an error, and often
// by the out pointer being null.
const D3D_FEATURE_LEVEL kLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1};

// The cast drops the type, so the interface id passed beside it has to be the one of T; the
// compiler cannot check that.
template <class T>
void** Out(T** pointer) {
    return reinterpret_cast<void**>(pointer);
}

struct Device {
    ComRef<ID3D11Device> device;
    ComRef<ID3D11DeviceContext> context;
};

// Both raw pointers start null and are wrapped whatever the result, so after a failure the members
// of `out` are empty unless the call wrote to them, which the NoDisplay test checks.
HRESULT CreateDefaultDevice(Device* out) {
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    const HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, kLevels, 2,
                                         D3D11_SDK_VERSION, &device, nullptr, &context);
    out->device = ComRef<ID3D11Device>(device);
    out->context = ComRef<ID3D11DeviceContext>(context);
    return hr;
}

// Output `index` of the device's adapter, as IDXGIOutput1.
ComRef<IDXGIOutput1> OutputOf(ID3D11Device* device, UINT index) {
    // Walks device, DXGI device, adapter, output, IDXGIOutput1, and releases each object once the
    // next has been asked for. A step that yields null ends the walk with an empty reference,
    // which callers test for.
    IDXGIDevice* dxgiDevice = nullptr;
    IDXGIAdapter* adapter = nullptr;
    IDXGIOutput* output = nullptr;
    IDXGIOutput1* output1 = nullptr;
    // EXPECT and an explicit null check, because GoogleTest's ASSERT macros return without a value
    // and cannot be used in a function that returns one.
    EXPECT_GE(device->QueryInterface(IID_IDXGIDevice, Out(&dxgiDevice)), 0);
    if (dxgiDevice == nullptr) return {};
    EXPECT_GE(dxgiDevice->GetParent(IID_IDXGIAdapter, Out(&adapter)), 0);
    dxgiDevice->Release();
    if (adapter == nullptr) return {};
    EXPECT_GE(adapter->EnumOutputs(index, &output), 0);
    adapter->Release();
    if (output == nullptr) return {};
    EXPECT_GE(output->QueryInterface(IID_IDXGIOutput1, Out(&output1)), 0);
    output->Release();
    // No Release here, unlike the steps above: the reference from QueryInterface passes to the
    // ComRef.
    return ComRef<IDXGIOutput1>(output1);
}

// A description the provider accepts: one mip level, one array slice, one sample, four bytes a
// pixel, readable by the CPU. The refusal test changes one field of it at a time.
D3D11_TEXTURE2D_DESC StagingDesc(UINT width, UINT height) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc = DXGI_SAMPLE_DESC{1, 0};
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    return desc;
}

TEST(NoDisplay, FactoryDeviceAndSetUpFail) {
    DisplayEnvironment environment;
    struct Case {
        const char* what;
        const char* display;  // null: unset
    };
    const Case cases[] = {
        {"DISPLAY unset", nullptr},
        {"DISPLAY empty", ""},
        {"no server on that display", ":4999"},
        {"not a display name", "nonsense"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Unset and empty are separate cases, and setenv cannot be given a null value.
        if (c.display == nullptr) {
            unsetenv("DISPLAY");
        } else {
            setenv("DISPLAY", c.display, 1);
        }
        // Starts as a non-null pointer, so the null check below proves that the failing call wrote
        // to it; the value is never dereferenced.
        IDXGIFactory1* factory = reinterpret_cast<IDXGIFactory1*>(&environment);  // must be cleared
        EXPECT_LT(CreateDXGIFactory1(IID_IDXGIFactory1, Out(&factory)), 0);
        EXPECT_EQ(factory, nullptr);
        Device device;
        EXPECT_LT(CreateDefaultDevice(&device), 0);
        EXPECT_FALSE(device.device);
        EXPECT_FALSE(device.context);

        DXGICapturer capturer;
        EXPECT_FALSE(capturer.Initialize(0));
        EXPECT_FALSE(capturer.InitializeAtPosition(0, 0));
        FrameData frame;
        // After two failed initialisations the capturer has nothing to read from, and has to
        // return false rather than crash.
        EXPECT_FALSE(capturer.CaptureFrame(frame, 0));
    }
}

// An authority file of one MIT-MAGIC-COOKIE-1 entry for this host's local
// connections to display `number`, removed with the object; XAUTHORITY
// names it while the object lives.
class AuthorityFile {
public:
    // If no file can be made, path_ stays empty and the environment is untouched; the destructor
    // takes the empty path as having nothing to undo. Tests have to check written() before they
    // rely on the entry.
    AuthorityFile(const std::string& number, const std::string& cookie) {
        // A writable array, since mkstemp replaces the X's in place with the name it chose.
        char pattern[] = "/tmp/qm-xauth-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) return;
        path_ = pattern;
        char host[256] = {};
        // One byte is held back so that the zeroed array stays terminated even if the host name is
        // cut short.
        gethostname(host, sizeof(host) - 1);
        // Xauth's fields are plain char pointers, so the name and the strings below are writable
        // copies that live until the entry is written.
        static char kName[] = "MIT-MAGIC-COOKIE-1";
        std::string address = host, display = number, data = cookie;
        // The fields are counted, not terminated, hence the - 1 that leaves out the name's closing
        // zero. With FamilyLocal the address is the host name.
        Xauth entry{FamilyLocal,
                    static_cast<unsigned short>(address.size()), &address[0],
                    static_cast<unsigned short>(display.size()), &display[0],
                    static_cast<unsigned short>(sizeof(kName) - 1), kName,
                    static_cast<unsigned short>(data.size()), &data[0]};
        // From here the stream owns the descriptor, and fclose closes both. It also flushes the
        // entry, so the file is complete before a server or client is pointed at it.
        FILE* file = fdopen(fd, "wb");
        written_ = file != nullptr && XauWriteAuth(file, &entry) == 1;
        if (file != nullptr) std::fclose(file);
        // Copied into a string before setenv, which may invalidate the pointer getenv returned.
        // The flag keeps an unset variable apart from an empty one, so that each is restored as it
        // was.
        const char* before = std::getenv("XAUTHORITY");
        if (before != nullptr) before_ = before;
        hadBefore_ = before != nullptr;
        setenv("XAUTHORITY", path_.c_str(), 1);
    }
    // Objects may nest if they are destroyed in reverse order: a client's file made while the
    // server's is in force gives XAUTHORITY back to the server's.
    ~AuthorityFile() {
        if (path_.empty()) return;
        std::remove(path_.c_str());
        if (hadBefore_) setenv("XAUTHORITY", before_.c_str(), 1);
        else unsetenv("XAUTHORITY");
    }
    bool written() const { return written_; }
    const std::string& path() const { return path_; }

private:
    std::string path_, before_;
    bool hadBefore_ = false;
    bool written_ = false;
};

// xcb writes a refused connection's reason on standard error: kept out of
// the log while the object lives.
class QuietStderr {
public:
    // Keeps a second descriptor for the real standard error, then points descriptor 2 at
    // /dev/null. The opened descriptor can be closed at once because 2 is its own reference. The
    // change holds for the whole process.
    QuietStderr() : saved_(dup(STDERR_FILENO)) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    ~QuietStderr() {
        // Puts the saved stream back before its copy is closed; the other way round there would be
        // nothing left to restore from.
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }

private:
    int saved_;
};

// The provider connects on its own and must find the cookie xcb would
// have sent.
TEST(Authorisation, AServerThatWantsACookieLetsInOnlyItsCookie) {
    DisplayEnvironment environment;
    // Sixteen characters used as raw bytes, which makes the 128 bits a cookie of this kind has.
    const std::string cookie = "0123456789abcdef";
    // The server takes every cookie of its file, which it reads after it
    // has said it listens: the file stays.
    AuthorityFile serverFile("0", cookie);
    ASSERT_TRUE(serverFile.written());
    XvfbServer::Options options;
    options.extraArgs = {"-auth", serverFile.path()};
    std::unique_ptr<XvfbServer> server = StartServer(options);
    ASSERT_TRUE(server);
    server->Export();
    // Drops the leading colon, since an authority entry names the display by its number alone:
    // ":99" gives "99".
    const std::string number = server->display().substr(1);
    struct Case {
        const char* what;
        std::string number, cookie;
        bool admitted;
    };
    // The last case carries the right cookie under another number, "991" for display "99", so it
    // fails only if the lookup compares the display and not just the host.
    const Case cases[] = {
        {"its cookie", number, cookie, true},
        {"another cookie", number, "fedcba9876543210", false},
        {"a cookie for another display", number + "1", cookie, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the server's file in XAUTHORITY for one round; the server was told its own path
        // by -auth and does not depend on the variable.
        AuthorityFile clientFile(c.number, c.cookie);
        ASSERT_TRUE(clientFile.written());
        IDXGIFactory1* factory = nullptr;
        HRESULT hr = S_OK;
        {
            // The inner block limits the silence to the one call that may be refused.
            QuietStderr quiet;
            hr = CreateDXGIFactory1(IID_IDXGIFactory1, Out(&factory));
        }
        EXPECT_EQ(hr >= 0, c.admitted) << std::hex << hr;
        if (factory != nullptr) factory->Release();
    }
}

TEST(TwoScreens, AdaptersAreTheScreensAndEachCapturesItsOwnRootWindow) {
    DisplayEnvironment environment;
    XvfbServer::Options options;
    // Adds screen 1 beside the default screen 0. The two sizes differ, so a mix-up of adapters
    // shows in the output's rectangle.
    options.extraArgs = {"-screen", "1", "800x600x24"};
    std::unique_ptr<XvfbServer> server = StartServer(options);
    ASSERT_TRUE(server);
    server->Export();

    IDXGIFactory1* rawFactory = nullptr;
    ASSERT_GE(CreateDXGIFactory1(IID_IDXGIFactory1, Out(&rawFactory)), 0);
    ComRef<IDXGIFactory1> factory(rawFactory);
    const RECT sizes[] = {{0, 0, 1920, 1080}, {0, 0, 800, 600}};
    for (UINT a = 0; a < 2; ++a) {
        SCOPED_TRACE(a);
        IDXGIAdapter1* rawAdapter = nullptr;
        ASSERT_GE(factory->EnumAdapters1(a, &rawAdapter), 0);
        ComRef<IDXGIAdapter1> adapter(rawAdapter);

        DXGI_ADAPTER_DESC1 desc{};
        adapter->GetDesc1(&desc);
        const std::wstring text(desc.Description);
        // Description holds 128 characters, the last of them the terminator, so a longer text has
        // to have been cut.
        EXPECT_LE(text.size(), 127u);
        const std::string display = server->display();
        EXPECT_NE(text.find(std::wstring(display.begin(), display.end())), std::wstring::npos);
        EXPECT_NE(text.find(L"The X.Org Foundation"), std::wstring::npos);

        IDXGIOutput* rawOutput = nullptr;
        ASSERT_GE(adapter->EnumOutputs(0, &rawOutput), 0);
        ComRef<IDXGIOutput> output(rawOutput);
        DXGI_OUTPUT_DESC outputDesc{};
        output->GetDesc(&outputDesc);
        EXPECT_EQ(outputDesc.DesktopCoordinates.right, sizes[a].right);
        EXPECT_EQ(outputDesc.DesktopCoordinates.bottom, sizes[a].bottom);

        // Capture of this screen, by hand: pattern painted on screen a.
        const std::string screen = display + "." + std::to_string(a);
        // Pattern 30 goes on screen 0 and 31 on screen 1, so reading the wrong root window fails
        // the comparison.
        PaintPattern(screen, 30 + static_cast<int>(a));
        ID3D11Device* rawDevice = nullptr;
        ID3D11DeviceContext* rawContext = nullptr;
        // Direct3D wants the driver type UNKNOWN when an adapter is given; HARDWARE goes with a
        // null adapter, as in CreateDefaultDevice.
        ASSERT_GE(D3D11CreateDevice(adapter.get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, kLevels, 2,
                                    D3D11_SDK_VERSION, &rawDevice, nullptr, &rawContext),
                  0);
        ComRef<ID3D11Device> device(rawDevice);
        ComRef<ID3D11DeviceContext> context(rawContext);
        IDXGIOutput1* rawOutput1 = nullptr;
        ASSERT_GE(output->QueryInterface(IID_IDXGIOutput1, Out(&rawOutput1)), 0);
        ComRef<IDXGIOutput1> output1(rawOutput1);
        IDXGIOutputDuplication* rawDuplication = nullptr;
        ASSERT_GE(output1->DuplicateOutput(device.get(), &rawDuplication), 0);
        ComRef<IDXGIOutputDuplication> duplication(rawDuplication);

        DXGI_OUTDUPL_FRAME_INFO info{};
        IDXGIResource* rawResource = nullptr;
        // A zero timeout is enough: the first frame of a duplication is the desktop as it stands
        // and waits for no damage.
        ASSERT_GE(duplication->AcquireNextFrame(0, &info, &rawResource), 0);
        ComRef<IDXGIResource> resource(rawResource);
        ID3D11Texture2D* rawDesktop = nullptr;
        ASSERT_GE(resource->QueryInterface(IID_ID3D11Texture2D, Out(&rawDesktop)), 0);
        ComRef<ID3D11Texture2D> desktop(rawDesktop);
        const D3D11_TEXTURE2D_DESC staging = StagingDesc(static_cast<UINT>(sizes[a].right),
                                                         static_cast<UINT>(sizes[a].bottom));
        ID3D11Texture2D* rawStaging = nullptr;
        ASSERT_GE(device->CreateTexture2D(&staging, nullptr, &rawStaging), 0);
        ComRef<ID3D11Texture2D> stagingTexture(rawStaging);
        // The desktop image is read by way of a staging texture, whose description asks for CPU
        // access and has the same size.
        context->CopyResource(stagingTexture.get(), desktop.get());
        D3D11_MAPPED_SUBRESOURCE mapped{};
        ASSERT_GE(context->Map(stagingTexture.get(), 0, D3D11_MAP_READ, 0, &mapped), 0);
        FrameData frame;
        frame.width = sizes[a].right;
        frame.height = sizes[a].bottom;
        const BYTE* bytes = static_cast<const BYTE*>(mapped.pData);
        // Copied out while the texture is mapped, because pData is valid only until Unmap. For
        // screen 1 that is 3200 bytes a row times 600 rows, 1,920,000 in all.
        frame.pixels.assign(bytes, bytes + static_cast<size_t>(mapped.RowPitch) * frame.height);
        // FrameData gets no pitch of its own here, so the rows have to be packed with no padding
        // for the comparison to hold.
        EXPECT_EQ(mapped.RowPitch, static_cast<UINT>(frame.width) * 4);
        EXPECT_TRUE(ShowsPattern(frame, 30 + static_cast<int>(a)));
        context->Unmap(stagingTexture.get(), 0);
        EXPECT_GE(duplication->ReleaseFrame(), 0);
    }
    IDXGIAdapter1* past = nullptr;
    EXPECT_EQ(factory->EnumAdapters1(2, &past), DXGI_ERROR_NOT_FOUND);
}

TEST(UnsupportedServer, DuplicationFailsWithUnsupported) {
    DisplayEnvironment environment;
    struct Case {
        const char* what;
        XvfbServer::Options options;
    };
    XvfbServer::Options shallow;
    shallow.depth = 16;
    XvfbServer::Options noDamage;
    // Xvfb's -extension switches the named extension off.
    noDamage.extraArgs = {"-extension", "DAMAGE"};
    const Case cases[] = {{"16-bit root visual", shallow}, {"no DAMAGE extension", noDamage}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<XvfbServer> server = StartServer(c.options);
        ASSERT_TRUE(server);
        server->Export();
        Device device;
        // Creating the device and finding its output still succeed on such a server; only
        // DuplicateOutput refuses, with a code that callers can tell from other failures.
        ASSERT_GE(CreateDefaultDevice(&device), 0);
        ComRef<IDXGIOutput1> output = OutputOf(device.device.get(), 0);
        ASSERT_TRUE(output);
        IDXGIOutputDuplication* duplication = nullptr;
        EXPECT_EQ(output->DuplicateOutput(device.device.get(), &duplication), DXGI_ERROR_UNSUPPORTED);
        EXPECT_EQ(duplication, nullptr);
    }
}

// Without RandR there are no monitors and no screen changes: the one
// output is the root window, and capture works as ever.
TEST(ServerWithoutRandr, TheRootWindowIsTheOutput) {
    DisplayEnvironment environment;
    XvfbServer::Options options;
    options.width = 1024;
    options.height = 768;
    options.extraArgs = {"-extension", "RANDR"};
    std::unique_ptr<XvfbServer> server = StartServer(options);
    ASSERT_TRUE(server);
    server->Export();
    PaintPattern(server->display(), 8);
    DXGICapturer capturer;
    // The last pixel of a 1024x768 root window, so an output even one pixel too small would not
    // contain it.
    ASSERT_TRUE(capturer.InitializeAtPosition(1023, 767));
    EXPECT_EQ(capturer.width, 1024);
    EXPECT_EQ(capturer.height, 768);
    FrameData frame;
    ASSERT_TRUE(capturer.CaptureFrame(frame, 0));
    EXPECT_TRUE(ShowsPattern(frame, 8));
    PaintPattern(server->display(), 9);
    // The first capture needed no damage; this one shows that changes are still noticed without
    // RandR, within 3000 ms.
    ASSERT_TRUE(capturer.CaptureFrame(frame, 3000));
    EXPECT_TRUE(ShowsPattern(frame, 9));
}

TEST(StagingTexture, UsesSharedMemoryExactlyWhenTheServerOffersIt) {
    DisplayEnvironment environment;
    for (bool shm : {true, false}) {
        SCOPED_TRACE(shm ? "with MIT-SHM" : "without MIT-SHM");
        XvfbServer::Options options;
        options.shm = shm;
        // A pointer the test does not own and must not delete, unlike the unique_ptr from
        // StartServer.
        XvfbServer* server = SharedServer(options);
        ASSERT_NE(server, nullptr);
        server->Export();
        Device device;
        ASSERT_GE(CreateDefaultDevice(&device), 0);
        const D3D11_TEXTURE2D_DESC desc = StagingDesc(1920, 1080);
        ID3D11Texture2D* texture = nullptr;
        ASSERT_GE(device.device->CreateTexture2D(&desc, nullptr, &texture), 0);
        ComRef<ID3D11Texture2D> held(texture);
        // The interface does not tell how the memory is held, so the test goes down to the
        // concrete class. The cast gives null if the provider returned another type.
        const auto* staging = dynamic_cast<X11StagingTexture*>(texture);
        ASSERT_NE(staging, nullptr);
        EXPECT_EQ(staging->usesSharedMemory(), shm);
    }
}

TEST(StagingTexture, RefusesWhatCaptureCannotFill) {
    DisplayEnvironment environment;
    XvfbServer* server = SharedServer({});
    ASSERT_NE(server, nullptr);
    server->Export();
    Device device;
    ASSERT_GE(CreateDefaultDevice(&device), 0);

    struct Case {
        const char* what;
        // A plain function pointer suffices because the lambdas below capture nothing.
        void (*change)(D3D11_TEXTURE2D_DESC&);
    };
    // 16385 is one above Direct3D 11's limit of 16384 for a texture's side, and zero mip levels
    // asks for a full chain instead of a single level.
    const Case cases[] = {
        {"no width", [](D3D11_TEXTURE2D_DESC& d) { d.Width = 0; }},
        {"wider than Direct3D allows", [](D3D11_TEXTURE2D_DESC& d) { d.Width = 16385; }},
        {"a mip chain", [](D3D11_TEXTURE2D_DESC& d) { d.MipLevels = 0; }},
        {"another format", [](D3D11_TEXTURE2D_DESC& d) { d.Format = DXGI_FORMAT_UNKNOWN; }},
        {"GPU usage", [](D3D11_TEXTURE2D_DESC& d) { d.Usage = D3D11_USAGE_DEFAULT; }},
        {"no CPU read", [](D3D11_TEXTURE2D_DESC& d) { d.CPUAccessFlags = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built afresh for each case, so a refusal can come only from the one field changed.
        D3D11_TEXTURE2D_DESC desc = StagingDesc(64, 64);
        c.change(desc);
        ID3D11Texture2D* texture = nullptr;
        EXPECT_LT(device.device->CreateTexture2D(&desc, nullptr, &texture), 0);
        EXPECT_EQ(texture, nullptr);
    }
}

// Each object keeps what it needs alive: here everything but the
// duplication, the context and the staging texture is released before the
// first frame, and those three go in an order unlike their creation's.
TEST(Lifetime, ObjectsOutliveTheObjectsThatMadeThem) {
    DisplayEnvironment environment;
    XvfbServer* server = SharedServer({});
    ASSERT_NE(server, nullptr);
    server->Export();
    PaintPattern(server->display(), 12);

    // Declared outside the block so that these three survive it, while the device and the output
    // are released at its end.
    ComRef<IDXGIOutputDuplication> duplication;
    ComRef<ID3D11DeviceContext> context;
    ComRef<ID3D11Texture2D> staging;
    {
        Device device;
        ASSERT_GE(CreateDefaultDevice(&device), 0);
        ComRef<IDXGIOutput1> output = OutputOf(device.device.get(), 0);
        ASSERT_TRUE(output);
        IDXGIOutputDuplication* rawDuplication = nullptr;
        ASSERT_GE(output->DuplicateOutput(device.device.get(), &rawDuplication), 0);
        duplication = ComRef<IDXGIOutputDuplication>(rawDuplication);

        // One duplication at a time reads a device's connection.
        IDXGIOutputDuplication* second = nullptr;
        // Refused while the first duplication is alive, even though the output and the device are
        // the same; the out pointer stays null.
        EXPECT_EQ(output->DuplicateOutput(device.device.get(), &second), DXGI_ERROR_NOT_CURRENTLY_AVAILABLE);
        EXPECT_EQ(second, nullptr);

        const D3D11_TEXTURE2D_DESC desc = StagingDesc(1920, 1080);
        ID3D11Texture2D* rawStaging = nullptr;
        ASSERT_GE(device.device->CreateTexture2D(&desc, nullptr, &rawStaging), 0);
        staging = ComRef<ID3D11Texture2D>(rawStaging);
        // Moved out, so that the destruction of `device` at the end of the block does not release
        // the context as well.
        context = std::move(device.context);
    }

    DXGI_OUTDUPL_FRAME_INFO info{};
    IDXGIResource* rawResource = nullptr;
    // The first call made after the device and the output have been let go; the duplication alone
    // has to keep the connection usable.
    ASSERT_GE(duplication->AcquireNextFrame(0, &info, &rawResource), 0);
    ID3D11Texture2D* desktop = nullptr;
    ASSERT_GE(rawResource->QueryInterface(IID_ID3D11Texture2D, Out(&desktop)), 0);
    rawResource->Release();
    EXPECT_GE(duplication->ReleaseFrame(), 0);
    duplication.Reset();  // the desktop image outlives its duplication

    // Reads the desktop image after both its frame and its duplication are gone, so the image
    // itself has to hold what the copy needs.
    context->CopyResource(staging.get(), desktop);
    desktop->Release();
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_GE(context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped), 0);
    context.Reset();  // the mapping outlives the context
    FrameData frame;
    frame.width = 1920;
    frame.height = 1080;
    const BYTE* bytes = static_cast<const BYTE*>(mapped.pData);
    // Takes the rows as packed, 1920 * 4 = 7680 bytes each and 8,294,400 in all, and reads them
    // after the context that mapped them was released.
    frame.pixels.assign(bytes, bytes + static_cast<size_t>(1920) * 1080 * 4);
    EXPECT_TRUE(ShowsPattern(frame, 12));
}

}  // namespace
