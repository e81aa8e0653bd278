#pragma once

// Turns a man page's Markdown source into what go-md2man renders well:
// sections of other Markdown files (the README) pulled in by name, so that
// the text exists once, and the constructs go-md2man renders badly
// rewritten (tables into definition lists, links into their text).

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace manpage {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The text under the heading line `heading` (e.g. "### Status numbers") up
// to the next heading of the same or a higher level, its subsections
// included, without blank lines at either end. Lines in fenced code blocks
// are never headings. Throws when the heading is missing or not unique.
std::string sectionBody(std::string_view markdown, std::string_view heading);

// Replaces each line `<!-- include FILE: HEADING -->` with the body of that
// section of FILE, which `read` returns the text of (and may throw Error).
std::string expandIncludes(std::string_view source, const std::function<std::string(const std::string&)>& read);

// Tables become definition lists: per row the first cell is the term, the
// others joined by ": " its definition; the heading row goes. Links to
// relative targets become their text: they point into the source tree.
// Throws when a row has another number of cells than the heading row.
std::string forGoMd2man(std::string_view markdown);

}  // namespace manpage
