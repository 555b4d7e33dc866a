// The manual page and the shell completions, as the build writes them from the option table.
#include "cli/documents.h"
#include "cli/options.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>

using namespace pixavo;

namespace {

// Wraps s in single quotes for sh and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s' and spaces or glob characters in paths reach the command
// literally.
std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Standard output (and with `withErrors` standard error) of a shell command.
std::string capture(const std::string& command, bool withErrors = false)
{
    std::string output;
    // With withErrors the shell sends standard error into the same pipe, so a tool's warnings land
    // in the returned text.
    FILE* pipe = ::popen((command + (withErrors ? " 2>&1" : "")).c_str(), "r");
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), int(buffer.size()), pipe)) output += buffer.data();
    ::pclose(pipe);
    return output;
}

// Joins the whitespace-separated words with single spaces and drops leading and trailing space, so
// "a  b\n c" becomes "a b c". This lets groff's line filling and the help text's own wrapping
// compare as equal.
std::string collapsed(const std::string& text)
{
    std::istringstream words(text);
    std::string result, word;
    while (words >> word) result += (result.empty() ? "" : " ") + word;
    return result;
}

}  // namespace

TEST(Documents, ManPageRendersCleanlyAndSaysWhatHelpSays)
{
    test::ScratchDir dir;
    test::writeBytes(dir.file("pixavo-convert.1"), cli::manPage("1.0"));
    // Every groff warning, so a stray request or escape in a help text shows.
    EXPECT_EQ(capture("groff -man -Tutf8 -ww -z " + quote(dir.file("pixavo-convert.1")), true), "");
    // -rHY=0 turns hyphenation off so no word is split across lines, and -P-cbu makes grotty print
    // plain characters without overstrike bold or underlining, which leaves text that find can
    // match.
    const std::string page =
        collapsed(capture("groff -man -Tascii -rHY=0 -P-cbu " + quote(dir.file("pixavo-convert.1"))));
    const std::string help = collapsed(cli::helpText());
    for (const cli::OptionEntry& entry : cli::optionTable()) {
        // Builds the head the way the table prints it: --name, or --name=VALUE when the entry has
        // a value name. Each document must then hold the head, one space and the collapsed help
        // text in that order.
        std::string head = std::string("--") + entry.longName + (entry.valueName ? std::string("=") + entry.valueName : "");
        const std::string text = collapsed(entry.help);
        for (const std::string& document : {page, help}) {
            EXPECT_NE(document.find(head + " " + text), std::string::npos) << head << (&document == &page ? " (man)" : "");
        }
    }
    // Each description paragraph must also appear in both documents, again compared after
    // collapsing whitespace.
    for (const char* paragraph : cli::commandText().description) {
        EXPECT_NE(page.find(collapsed(paragraph)), std::string::npos) << paragraph;
        EXPECT_NE(help.find(collapsed(paragraph)), std::string::npos) << paragraph;
    }
}

TEST(Documents, BashCompletesOptionsAndTheirValues)
{
    test::ScratchDir dir;
    test::writeBytes(dir.file("completion"), cli::bashCompletion());
    // The directory name holds a space, so a candidate must come back as one entry and not be
    // split in two.
    std::filesystem::create_directories(dir.file("folder a"));
    test::writeBytes(dir.file("file.png"), "x");
    struct Case {
        std::vector<std::string> words;  // the last one is completed
        std::string expected;            // the sorted candidates, one per line
    };
    // Each words list follows bash's own split, in which = is a word of its own, as in the
    // watermark case.
    const Case cases[] = {
        {{"--form"}, "--format\n"},
        {{"--no-"}, "--no-keep-aspect\n--no-saved-settings\n"},
        {{"-f", "j"}, "jpeg\njpg\njxl\n"},
        {{"--watermark-mode", "=", "random-f"}, "random-fill\nrandom-fit\n"},  // --watermark-mode=random-f
        {{"--resize", "="}, "original\npercent\npixels\n"},
        {{"-o", ""}, "folder a\n"},
        {{"--report", "fi"}, "file.png\n"},
        {{"--jobs", ""}, ""},
        {{"-r", "fo"}, "folder a\n"},
    };
    for (const Case& c : cases) {
        std::string words = "pixavo-convert";
        for (const std::string& w : c.words) words += " " + quote(w);
        // The script runs in the scratch folder, so file and directory candidates come only from
        // folder a and file.png. COMP_WORDS starts with the command name, so the index of the last
        // listed word equals words.size(), e.g. 2 for -f j. grep . drops empty entries, so an
        // empty reply compares as "".
        const std::string script = "cd " + quote(dir.path()) + " && source completion && COMP_WORDS=(" + words +
                                   ") && COMP_CWORD=" + std::to_string(c.words.size()) +
                                   " && _pixavo_convert && printf '%s\\n' \"${COMPREPLY[@]}\" | grep . | sort";
        EXPECT_EQ(capture("bash -c " + quote(script)), c.expected) << words;
    }
}

TEST(Documents, ZshCompletionIsValidZsh)
{
    // When zsh is missing the test is skipped instead of failed.
    if (std::system("command -v zsh >/dev/null 2>&1") != 0) GTEST_SKIP() << "zsh is not installed";
    test::ScratchDir dir;
    test::writeBytes(dir.file("_pixavo-convert"), cli::zshCompletion());
    // zsh -n parses the script without running it, so any syntax error is printed and makes the
    // output non-empty.
    EXPECT_EQ(capture("zsh -n " + quote(dir.file("_pixavo-convert")), true), "");
    // Each option is among the _arguments, alone ('--name[...]') or with its short
    // name ({-n,--name}'[...]'), with '=' when it takes a value.
    const std::string script = cli::zshCompletion();
    for (const cli::OptionEntry& entry : cli::optionTable()) {
        // For an option with a short name and a value this looks for --name=}'[, and otherwise for
        // --name=[ or --name[.
        const std::string name = std::string("--") + entry.longName + (entry.valueName ? "=" : "");
        EXPECT_NE(script.find(name + (entry.shortName ? "}'[" : "[")), std::string::npos) << entry.longName;
    }
}
