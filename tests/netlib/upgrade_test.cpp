// The upgrade verdict's pieces alone: the accept value of RFC 6455's example
// key, and the answer's Sec-WebSocket-Extensions judged against an offer
// (RFC 7692 7), row by row.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "netlib/detail/upgrade.h"

namespace {

using netlib::detail::DeflateParams;
using netlib::detail::judgeExtensions;

TEST(HandshakeAccept, ProtocolExampleKey) {
    // RFC 6455 1.3: this key is answered with this accept value.
    EXPECT_EQ(netlib::detail::websocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

constexpr const char* kProgramOffer = "permessage-deflate; client_max_window_bits";

DeflateParams deflate(int serverBits = 15, bool serverNct = false, int clientBits = 15, bool clientNct = false) {
    return {serverBits, serverNct, clientBits, clientNct};
}

struct ExtRow {
    const char* name;
    const char* offered;
    const char* answered;
    bool ok;
    std::optional<DeflateParams> accepted;  // when ok
};
void PrintTo(const ExtRow& r, std::ostream* os) { *os << r.name; }

const ExtRow kRows[] = {
    {"NoHeader", kProgramOffer, "", true, std::nullopt},
    {"OnlyEmptyElements", kProgramOffer, " , ,", true, std::nullopt},
    {"Plain", kProgramOffer, "permessage-deflate", true, deflate()},
    {"NameIgnoresCase", kProgramOffer, "PerMessage-Deflate", true, deflate()},
    {"PythonWebsocketsAnswer", kProgramOffer, "permessage-deflate; server_max_window_bits=12; client_max_window_bits=12",
     true, deflate(12, false, 12)},
    {"ServerWindowUnasked", "permessage-deflate", "permessage-deflate; server_max_window_bits=12", true, deflate(12)},
    {"AllFourParameters", kProgramOffer,
     "permessage-deflate;server_no_context_takeover;client_no_context_takeover;server_max_window_bits=8;"
     "client_max_window_bits=15",
     true, deflate(8, true, 15, true)},
    {"QuotedValue", kProgramOffer, "permessage-deflate; server_max_window_bits=\"10\"", true, deflate(10)},
    {"QuotedValueWithEscape", kProgramOffer, "permessage-deflate; server_max_window_bits=\"1\\1\"", true, deflate(11)},
    {"WhiteSpaceAroundSeparators", kProgramOffer, "permessage-deflate ;\tserver_max_window_bits = 9 ", true,
     deflate(9)},
    {"OfferAmongOthers", "x-webkit-deflate-frame, permessage-deflate; client_max_window_bits",
     "permessage-deflate; client_max_window_bits=9", true, deflate(15, false, 9)},
    {"NothingOffered", "", "permessage-deflate", false, {}},
    {"OtherExtension", kProgramOffer, "x-webkit-deflate-frame", false, {}},
    {"OtherExtensionBesides", kProgramOffer, "permessage-deflate, x-custom", false, {}},
    {"AcceptedTwice", kProgramOffer, "permessage-deflate, permessage-deflate", false, {}},
    {"UnknownParameter", kProgramOffer, "permessage-deflate; mystery", false, {}},
    {"DuplicateParameter", kProgramOffer, "permessage-deflate; server_no_context_takeover; server_no_context_takeover",
     false, {}},
    {"DuplicateWindow", kProgramOffer, "permessage-deflate; server_max_window_bits=10; server_max_window_bits=10",
     false, {}},
    {"WindowBelowRange", kProgramOffer, "permessage-deflate; server_max_window_bits=7", false, {}},
    {"WindowAboveRange", kProgramOffer, "permessage-deflate; client_max_window_bits=16", false, {}},
    {"WindowLeadingZero", kProgramOffer, "permessage-deflate; server_max_window_bits=09", false, {}},
    {"WindowNotANumber", kProgramOffer, "permessage-deflate; server_max_window_bits=ten", false, {}},
    {"WindowWithoutValue", kProgramOffer, "permessage-deflate; server_max_window_bits", false, {}},
    {"ClientWindowWithoutValue", kProgramOffer, "permessage-deflate; client_max_window_bits", false, {}},
    {"ClientWindowNotOffered", "permessage-deflate", "permessage-deflate; client_max_window_bits=10", false, {}},
    {"NoContextTakeoverWithValue", kProgramOffer, "permessage-deflate; server_no_context_takeover=1", false, {}},
    {"QuotedValueNotAToken", kProgramOffer, "permessage-deflate; server_max_window_bits=\"1 0\"", false, {}},
    {"UnclosedQuote", kProgramOffer, "permessage-deflate; server_max_window_bits=\"10", false, {}},
    {"MissingParameterName", kProgramOffer, "permessage-deflate; =10", false, {}},
    {"JunkAfterElement", kProgramOffer, "permessage-deflate garbage", false, {}},
};

class Extensions : public ::testing::TestWithParam<ExtRow> {};

TEST_P(Extensions, JudgedAsRfc7692Says) {
    const ExtRow& row = GetParam();
    const auto v = judgeExtensions(row.offered, row.answered);
    EXPECT_EQ(v.ok, row.ok) << v.why;
    if (row.ok)
        EXPECT_EQ(v.deflate, row.accepted);
    else
        EXPECT_FALSE(v.why.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, Extensions, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
