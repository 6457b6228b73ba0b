// tidewell-cli: the terminal front end. main reads the command line and
// hands the run to cli::Frontend (cli/frontend.h), which says how a run
// starts and in which order it ends.
#include <csignal>
#include <cstdio>
#include <string>

#include "app/script.h"
#include "cli/frontend.h"
#include "cli/options.h"

int main(int argc, char** argv) {
    // A closed pipe shows up as EPIPE on write and ends the output quietly.
    std::signal(SIGPIPE, SIG_IGN);
    tw::cli::Options options;
    std::string error;
    if (!tw::cli::parseOptions(argc, argv, options, error)) {
        tw::cli::printError(error + " (try --help)");
        return tw::ScriptRunner::kExitErrors;
    }
    if (options.help || options.version) {
        const std::string text = options.help ? tw::cli::usage() : tw::cli::versionLine();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    tw::cli::Frontend frontend(std::move(options));
    return frontend.run();
}
