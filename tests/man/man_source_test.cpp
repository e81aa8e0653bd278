// The Markdown that the man pages are made of: sections taken from the
// README by heading, and what go-md2man is given instead of tables.

#include "man_source.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace {

using manpage::Error;

// Checks the three steps that prepare Markdown for the man pages, each on short texts held in
// memory: cutting a section out by its heading, putting such sections in place of include
// directives, and rewriting tables and links for go-md2man. Expansion relies on the section cutter
// and passes its errors on with the line and file in front. Bad input has to end in an Error with
// a telling message. The sample README has heading-like lines inside a code block, which must not
// count as headings.
const std::string Readme = R"(# Title

Intro.

## Settings

Settings text.

```sh
# a comment in a code block, not a heading
## nor this
```

### A subsection

Sub text.

## Next

Next text.
)";

TEST(SectionBody, RunsToTheNextHeadingOfItsLevelWithSubsectionsAndCode)
{
    // If the fence were ignored, "## nor this" would end the section early. The blank lines after
    // the heading and at the end are dropped, leaving one final line break.
    EXPECT_EQ(manpage::sectionBody(Readme, "## Settings"),
              "Settings text.\n\n```sh\n# a comment in a code block, not a heading\n## nor this\n```\n\n"
              "### A subsection\n\nSub text.\n");
    // A subsection also ends at a heading of a higher level, here "## Next".
    EXPECT_EQ(manpage::sectionBody(Readme, "### A subsection"), "Sub text.\n");
    EXPECT_EQ(manpage::sectionBody(Readme, "## Next"), "Next text.\n");
}

TEST(SectionBody, RefusesMissingRepeatedAndMalformedHeadings)
{
    // "## Setting" is only the beginning of a heading that exists, so the whole line has to match.
    // The messages are searched for as parts, which lets the second case give just "no heading".
    const struct {
        std::string markdown, heading, message;
    } cases[] = {
        {Readme, "## Setting", "no heading \"## Setting\""},
        {Readme, "# a comment in a code block, not a heading", "no heading"},
        {"## A\n\none\n\n## A\n\ntwo\n", "## A", "the heading \"## A\" is there twice"},
        {Readme, "Settings", "\"Settings\" is not a heading line"},
    };
    for (const auto& c : cases) {
        try {
            manpage::sectionBody(c.markdown, c.heading);
            // Reached only if nothing was thrown; without it a heading wrongly accepted would pass
            // unnoticed.
            ADD_FAILURE() << c.heading << " was found";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(ExpandIncludes, PutsTheSectionInPlaceOfTheDirective)
{
    std::map<std::string, std::string> files{{"README.md", Readme}, {"other.md", "## X\n\nfrom other\n"}};
    const auto read = [&](const std::string& name) {
        // Asked first, because operator[] would add an empty file under the missing name instead
        // of failing.
        if (!files.contains(name)) throw Error("cannot read " + name);
        return files[name];
    };
    EXPECT_EQ(manpage::expandIncludes("# ENV\n\n<!-- include README.md: ### A subsection -->\n\n"
                                      "<!-- include other.md: ## X -->\nend\n",
                                      read),
              "# ENV\n\nSub text.\n\nfrom other\nend\n");

    const struct {
        std::string source, message;
    } bad[] = {
        {"a\n<!-- include README.md: ## Nothing -->\n", "line 2: README.md: no heading \"## Nothing\""},
        {"<!-- include missing.md: ## X -->\n", "line 1: missing.md: cannot read missing.md"},
        {"<!-- include README.md ## Settings -->\n", "line 1: expected <!-- include FILE: HEADING -->"},
    };
    for (const auto& c : bad) {
        try {
            manpage::expandIncludes(c.source, read);
            ADD_FAILURE() << c.source << " was expanded";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(ForGoMd2man, TurnsTablesIntoDefinitionListsAndKeepsCode)
{
    // The first cell becomes the term and the others its definition, joined by a colon; the header
    // and separator rows vanish. The row inside the fence stays as it is.
    EXPECT_EQ(manpage::forGoMd2man("Text:\n"
                                   "| number | name | meaning |\n"
                                   "| --- | --- | --- |\n"
                                   "| 0 | `QUARLIN_SUCCESS` | success |\n"
                                   "| 2 | `QUARLIN_ERROR_NO_DEVICE` | no device at that index |\n"
                                   "\n"
                                   "```\n| not | a table |\n```\n"),
              "Text:\n\n"
              "0\n: `QUARLIN_SUCCESS`: success\n\n"
              "2\n: `QUARLIN_ERROR_NO_DEVICE`: no device at that index\n\n"
              "```\n| not | a table |\n```\n");
}

TEST(ForGoMd2man, KeepsOnlyTheTextOfLinksIntoTheTree)
{
    // A relative target is dropped and an https one kept. The link in the table cell shows that
    // cells get the same treatment.
    EXPECT_EQ(manpage::forGoMd2man("See [the README](../README.md#x) or [the RFC](https://example.org/rfc).\n"
                                   "| a | b |\n| --- | --- |\n| [c](c.md) | d |\n"),
              "See the README or [the RFC](https://example.org/rfc).\n\nc\n: d\n\n");
}

TEST(ForGoMd2man, RefusesRaggedTables)
{
    // In turn: a row with a cell too many, a table without its separator row, and a single column,
    // which leaves nothing to define the term with.
    for (const std::string table :
         {"| a | b |\n| --- | --- |\n| 1 | 2 | 3 |\n", "| a | b |\n| 1 | 2 |\n", "| a |\n| --- |\n| 1 |\n"}) {
        EXPECT_THROW(manpage::forGoMd2man(table), Error) << table;
    }
}

}  // namespace
