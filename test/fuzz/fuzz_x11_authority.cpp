// X authority files: well-formed entries mixed with damaged ones, cut
// short anywhere. The cookie found is the first matching entry before the
// first damaged one.

#include <optional>
#include <string>
#include <vector>

#include "fuzz_report.h"
#include "platform/x11/x11_authority.h"

namespace {

// Tests FindX11Cookie on files built in memory from up to six random entries. RandomEntry draws
// the fields and Bytes lays them out, while Matches decides from the fields alone whether an entry
// answers the one fixed question: local family, "host", number "3". RunCase works out the expected
// data while it builds the file, then compares.
const char kCookie[] = "MIT-MAGIC-COOKIE-1";

struct Entry {
    uint16_t family;
    std::string address, number, name, data;
};

// The length goes first, in two bytes, high byte first: the 18 characters of kCookie give 00 12.
// The longest field here has 40 bytes, so the size fits.
std::string Counted(const std::string& text) {
    return std::string{static_cast<char>(text.size() >> 8), static_cast<char>(text.size() & 0xFF)} + text;
}

std::string Bytes(const Entry& e) {
    return std::string{static_cast<char>(e.family >> 8), static_cast<char>(e.family & 0xFF)} + Counted(e.address) +
           Counted(e.number) + Counted(e.name) + Counted(e.data);
}

std::string Pick(FuzzRandom& random, std::initializer_list<const char*> choices) {
    const int64_t i = random.Between(0, static_cast<int64_t>(choices.size()) - 1);
    return *(choices.begin() + i);
}

Entry RandomEntry(FuzzRandom& random) {
    const uint16_t families[] = {kX11FamilyLocal, kX11FamilyInternet, kX11FamilyInternet6, kX11FamilyWild, 7};
    Entry e;
    e.family = families[random.Between(0, 4)];
    // Near misses on purpose: "hos", "30" and a cookie name without its last character catch a
    // comparison by prefix.
    e.address = Pick(random, {"host", "other", "", "hos"});
    e.number = Pick(random, {"3", "", "30", "4"});
    e.name = random.OneIn(4) ? Pick(random, {"XDM-AUTHORIZATION-1", "", "MIT-MAGIC-COOKIE-"}) : kCookie;
    e.data.resize(static_cast<size_t>(random.Between(0, 40)));
    for (char& c : e.data) c = static_cast<char>(random.Byte());
    return e;
}

bool Matches(const Entry& e) {
    const bool place = e.family == kX11FamilyWild || (e.family == kX11FamilyLocal && e.address == "host");
    return place && (e.number.empty() || e.number == "3") && e.name == kCookie;
}

void RunCase(FuzzRandom& random, FuzzReport& report) {
    report.NextCase();
    std::string file;
    std::optional<std::string> expected;
    for (int64_t n = random.Between(0, 6); n > 0; --n) {
        const Entry e = RandomEntry(random);
        std::string bytes = Bytes(e);
        // Nothing may follow a damaged entry, since its missing bytes would be taken from the next
        // one. The break also skips Matches, so it is never expected.
        if (random.OneIn(8)) {
            // Cut short, or a length running past the end: the entries stop here.
            bytes = random.OneIn(2) ? bytes.substr(0, static_cast<size_t>(random.Between(0, bytes.size() - 1)))
                                    : bytes.substr(0, 2) + std::string("\xFF\xFF", 2);
            file += bytes;
            break;
        }
        // Only the first match counts. Its data can be empty, which the optional keeps apart from
        // no match.
        if (!expected && Matches(e)) expected = e.data;
        file += bytes;
    }
    const std::optional<X11Cookie> found = FindX11Cookie(file, kX11FamilyLocal, "host", "3");
    report.Check(found.has_value() == expected.has_value(), "found " + std::to_string(found.has_value()));
    if (found && expected) {
        report.Check(found->name == kCookie && found->data == *expected, "another cookie");
    }
}

}  // namespace

void FuzzX11Authority(FuzzRandom& random, int64_t iterations, FuzzReport& report) {
    for (int64_t i = 0; i < iterations; ++i) RunCase(random, report);
}
