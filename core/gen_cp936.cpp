// Writes the C++ source of the code page tables (core/cp936.h), made from
// glibc's converters, to the file named by its argument. Run by the build.
#include <cstdio>
#include <memory>
#include <string>

#include "core/cp936.h"

namespace {

template <class Table>
void writeTable(std::FILE* out, const char* type, const char* name, const Table& table) {
    std::fprintf(out, "const %s %s = {{\n", type, name);
    for (std::size_t i = 0; i < table.size(); ++i)
        std::fprintf(out, "%lu,%s", static_cast<unsigned long>(table[i]), i % 32 == 31 ? "\n" : "");
    std::fprintf(out, "}};\n");
}

void writeRuns(std::FILE* out, const char* name, const std::vector<tw::FourByteRun>& runs) {
    std::fprintf(out, "const FourByteRun %s[] = {\n", name);
    for (const tw::FourByteRun& r : runs) std::fprintf(out, "{%u,%u,%u},\n", r.linear, r.codePoint, r.count);
    std::fprintf(out, "};\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    auto page = std::make_unique<tw::CodePage>();
    if (!tw::buildCodePage(*page)) {
        std::fprintf(stderr, "%s: iconv has no CP936 or GB18030 converter\n", argv[0]);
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
                 "// Made by the build (core/gen_cp936.cpp) from glibc's CP936 and GB18030 converters.\n"
                 "#include \"core/cp936.h\"\n\nnamespace tw {\nnamespace {\n\n");
    writeTable(out, "CodePageDecodeTable", "kDecode", page->decode);
    writeTable(out, "CodePageEncodeTable", "kEncode", page->encode);
    writeRuns(out, "kRunsByLinear", page->runsByLinear);
    writeRuns(out, "kRunsByCodePoint", page->runsByCodePoint);
    std::fprintf(out, "const SupplementaryPair kPairs[] = {\n");
    for (const tw::SupplementaryPair& p : page->pairs)
        std::fprintf(out, "{0x%lX,0x%X},\n", static_cast<unsigned long>(p.codePoint), p.code);
    std::fprintf(out,
                 "};\n\n}  // namespace\n\n"
                 "const CodePageView& codePage() {\n"
                 "    static const CodePageView view{kDecode, kEncode, kRunsByLinear, kRunsByCodePoint, kPairs};\n"
                 "    return view;\n"
                 "}\n\n"
                 "}  // namespace tw\n");
    const bool written = std::fflush(out) == 0 && !std::ferror(out);
    if (std::fclose(out) != 0 || !written || std::rename(part.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        std::remove(part.c_str());
        return 1;
    }
    return 0;
}
