#pragma once

#include <sstream>
#include <string>
#include <vector>

// The lines written into `out` since the last call, without their newlines;
// empties `out`. For fixtures that catch the console lines in a string stream.
inline std::vector<std::string> TakeLines(std::ostringstream& out) {
    std::vector<std::string> lines;
    std::istringstream text(out.str());
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    out.str("");
    return lines;
}
