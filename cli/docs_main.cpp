// tidewell-cli-docs: fills the regions of tidewell-cli's documentation
// files that are made from its option and command tables (cli/docs.h).
//
//   tidewell-cli-docs write FILE...   rewrites each FILE with its regions filled in
//   tidewell-cli-docs check FILE...   exit status 1 when a FILE's regions differ
//   tidewell-cli-docs help            prints the --help text
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "cli/docs.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "help") {
        std::cout << tw::cli::usage();
        return 0;
    }
    if ((mode != "write" && mode != "check") || argc < 3) {
        std::cerr << "usage: tidewell-cli-docs write|check FILE... | help\n";
        return 2;
    }
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string path = argv[i];
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::cerr << "tidewell-cli-docs: cannot read " << path << "\n";
            return 2;
        }
        std::stringstream text;
        text << in.rdbuf();
        std::string filled, error;
        if (!tw::cli::fillDocRegions(text.str(), tw::cli::docFormatOf(path), filled, error)) {
            std::cerr << "tidewell-cli-docs: " << path << ": " << error << "\n";
            return 2;
        }
        if (filled == text.str()) continue;
        if (mode == "check") {
            std::cerr << "tidewell-cli-docs: " << path << " differs from the tables (run the docs target)\n";
            status = 1;
            continue;
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << filled;
        if (!out) {
            std::cerr << "tidewell-cli-docs: cannot write " << path << "\n";
            return 2;
        }
        std::cout << "tidewell-cli-docs: wrote " << path << "\n";
    }
    return status;
}
