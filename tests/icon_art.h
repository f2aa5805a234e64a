// The icon's pixel art as its text source holds it, for the tests that
// compare the icons made from it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct Art {
    std::map<char, std::array<uint8_t, 3>> colours;
    std::map<int, std::vector<std::string>> images;  // by side
};

// "colour C R G B" lines, then "image N" and N rows of N characters each.
inline Art ReadArt(const std::filesystem::path& path) {
    Art art;
    std::ifstream in(path);
    std::string line;
    std::vector<std::string>* rows = nullptr;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == ';') continue;
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "colour") {
            char name;
            int r, g, b;
            words >> name >> r >> g >> b;
            art.colours[name] = {uint8_t(r), uint8_t(g), uint8_t(b)};
        } else if (word == "image") {
            int side;
            words >> side;
            rows = &art.images[side];
        } else if (rows) {
            rows->push_back(line);
        }
    }
    return art;
}
