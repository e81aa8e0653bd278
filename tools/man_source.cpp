/*
 * Rewrites Markdown in two passes over its lines. expandIncludes goes first and splices in
 * sections that sectionBody cuts out of other files; forGoMd2man then rewrites tables and relative
 * links, so those in the spliced text are converted too. sectionBody and forGoMd2man each follow
 * code fences with a flag of their own, which keeps fenced text from being taken for headings or
 * tables. Malformed input raises Error instead of giving partial output.
 */
#include "man_source.h"

#include <optional>
#include <regex>
#include <vector>

namespace manpage {
namespace {

// A final newline ends the last line and does not start another: "a\n" gives one line, "a\n\n"
// gives "a" and an empty one. joined puts a newline after each line, including a last one that had
// none.
std::vector<std::string> lines(std::string_view text)
{
    std::vector<std::string> result;
    while (!text.empty()) {
        const auto end = text.find('\n');
        result.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return result;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += line + '\n';
    return text;
}

// Holds for opening and closing fences alike, and with a language after the marks; callers flip
// their flag on each.
bool isFence(std::string_view line)
{
    return line.starts_with("```") || line.starts_with("~~~");
}

// 1 to 6 for an ATX heading ("## Title"), otherwise none.
std::optional<int> headingLevel(std::string_view line)
{
    const auto hashes = line.find_first_not_of('#');
    // The position of the first other character is the number of hashes: 2 for "## Title". The
    // range tests come first, so line[hashes] is within the line.
    if (hashes == 0 || hashes > 6 || hashes == std::string_view::npos || line[hashes] != ' ') return std::nullopt;
    return static_cast<int>(hashes);
}

std::string trimmed(std::string_view s)
{
    const auto first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

// The row must begin with a bar after any spaces, as isTableRow checks; the first character is
// dropped unseen. "| a | b |" gives "a" and "b", and the closing bar may be absent.
std::vector<std::string> cells(std::string_view row)
{
    std::vector<std::string> result;
    const std::string line = trimmed(row);
    // A view into line, which therefore has to outlive it.
    std::string_view rest = line;
    rest.remove_prefix(1);
    if (rest.ends_with('|')) rest.remove_suffix(1);
    for (std::size_t bar; (bar = rest.find('|')) != std::string_view::npos; rest.remove_prefix(bar + 1))
        result.push_back(trimmed(rest.substr(0, bar)));
    result.push_back(trimmed(rest));
    return result;
}

bool isTableRow(std::string_view line)
{
    return trimmed(line).starts_with('|');
}

bool isSeparatorRow(std::string_view line)
{
    static const std::regex separator(":?-+:?");
    for (const std::string& cell : cells(line))
        if (!std::regex_match(cell, separator)) return false;
    return true;
}

std::string withoutRelativeLinks(const std::string& line)
{
    static const std::regex link(R"(\[([^\]]*)\]\(([^)]*)\))");
    static const std::regex absolute("^[a-zA-Z][a-zA-Z0-9+.-]*:");
    std::string result;
    auto last = line.cbegin();
    for (std::sregex_iterator it(line.begin(), line.end(), link), end; it != end; ++it) {
        const std::smatch& m = *it;
        result.append(last, m[0].first);
        // A target that starts with a scheme such as "https:" keeps its link;
        // "[Usage](README.md#usage)" becomes "Usage".
        result += std::regex_search(m[2].str(), absolute) ? m[0].str() : m[1].str();
        last = m[0].second;
    }
    result.append(last, line.cend());
    return result;
}

}  // namespace

std::string sectionBody(std::string_view markdown, std::string_view heading)
{
    const std::optional<int> level = headingLevel(heading);
    if (!level) throw Error("\"" + std::string(heading) + "\" is not a heading line such as \"## Title\"");
    const std::vector<std::string> all = lines(markdown);
    std::optional<std::size_t> start;
    std::size_t end = all.size();
    bool inFence = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (isFence(all[i])) inFence = !inFence;
        if (inFence) continue;
        // The whole line has to match. The search goes on after the section's end so that a second
        // match is noticed.
        if (all[i] == heading) {
            if (start) throw Error("the heading \"" + std::string(heading) + "\" is there twice");
            start = i + 1;
            end = all.size();
        } else if (const auto l = headingLevel(all[i]); l && *l <= *level && start && end == all.size()) {
            // Reached once, while end still has its initial value. For a "## " heading, "### " is
            // passed over and the next "## " or "# " ends the section.
            end = i;
        }
    }
    if (!start) throw Error("no heading \"" + std::string(heading) + "\"");
    std::size_t first = *start;
    while (first < end && trimmed(all[first]).empty()) ++first;
    while (end > first && trimmed(all[end - 1]).empty()) --end;
    return joined({all.begin() + static_cast<std::ptrdiff_t>(first), all.begin() + static_cast<std::ptrdiff_t>(end)});
}

std::string expandIncludes(std::string_view source, const std::function<std::string(const std::string&)>& read)
{
    static const std::regex directive(R"(<!-- include ([^:]+): (#+ .*) -->)");
    std::string result;
    std::size_t number = 0;
    for (const std::string& line : lines(source)) {
        ++number;
        std::smatch m;
        if (std::regex_match(line, m, directive)) {
            try {
                // The section is appended as it is: include lines inside it are not expanded.
                result += sectionBody(read(m[1].str()), m[2].str());
            } catch (const Error& e) {
                throw Error("line " + std::to_string(number) + ": " + m[1].str() + ": " + e.what());
            }
        } else if (line.starts_with("<!-- include")) {
            // A mistyped directive would otherwise pass through as an ordinary comment and its
            // section would be missing unnoticed.
            throw Error("line " + std::to_string(number) + ": expected <!-- include FILE: HEADING -->");
        } else {
            result += line + '\n';
        }
    }
    return result;
}

std::string forGoMd2man(std::string_view markdown)
{
    const std::vector<std::string> all = lines(markdown);
    std::vector<std::string> out;
    bool inFence = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (isFence(all[i])) inFence = !inFence;
        // On a closing fence inFence is already false, so the line itself is tested too; both
        // fences are copied unchanged.
        if (inFence || isFence(all[i]) || !isTableRow(all[i])) {
            out.push_back(inFence || isFence(all[i]) ? all[i] : withoutRelativeLinks(all[i]));
            continue;
        }
        const std::size_t columns = cells(all[i]).size();
        if (columns < 2) throw Error("a table needs two columns or more: \"" + all[i] + "\"");
        // isTableRow has to be tested before isSeparatorRow, which splits the line with cells.
        if (i + 1 >= all.size() || !isTableRow(all[i + 1]) || !isSeparatorRow(all[i + 1]) ||
            cells(all[i + 1]).size() != columns)
            throw Error("a table needs a separator row under its heading row \"" + all[i] + "\"");
        if (!out.empty() && !out.back().empty()) out.emplace_back();
        for (i += 2; i < all.size() && isTableRow(all[i]); ++i) {
            const std::vector<std::string> row = cells(withoutRelativeLinks(all[i]));
            if (row.size() != columns)
                throw Error(std::to_string(row.size()) + " cells in a table of " + std::to_string(columns) +
                            " columns: \"" + all[i] + "\"");
            std::string definition = row[1];
            // The row "| 2 | usage | bad |" comes out as "2", ": usage: bad" and an empty line.
            for (std::size_t c = 2; c < row.size(); ++c) definition += ": " + row[c];
            out.push_back(row[0]);
            out.push_back(": " + definition);
            out.emplace_back();
        }
        // i is already on the first line after the table, which the outer loop's increment would
        // skip.
        --i;
        // The source's own blank line follows, so the one after the last row would double it.
        if (i + 1 < all.size() && trimmed(all[i + 1]).empty()) out.pop_back();
    }
    return joined(out);
}

}  // namespace manpage
