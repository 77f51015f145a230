#pragma once

#include <mutex>
#include <string>

// The restore token of the latest portal session, which lets the next one
// start without the permission dialog. A token is good for one Start: each
// Start answers with a new one, which replaces the one kept.
//
// It is kept in $XDG_STATE_HOME/quillmere/portal-restore-token
// (~/.local/state when XDG_STATE_HOME is unset), mode 0600 in a folder of
// mode 0700, written through a new file renamed over the old one, so that
// a reader never sees half a token. Neither the folder nor the file is
// reached through a symbolic link, and a folder or file of another user is
// not used: a token found there could hand this user's screen to whoever
// put it there.
//
// Safe from any thread.
//
// An application that keeps the token itself sets it (the restoreToken
// option) before a start; the token it set is used instead of the file's.
class PortalTokenStore {
public:
    static PortalTokenStore& Instance();

    // The token for the next Start: the one set, else the file's; empty
    // when there is none.
    std::string Next();
    // The token a Start answered with; kept in memory and in the file.
    void Keep(const std::string& token);
    // The latest token, as Keep or Set left it.
    std::string Latest() const;
    // A token the application keeps itself; empty forgets it.
    void Set(const std::string& token);

    // The file's path, created folders and all; empty when no folder can
    // be had (no HOME, or a folder that is not safe to use).
    static std::string FilePath(bool create);

private:
    PortalTokenStore() = default;

    mutable std::mutex mutex_;
    std::string set_;
    std::string latest_;
};
