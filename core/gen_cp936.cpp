// Writes the C++ source of the code page 936 tables (core/cp936.h), made from
// glibc's converter, to the file named by its argument. Run by the build.
#include <cstdio>
#include <memory>
#include <string>

#include "core/cp936.h"

namespace {

void writeTable(std::FILE* out, const char* name, const tw::Cp936Table& table) {
    std::fprintf(out, "const Cp936Table %s = {{\n", name);
    for (std::size_t i = 0; i < table.size(); ++i)
        std::fprintf(out, "%u,%s", static_cast<unsigned>(table[i]), i % 32 == 31 ? "\n" : "");
    std::fprintf(out, "}};\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    auto decode = std::make_unique<tw::Cp936Table>();
    auto encode = std::make_unique<tw::Cp936Table>();
    if (!tw::buildCp936Tables(*decode, *encode)) {
        std::fprintf(stderr, "%s: iconv has no CP936 converter\n", argv[0]);
        return 1;
    }
    // Written under another name and moved into place, so that a failed run
    // leaves no half-written source behind.
    const std::string path = argv[1];
    const std::string part = path + ".part";
    std::FILE* out = std::fopen(part.c_str(), "w");
    if (!out) {
        std::perror(part.c_str());
        return 1;
    }
    std::fprintf(out,
                 "// Made by the build (core/gen_cp936.cpp) from glibc's CP936 converter.\n"
                 "#include \"core/cp936.h\"\n\nnamespace tw {\nnamespace {\n\n");
    writeTable(out, "kDecode", *decode);
    writeTable(out, "kEncode", *encode);
    std::fprintf(out,
                 "\n}  // namespace\n\n"
                 "const Cp936Table& cp936Decode() { return kDecode; }\n"
                 "const Cp936Table& cp936Encode() { return kEncode; }\n\n"
                 "}  // namespace tw\n");
    const bool written = std::fflush(out) == 0 && !std::ferror(out);
    if (std::fclose(out) != 0 || !written || std::rename(part.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        std::remove(part.c_str());
        return 1;
    }
    return 0;
}
