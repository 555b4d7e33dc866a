/*
 * Tests cli::parseOptions and the value parsers it uses. Each call returns an error string, empty
 * on success, and the parsed Options. Settings options land in overrides, and overrides.applyTo
 * writes them onto a ConversionSettings filled by setDefaultSettings, so only the options given
 * replace saved values. Output-file options land in output, and run options are plain Options
 * members. Refusal messages use getopt-style wording and are matched by prefix.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

using namespace pixavo;
using cli::parseOptions;

TEST(CliOptions, EveryOptionReachesItsMember)
{
    // Separate and "=" spellings are mixed. "-30" right after --rotate is taken as its value, not
    // as an option.
    const auto r = parseOptions({"-o", "out", "--format=png", "--rotate", "-30", "--background", "#FF8000",
                                 "--resize", "pixels", "--width", "1600", "--height=900", "--no-keep-aspect",
                                 "--watermark", "w.png", "--watermark-mode", "random-fit", "--positions", "1,5,9",
                                 "--count", "3", "--scale", "40", "--transparency", "150", "-r", "a.jpg", "dir"});
    ASSERT_EQ(r.error, "");
    engine::ConversionSettings s;
    engine::setDefaultSettings(s);
    r.options.overrides.applyTo(s);
    EXPECT_EQ(s.format, engine::OutputFormat::Png);
    EXPECT_EQ(s.rotationAngle, -30);
    // "#FF8000" is written red, green, blue but stored with red in the low byte: R=FF, G=80, B=00
    // gives 0x0080FF.
    EXPECT_EQ(s.backgroundColor, 0x0080FF);  // 0x00BBGGRR
    EXPECT_EQ(s.resize, (engine::ResizeSettings{engine::ResizeMode::Pixels, 0, 1600, 900}));
    // "--positions 1,5,9" sets bits 0, 4 and 8, which gives 1 + 16 + 256 = 273. The last three
    // values are the ones given to --count, --scale and --transparency, in that order.
    EXPECT_EQ(s.watermark, (engine::WatermarkSettings{engine::WatermarkMode::RandomFit, "w.png", 1 + 16 + 256, 3, 40, 150}));
    EXPECT_TRUE(r.options.recursive);
    EXPECT_EQ(r.options.outputFolder, "out");
    EXPECT_EQ(r.options.inputs, (std::vector<std::string>{"a.jpg", "dir"}));
}

TEST(CliOptions, OutputFileOptionsBelongToTheRun)
{
    const auto defaults = parseOptions({"-o", "out", "a.jpg"});
    ASSERT_EQ(defaults.error, "");
    // With no output options, output equals a default-constructed OutputOptions. The next three
    // checks pin those defaults: quality 75, 4:2:0 subsampling and metadata kept.
    EXPECT_EQ(defaults.options.output, engine::OutputOptions{});
    EXPECT_EQ(defaults.options.output.jpeg.quality, 75);
    EXPECT_EQ(defaults.options.output.jpeg.subsampling, platform::ChromaSubsampling::S420);
    EXPECT_TRUE(defaults.options.output.keepMetadata);

    const auto given = parseOptions({"-o", "out", "--quality=95", "--subsampling", "444", "--strip-metadata", "a.jpg"});
    ASSERT_EQ(given.error, "");
    EXPECT_EQ(given.options.output.jpeg.quality, 95);
    EXPECT_EQ(given.options.output.jpeg.subsampling, platform::ChromaSubsampling::S444);
    EXPECT_FALSE(given.options.output.keepMetadata);
    // The "=" spelling of --subsampling takes its value the same way.
    EXPECT_EQ(parseOptions({"-o", "out", "--subsampling=422", "a.jpg"}).options.output.jpeg.subsampling,
              platform::ChromaSubsampling::S422);
}

TEST(CliOptions, OptionsNotGivenKeepTheSavedValues)
{
    engine::ConversionSettings s;
    engine::setDefaultSettings(s);
    s.rotationAngle = 12;
    s.watermark.imageFile = "saved.png";
    const engine::ConversionSettings saved = s;
    // A run with no settings options must leave every field of s as it was, including the
    // non-default rotation and watermark file set above.
    parseOptions({"-o", "out", "a.jpg"}).options.overrides.applyTo(s);
    EXPECT_EQ(s, saved);
}

TEST(CliOptions, BadValuesAreErrors)
{
    // Each case must fail. They cover unknown names, non-integer or overflowing numbers, malformed
    // colours and position lists, a missing value, quality outside 1 to 100, and a missing -o
    // folder or input.
    const std::vector<std::vector<std::string>> cases = {
        {"-o", "out", "--format", "heic", "a.jpg"},
        {"-o", "out", "--rotate", "abc", "a.jpg"},
        {"-o", "out", "--rotate", "12.5", "a.jpg"},
        {"-o", "out", "--rotate", "99999999999", "a.jpg"},
        {"-o", "out", "--background", "red", "a.jpg"},
        {"-o", "out", "--background", "#12345", "a.jpg"},
        {"-o", "out", "--positions", "0", "a.jpg"},
        {"-o", "out", "--positions", "1,,2", "a.jpg"},
        {"-o", "out", "--resize", "huge", "a.jpg"},
        {"-o", "out", "--bogus", "a.jpg"},
        {"-o", "out", "--width"},
        {"-o", "out", "--quality", "0", "a.jpg"},
        {"-o", "out", "--quality", "101", "a.jpg"},
        {"-o", "out", "--quality", "high", "a.jpg"},
        {"-o", "out", "--subsampling", "411", "a.jpg"},
        {"a.jpg"},          // no output folder
        {"-o", "out"},      // no input
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        // The joined arguments name the failing case in the message.
        EXPECT_NE(parseOptions(args).error, "") << joined;
    }
}

TEST(CliOptions, GnuSpellings)
{
    using cli::Options;
    // Pairs the extra arguments with a predicate that the parsed Options must satisfy.
    struct Case {
        std::vector<std::string> args;
        bool (*holds)(const Options&);
    };
    const Case cases[] = {
        {{"-j1"}, [](const Options& o) { return o.jobs == 1; }},
        {{"-j", "3"}, [](const Options& o) { return o.jobs == 3; }},
        {{"--jobs=2"}, [](const Options& o) { return o.jobs == 2; }},
        {{"--jobs", "2"}, [](const Options& o) { return o.jobs == 2; }},
        {{"--jo=4"}, [](const Options& o) { return o.jobs == 4; }},  // unambiguous abbreviation
        {{"-rq"}, [](const Options& o) { return o.recursive && o.quiet; }},
        {{"-qrj5"}, [](const Options& o) { return o.recursive && o.quiet && o.jobs == 5; }},
        {{"--rec"}, [](const Options& o) { return o.recursive; }},
        {{"-fpng"}, [](const Options& o) { return o.overrides.format == engine::OutputFormat::Png; }},
        {{"-0", "--files-from=-"}, [](const Options& o) { return o.nulSeparated && o.filesFrom == std::vector<std::string>{"-"}; }},
        {{"--shard=2/3"}, [](const Options& o) { return o.shard == 2 && o.shards == 3; }},
        {{"--keep-folders", "--skip-existing", "--in-place"},
         [](const Options& o) { return o.keepFolders && o.skipExisting && o.inPlace; }},
        {{"--no-saved-settings", "--report", "r.json"},
         [](const Options& o) { return o.noSavedSettings && o.reportFile == "r.json"; }},
        // Operands may come before options; "--" ends the options.
        {{"b.jpg", "-r", "--", "-q", "--jobs=2"},
         [](const Options& o) {
             // jobs stays 0 when not given. After "--", "-q" and "--jobs=2" are inputs, and they
             // follow the a.jpg and b.jpg operands in order.
             return o.recursive && !o.quiet && o.jobs == 0 &&
                    o.inputs == std::vector<std::string>{"a.jpg", "b.jpg", "-q", "--jobs=2"};
         }},
    };
    for (const Case& c : cases) {
        // Every case starts with an attached "-oout" and a.jpg, so an output folder and one input
        // are always present.
        std::vector<std::string> args = {"-oout", "a.jpg"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = parseOptions(args);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        ASSERT_EQ(r.error, "") << joined;
        EXPECT_EQ(r.options.outputFolder, "out") << joined;
        EXPECT_TRUE(c.holds(r.options)) << joined;
    }
}

TEST(CliOptions, RefusalsSayWhatIsWrong)
{
    // Each error must start with the given text. The "--no" case lists every long option that the
    // prefix matches.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--bogus"}, "unrecognized option '--bogus'"},
        {{"--no"}, "option '--no' is ambiguous; possibilities: '--no-saved-settings' '--no-keep-aspect'"},
        {{"-x"}, "invalid option -- 'x'"},
        {{"-rx"}, "invalid option -- 'x'"},
        {{"--recursive", "-xr"}, "invalid option -- 'x'"},
        {{"-j"}, "option requires an argument -- 'j'"},
        {{"--jobs"}, "option '--jobs' requires an argument"},
        {{"--recursive=yes"}, "option '--recursive' doesn't allow an argument"},
        {{"-j0"}, "the number of jobs must be 1 to 256, not '0'"},
        {{"--shard=0/3"}, "the shard must be K/N"},
        {{"--shard=4/3"}, "the shard must be K/N"},
        {{"--shard=2"}, "the shard must be K/N"},
        {{"--settings=s.cfg", "--no-saved-settings"}, "--settings and --no-saved-settings exclude each other"},
    };
    for (const auto& [extra, message] : cases) {
        std::vector<std::string> args = {"-o", "out", "a.jpg"};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::string error = parseOptions(args).error;
        // The first extra argument names the case in the failure message.
        EXPECT_TRUE(error.starts_with(message)) << extra.front() << ": " << error;
    }
}

TEST(CliOptions, ValueParsers)
{
    EXPECT_EQ(cli::parseColour("#000000"), 0);
    // The '#' is optional. The final "ff" is blue, which lands in the high byte as 0xFF0000.
    EXPECT_EQ(cli::parseColour("0000ff"), 0xFF0000);
    // "all" sets the nine low bits and "9" sets bit 8 alone. Repeats collapse to one bit, and 10
    // is out of range, which gives nullopt.
    EXPECT_EQ(cli::parsePositions("all"), 0x1FF);
    EXPECT_EQ(cli::parsePositions("none"), 0);
    EXPECT_EQ(cli::parsePositions("9"), 256);
    EXPECT_EQ(cli::parsePositions("1,1"), 1);
    EXPECT_EQ(cli::parsePositions("10"), std::nullopt);
    // "--" ends the options, so a file may start with "-".
    EXPECT_EQ(parseOptions({"-o", "o", "--", "-x.jpg"}).options.inputs, (std::vector<std::string>{"-x.jpg"}));
    // --help alone needs no -o or input for the help flag to be set; only that flag is checked.
    EXPECT_TRUE(parseOptions({"--help"}).options.help);
}

TEST(CliOptions, EveryWrittenFormatHasItsNames)
{
    // Names are accepted in the cases shown, and JPEG and tiff map to Jpg and Tif.
    const std::pair<const char*, engine::OutputFormat> names[] = {
        {"original", engine::OutputFormat::Original}, {"JPEG", engine::OutputFormat::Jpg},
        {"tiff", engine::OutputFormat::Tif},          {"webp", engine::OutputFormat::Webp},
        {"AVIF", engine::OutputFormat::Avif},         {"jxl", engine::OutputFormat::Jxl},
    };
    for (const auto& [name, format] : names) {
        const auto r = parseOptions({"-o", "out", "-f", name, "a.jpg"});
        ASSERT_EQ(r.error, "") << name;
        EXPECT_EQ(r.options.overrides.format, format) << name;
    }
    // --quality holds for every lossy output, JPEG's own setting included.
    const auto r = parseOptions({"-o", "out", "--quality", "55", "a.jpg"});
    ASSERT_EQ(r.error, "");
    // One --quality value fills both the general quality and JPEG's own quality.
    EXPECT_EQ(r.options.output.quality, 55);
    EXPECT_EQ(r.options.output.jpeg.quality, 55);
}
