// The commands of the command language that send frames a tester crafts,
// valid or not, to see what a server makes of them (app/script.h lists
// them). Parsing only: the runner sends the frames through
// ScriptHooks::sendFrames.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "app/script.h"

namespace tw {

/// The command when `word` is one of frame, fragment, fragmenthex, texthex
/// or sendfile (an Error command for a bad argument); nullopt for any other
/// word. `rest` is what follows the word's blank, as parseScriptLine has it.
std::optional<ScriptCommand> parseFrameCommand(std::string_view word, std::optional<std::string_view> rest);

/// What in a frame breaks RFC 6455 for a client, one line each (empty when
/// nothing does). Texts: "unmasked frame (a client masks every frame)",
/// "opcode 0x3 is reserved", "fragmented ping", ...
std::vector<std::string> frameWarnings(const FrameSpec& frame);

}  // namespace tw
