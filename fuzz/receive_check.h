// Shared by the netlib targets: the bytes fed whole and fed in the chosen
// pieces, then the end of stream, must raise the same events, and the frame
// decoder must keep its promises about body lengths.
//
// One difference is allowed: where a bad answer is noticed. Beast parses the
// lines of a head as they come while its first read holds them, but once it
// has asked for more it waits for the end of the head; so a bad answer may be
// noticed later (or only at the end of stream), with another code and with
// fewer of its lines reported before. Both must still end in a parse error,
// and agree on every event up to the earlier of the two.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fuzz/chunks.h"
#include "netlib/receive_probe.h"

namespace tw::fuzz {

inline std::vector<std::string> withoutErrorDetail(const std::vector<std::string>& trace) {
    std::vector<std::string> out;
    for (const std::string& line : trace) {
        if (line.starts_with("parse-error")) {
            out.emplace_back("parse-error");
            break;  // the connection ends here
        }
        out.push_back(line);
    }
    return out;
}

/// start and extensions as for netlib::ReceiveProbe; compressed messages may
/// inflate to 1 MiB here, so that a small input cannot cost a long run.
inline void checkReceivePath(const std::uint8_t* in, std::size_t n, netlib::ReceiveProbe::Start start,
                             const std::string& extensions = {}) {
    SplitInput input = splitInput(in, n);
    constexpr std::uint64_t kCap = 1u << 20;
    netlib::ReceiveProbe whole(start, extensions, kCap), split(start, extensions, kCap);
    if (input.size > 0) whole.feed(input.data, input.size);
    for (const Piece& p : input.pieces)
        if (!split.feed(p.data, p.size)) break;
    whole.finish();
    split.finish();
    const auto a = withoutErrorDetail(whole.trace());
    const auto b = withoutErrorDetail(split.trace());
    bool same = a == b;
    if (!same && !a.empty() && !b.empty() && a.back() == "parse-error" && b.back() == "parse-error") {
        const std::size_t n = std::min(a.size(), b.size()) - 1;
        same = std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
    }
    if (!same) {
        std::fprintf(stderr, "trace differs with the split (%zu vs %zu lines)\n", a.size(), b.size());
        for (std::size_t i = 0; i < a.size() || i < b.size(); ++i)
            std::fprintf(stderr, "  %-60.60s | %-60.60s\n", i < a.size() ? a[i].c_str() : "",
                         i < b.size() ? b[i].c_str() : "");
        std::abort();
    }
    for (const auto* probe : {&whole, &split})
        if (!probe->faults().empty()) {
            std::fprintf(stderr, "decoder fault: %s\n", probe->faults().front().c_str());
            std::abort();
        }
}

}  // namespace tw::fuzz
