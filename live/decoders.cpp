#include "live/events.h"

#include <algorithm>

namespace tw::live {

namespace {

// Douyu's packet header: length twice and the message type, 4 bytes each.
constexpr std::size_t kDouyuHeader = 12;

}  // namespace

DouyuMessage decodeDouyu(std::string_view payload) {
    return {payload.substr(std::min(kDouyuHeader, payload.size()))};
}

PinduoduoMessage decodePinduoduo(std::string_view payload) { return {payload}; }

}  // namespace tw::live
