/*
 * Checks cli::TerminalView's progress line and counters by feeding it picture outcomes and reading
 * back what it wrote to err. It also checks how cli::jsonString escapes text.
 */
#include "cli/terminal_view.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace pixavo;

TEST(TerminalView, ProgressBarFitsTheTerminalAndCountsFinishedPictures)
{
    const std::vector<engine::RunPicture> pictures = {{"/in/a.png", "/out/a.jpg"}, {"/in/b.png", "/out/b.jpg"},
                                                      {"/in/c.png", "/out/c.jpg"}};
    // At 12 columns the count text may not fit, so the text checks further down run only for 40
    // and 80.
    for (const int width : {40, 12, 80}) {
        std::FILE* err = std::tmpfile();
        std::FILE* out = std::tmpfile();
        cli::ViewSetup setup;
        setup.out = out;
        setup.err = err;
        setup.progressBar = true;
        setup.terminalWidth = width;
        std::atomic<bool> stop{false};
        // The total of 4 counts the three listed pictures plus the one settled below.
        cli::TerminalView view(pictures, 4, setup, stop);
        engine::PictureOutcome ok{true, "/out/a.jpg", {}, 0.1};
        engine::PictureOutcome failed{false, "/out/b.jpg", {engine::FailureKind::Damaged, ""}, 0.1};
        view.finished(0, ok);
        view.finished(1, failed);
        // A picture settled without converting, with a reason, is counted as skipped.
        view.settled("/in/d.png", "/out/d.jpg", false, "its output exists");
        view.finished(2, ok);
        view.finish();

        std::rewind(err);
        std::string text;
        for (int c; (c = std::fgetc(err)) != EOF;) text += char(c);
        std::fclose(err);
        std::fclose(out);
        EXPECT_NE(text.find("pixavo-convert: /in/b.png: damaged picture"), std::string::npos) << text;
        // Every drawing of the bar stays within the line, one column short of the edge.
        std::size_t start = 0, drawings = 0;
        // Each redraw of the bar starts with a carriage return and an erase-line sequence, four
        // characters that are skipped to reach the bar text.
        while ((start = text.find("\r\033[K", start)) != std::string::npos) {
            start += 4;
            const std::size_t end = text.find_first_of("\r\n", start);
            const std::string line = text.substr(start, end - start);
            // Empty lines and failure messages follow a cleared bar; they are not drawings of the
            // bar.
            if (line.empty() || line.starts_with("pixavo-convert:")) continue;  // cleared for a failure line
            // Strictly less than the width, so the bar never reaches the last column.
            EXPECT_LT(int(line.size()), width) << line;
            ++drawings;
        }
        EXPECT_GE(drawings, 2u);
        if (width >= 40) {
            // "4/4" counts converted, failed and skipped pictures alike.
            EXPECT_NE(text.find("4/4 (1 failed)"), std::string::npos) << text;
            EXPECT_NE(text.find("[#"), std::string::npos) << text;
        }
        EXPECT_EQ(view.converted(), 2);
        EXPECT_EQ(view.failed(), 1);
        EXPECT_EQ(view.skipped(), 1);
    }
}

TEST(TerminalView, JsonStrings)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
        {"line\nbreak\ttab\x01", "\"line\\u000abreak\\u0009tab\\u0001\""},
        {"图片.jpg", "\"图片.jpg\""},
        {"bad\xFF\xC3(", "\"bad\\ufffd\\ufffd(\""},  // not UTF-8
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // an encoded surrogate
    };
    for (const auto& [text, json] : cases) EXPECT_EQ(cli::jsonString(text), json) << text;
}
