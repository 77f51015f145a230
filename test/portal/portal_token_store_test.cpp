// The restore token's file: where it goes, its modes, and that no link
// leads it elsewhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/portal/portal_token_store.h"

namespace fs = std::filesystem;

namespace {

// Runs the token store against a fresh temporary directory for each test, reached by pointing
// XDG_STATE_HOME inside it. The tests write through the store's single instance, then look at the
// disk directly for contents, modes and links. That instance is shared by the tests in a process,
// so each one keeps its own token before expecting anything back.
class TokenStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over
        // the X's.
        char pattern[] = "/tmp/qm-token-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        state_ = home_ / "state";
        setenv("XDG_STATE_HOME", state_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_STATE_HOME");
        fs::remove_all(home_);
    }

    // A missing file reads as an empty string, so comparing with the expected text also checks
    // that the file exists.
    static std::string Read(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static unsigned Mode(const fs::path& path) {
        struct stat info {};
        // lstat does not follow a link, so the mode is that of the path itself.
        EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 0777;
    }

    fs::path home_;
    fs::path state_;
};

TEST_F(TokenStoreTest, KeepsTheTokenInAPrivateFileMadeWithItsFolders) {
    PortalTokenStore::Instance().Keep("first");
    const fs::path file = state_ / "quillmere" / "portal-restore-token";
    EXPECT_EQ(Read(file), "first\n");
    EXPECT_EQ(Mode(file), 0600u);
    EXPECT_EQ(Mode(file.parent_path()), 0700u);
    // The second token must replace the first: appending would leave "first\nsecond\n".
    PortalTokenStore::Instance().Keep("second");
    EXPECT_EQ(Read(file), "second\n");
    EXPECT_EQ(PortalTokenStore::Instance().Latest(), "second");
    EXPECT_EQ(PortalTokenStore::FilePath(false), file.string());
}

TEST_F(TokenStoreTest, FollowsNoLink) {
    struct Case {
        const char* name;
        bool folderLinked;
    };
    for (const Case& c : {Case{"the folder a link", true}, Case{"the file a link", false}}) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's link but not its target, which lies outside state_.
        fs::remove_all(state_);
        fs::create_directories(state_);
        const fs::path elsewhere = home_ / (std::string("elsewhere-") + (c.folderLinked ? "folder" : "file"));
        const fs::path folder = state_ / "quillmere";
        const fs::path file = folder / "portal-restore-token";
        if (c.folderLinked) {
            fs::create_directories(elsewhere);
            fs::create_directory_symlink(elsewhere, folder);
        } else {
            fs::create_directories(folder);
            std::ofstream(elsewhere) << "untouched";
            fs::create_symlink(elsewhere, file);
        }
        PortalTokenStore::Instance().Keep("secret");
        if (c.folderLinked) {
            EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing written through the folder's link";
            EXPECT_EQ(PortalTokenStore::FilePath(false), "");
        } else {
            EXPECT_EQ(Read(elsewhere), "untouched");
            // The link gives way to a regular file holding the token, while its old target keeps
            // its text.
            EXPECT_FALSE(fs::is_symlink(file));
            EXPECT_EQ(Read(file), "secret\n");
        }
    }
}

TEST_F(TokenStoreTest, ATokenSetIsUsedOnceInPlaceOfTheOneKept) {
    PortalTokenStore& store = PortalTokenStore::Instance();
    store.Keep("kept");
    store.Set("given");
    EXPECT_EQ(store.Next(), "given");
    store.Keep("answered");
    // Were the set token not used up, this would return "given" again.
    EXPECT_EQ(store.Next(), "answered");
}

}  // namespace
