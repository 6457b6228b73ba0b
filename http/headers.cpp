#include "http/headers.h"

#include "http/text_search.h"

namespace tw {

using namespace http_detail;

Text capitaliseFirst(const Text& text) {
    Text out = text;
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

Text normaliseHeaderNames(const Text& block) {
    Text result;
    for (const Text& line : splitText(block, "\r\n")) {
        std::size_t colon = findText(line, ":");
        if (colon == std::string_view::npos) continue;
        const Text name = line.substr(0, colon);
        Text newName;
        if (containsText(name, "-")) {
            bool first = true;
            for (const Text& word : splitText(name, "-")) {
                if (!first) newName += '-';
                newName += capitaliseFirst(word);
                first = false;
            }
        } else {
            newName = capitaliseFirst(name);
        }
        // The new name can be shorter than the old one (a trailing "-" is
        // lost by the split); taking the line's last bytes puts it back.
        result += newName;
        result.append(line, newName.size(), Text::npos);
        result += "\r\n";
    }
    if (!result.empty()) result.resize(result.size() - 2);
    return result;
}

Text headerLineName(const Text& line) {
    std::size_t colon = findText(line, ":");
    if (colon == std::string_view::npos) return {};
    return trimSpaces(std::string_view(line).substr(0, colon));
}

Text headerLineValue(const Text& line) {
    std::size_t colon = findText(line, ":");
    if (colon == std::string_view::npos) return {};
    return trimSpaces(std::string_view(line).substr(colon + 1));
}

}  // namespace tw
