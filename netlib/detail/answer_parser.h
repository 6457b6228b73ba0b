// The HTTP answer parser: Beast's basic_parser fed the bytes as they arrive,
// raising the client's HTTP events from its callbacks and filling the
// client's AnswerState.
//
// Thread safety: made and fed by the thread that drives the connection.
#pragma once

#include <boost/beast/http/basic_parser.hpp>

#include "netlib/detail/client.h"

namespace netlib::detail {

class AnswerParser final : public boost::beast::http::basic_parser<false> {
public:
    explicit AnswerParser(Core& core);
    /// An event handler asked to stop (its error code is not a parse error).
    bool stoppedByEvent = false;

private:
    using error_code = boost::beast::error_code;
    using string_view = boost::beast::string_view;
    void stopHere(error_code& ec);
    void on_request_impl(boost::beast::http::verb, string_view, string_view, int, error_code&) override {}
    void on_response_impl(int code, string_view reason, int version, error_code& ec) override;
    void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code& ec) override;
    void on_header_impl(error_code& ec) override;
    void on_body_init_impl(boost::optional<std::uint64_t> const&, error_code&) override {}
    std::size_t on_body_impl(string_view body, error_code& ec) override;
    void on_chunk_header_impl(std::uint64_t size, string_view extensions, error_code& ec) override;
    std::size_t on_chunk_body_impl(std::uint64_t remain, string_view body, error_code& ec) override;
    void on_finish_impl(error_code& ec) override;

    Core& m_core;
};

}  // namespace netlib::detail
