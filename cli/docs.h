// tidewell-cli's documentation made from its two tables: the options
// (cli/options.h optionTable()) and the commands (app/script.h
// scriptCommands()). --help is made here at run time; the man page
// (docs/man/tidewell-cli.1.in) and the README's lists hold regions made
// here, between marker lines, which `tidewell-cli-docs write` fills in and
// tests/cli/docs_test.cpp holds to what the tables give.
//
// A region is the lines between a line holding "BEGIN NAME" and one holding
// "END NAME" (NAME: options or commands); the marker lines themselves are
// comments of the file's language and stay as they are.
#pragma once

#include <string>

namespace tw::cli {

/// The --help text.
std::string usage();

enum class DocFormat { Man, Markdown };

/// The text of one region (options or commands) in a format; empty for an
/// unknown name.
std::string docRegion(const std::string& name, DocFormat format);

/// The file's text with every region filled in from the tables. False with
/// `error` set when a region is unknown or has no end.
bool fillDocRegions(const std::string& text, DocFormat format, std::string& filled, std::string& error);

/// The format a documentation file is written in, by its name (".md":
/// Markdown, anything else roff).
DocFormat docFormatOf(const std::string& path);

}  // namespace tw::cli
