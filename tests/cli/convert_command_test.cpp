// pixavo-convert run as a program, end to end.
#include "platform/file_util.h"
#include "platform/image_io.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

using namespace pixavo;

namespace {

struct Result {
    // Stays -1 when the shell did not exit normally, for example when it was killed by a signal.
    int exitCode = -1;
    std::string out;  // standard output
    std::string err;  // standard error
    std::string all() const { return out + err; }
};

std::string quote(const std::string& s)
{
    std::string q = "'";
    // Builds a single-quoted argument for /bin/sh, where each embedded quote becomes '\'' (close,
    // escaped quote, reopen). For example, it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string readText(const std::string& path)
{
    const auto bytes = platform::readWholeFile(path);
    // An unreadable or missing file reads as an empty string.
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The saved settings: the same file with format 1 (jpg) the desktop program writes.
const std::string kJpgSettings = "1|*|_|*|0|*|_|*|16777215|*|_|*|0|*|_|*|0|*|_|*|0|*|_|*|1|*|_|*|0|*|_|*||*|_|*|0|*|"
                                 "_|*|1|*|_|*|25|*|_|*|0|*|_|*|";

class ConvertCommand : public testing::Test {
protected:
    // Each test gets four scratch folders: inputs, outputs, a configuration home and the
    // redirected streams. The inputs are one 30 × 20 picture saved as PNG, BMP with an upper-case
    // extension one level down, and GIF two levels down, plus a text file and an empty .jpg.
    void SetUp() override
    {
        // The saved settings live in a configuration folder of the test's own.
        std::filesystem::create_directories(config.file("pixavo"));
        // command() points XDG_CONFIG_HOME at this folder, so this is the file a run loads as its
        // saved settings.
        test::writeBytes(config.file("pixavo/pixavo.cfg"), kJpgSettings);
        auto s = test::solidSurface(30, 20, false, {10, 200, 30, 255});
        ASSERT_TRUE(platform::savePicture(s.get(), platform::RawFormat::Png, in.file("a.png")));
        std::filesystem::create_directories(in.file("sub/deeper"));
        ASSERT_TRUE(platform::savePicture(s.get(), platform::RawFormat::Bmp, in.file("sub/b.BMP")));
        ASSERT_TRUE(platform::savePicture(s.get(), platform::RawFormat::Gif, in.file("sub/deeper/c.gif")));
        test::writeBytes(in.file("sub/notes.txt"), "hello");
        test::writeBytes(in.file("sub/empty.jpg"), "");
    }

    std::string command(const std::vector<std::string>& args) const
    {
        // The command changes into the input folder so relative input names resolve there. exec
        // replaces the shell with the converter, so a pid taken from the shell is the converter's
        // own.
        std::string c = "cd " + quote(in.path()) + " && XDG_CONFIG_HOME=" + quote(config.path()) + " exec " +
                        quote(PIXAVO_CONVERT_EXE);
        for (const auto& a : args) c += " " + quote(a);
        return c;
    }

    // Runs in the input folder, with `input` on standard input.
    Result run(const std::vector<std::string>& args, const std::string& input = {}) const
    {
        // Standard input always comes from a file, empty by default, so a run never reads the
        // terminal.
        test::writeBytes(scratch.file("stdin"), input);
        const std::string full = command(args) + " <" + quote(scratch.file("stdin")) + " >" +
                                 quote(scratch.file("stdout")) + " 2>" + quote(scratch.file("stderr"));
        const int status = std::system(full.c_str());
        Result r;
        // Only a normal exit yields a code; a death by signal gives -1.
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = readText(scratch.file("stdout"));
        r.err = readText(scratch.file("stderr"));
        return r;
    }

    std::map<std::string, std::vector<std::uint8_t>> outputs(const std::filesystem::path& folder) const
    {
        std::map<std::string, std::vector<std::uint8_t>> files;
        // A missing folder gives an empty map, as when a run has not written anything yet.
        if (!std::filesystem::exists(folder)) return files;
        // Read while a run may still be writing: a file that vanishes between listing and reading
        // is left out, as are the hidden temporary files of saves in progress.
        std::error_code ec;
        // The error_code overloads end the walk on a filesystem error instead of throwing.
        for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file(ec) || it->path().filename().string().starts_with(".")) continue;
            if (const auto bytes = platform::readWholeFile(it->path().string()))
                files[it->path().lexically_relative(folder).string()] = *bytes;
        }
        return files;
    }

    int widthOf(const std::string& path) const
    {
        platform::Picture p;
        // Returns -1 when the file is missing or cannot be loaded, so a width check also checks
        // that the file exists.
        return platform::loadPicture(path, {}, p) == platform::CodecStatus::Ok ? p.width : -1;
    }

    test::ScratchDir in, out, config, scratch;
};

void savePng(const std::string& path, int width, int height, platform::Rgba8 colour = {40, 90, 160, 255})
{
    // Creates the parent folders so nested names such as tree/one/img.png can be written directly.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    auto s = test::solidSurface(width, height, false, colour);
    ASSERT_TRUE(platform::savePicture(s.get(), platform::RawFormat::Png, path));
}

}  // namespace

TEST_F(ConvertCommand, ConvertsFilesAndFoldersWithTheSavedSettings)
{
    // Mixes an input name relative to the input folder with an absolute folder.
    const Result r = run({"-o", out.path(), "a.png", in.file("sub")});
    EXPECT_EQ(r.exitCode, 0) << r.all();
    // Two conversions: a.png and sub/b.BMP. Neither the text file nor the empty .jpg in sub
    // appears in the counts.
    EXPECT_TRUE(contains(r.out, "2 converted, 0 failed, 0 skipped")) << r.all();
    EXPECT_TRUE(std::filesystem::exists(out.file("a.jpg")));   // format 1 from the saved settings
    EXPECT_TRUE(std::filesystem::exists(out.file("b.jpg")));   // extension case ignored
    EXPECT_FALSE(std::filesystem::exists(out.file("c.jpg")));  // not recursive

    const Result recursive = run({"-r", "--format", "png", "--rotate", "90", "-o", out.path(), in.file("sub")});
    EXPECT_EQ(recursive.exitCode, 0) << recursive.all();
    // With -r, c.gif two levels down is found, and turning 30 × 20 by 90 degrees gives a width of
    // 20.
    EXPECT_EQ(widthOf(out.file("c.png")), 20);
}

TEST_F(ConvertCommand, SettingsFiles)
{
    // Replacing only the first character changes only the format field.
    const std::string body = "5" + kJpgSettings.substr(1);  // format 5: tif
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // empty when the file is accepted
    };
    // Accepted forms are the bare line, one trailing LF or CRLF, and a leading byte order mark.
    // The rejected forms are a second line, a wrong field count and a non-numeric format.
    const Case cases[] = {
        {"plain", body, ""},
        {"lf", body + "\n", ""},
        {"crlf", body + "\r\n", ""},
        {"bom", "\xEF\xBB\xBF" + body, ""},
        {"bom-crlf", "\xEF\xBB\xBF" + body + "\r\n", ""},
        {"two-lines", body + "\n\n", "more than one line"},
        {"words", "format=jpg\n", "it has 1 fields, 13"},
        {"short", body.substr(0, body.rfind("0|*|_|*|")), "it has 12 fields"},
        {"not-a-number", "x" + body.substr(1), "the format (field 1) is 'x', not a whole number"},
    };
    for (const Case& c : cases) {
        const std::string file = scratch.file(std::string(c.name) + ".cfg");
        test::writeBytes(file, c.text);
        const Result r = run({"--settings", file, "-o", out.path(), "a.png"});
        if (*c.error == 0) {
            EXPECT_EQ(r.exitCode, 0) << c.name << r.all();
            EXPECT_TRUE(std::filesystem::exists(out.file("a.tif"))) << c.name;
        } else {
            // A rejected settings file exits with 2, the same as a usage error, and the message
            // names the file.
            EXPECT_EQ(r.exitCode, 2) << c.name;
            EXPECT_TRUE(contains(r.err, "the settings file '" + file + "': ")) << c.name << r.err;
            EXPECT_TRUE(contains(r.err, c.error)) << c.name << r.err;
        }
        // Removed so the next case's existence check cannot pass on an earlier output.
        std::filesystem::remove(out.file("a.tif"));
    }
    EXPECT_TRUE(contains(run({"--settings", scratch.file("none.cfg"), "-o", out.path(), "a.png"}).err,
                         "No such file or directory"));

    // --no-saved-settings starts from the defaults: Original keeps the PNG.
    EXPECT_EQ(run({"--no-saved-settings", "-o", out.path(), "a.png"}).exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(out.file("a.png")));
    // Unusable saved settings give the defaults too, with a warning.
    test::writeBytes(config.file("pixavo/pixavo.cfg"), "garbage");
    // The saved settings are now unreadable, so the run falls back to the defaults and converts
    // anyway. Original keeps BMP, written with a lower-case extension.
    const Result fallback = run({"-o", out.path(), "sub/b.BMP"});
    EXPECT_EQ(fallback.exitCode, 0);
    EXPECT_TRUE(contains(fallback.err, "warning: the saved settings")) << fallback.err;
    EXPECT_TRUE(std::filesystem::exists(out.file("b.bmp")));
}

TEST_F(ConvertCommand, EveryFailureSaysWhy)
{
    // A Photoshop file named .jpg, plain garbage, a PNG cut inside its data, a PNG header
    // declaring 40000 × 40000 pixels, a file that vanished, an output name taken by a folder.
    test::writeBytes(in.file("psd.jpg"), std::string("8BPS\0\x01\0\0\0\0\0\0\0\x03", 14) + std::string(100, '\0'));
    test::writeBytes(in.file("garbage.png"), "garbage bytes");
    savePng(in.file("big.png"), 300, 300);
    const std::string whole = readText(in.file("big.png"));
    // Keeps the first 60 bytes of a valid PNG and pads them with 40 filler bytes, so the header
    // reads but the data after it does not.
    test::writeBytes(in.file("cut.png"), whole.substr(0, 60) + std::string(40, '\xA5'));
    const std::string ihdr("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\x9C\x40\0\0\x9C\x40\x08\x02\0\0\0", 29);
    test::writeBytes(in.file("huge.png"), ihdr + std::string("\0\0\0\0", 4));
    // A folder sitting at the output path makes the write fail.
    std::filesystem::create_directories(out.file("taken.jpg"));
    savePng(in.file("taken.png"), 10, 10);
    const std::pair<const char*, std::string> cases[] = {
        {"psd.jpg", "unsupported format: Photoshop"},
        {"garbage.png", "not a picture"},
        {"cut.png", "damaged picture"},
        {"huge.png", "too large"},
        {"gone.png", "cannot read it: No such file or directory"},  // named by its full path too
        {"taken.png", "cannot write " + out.file("taken.jpg") + ": Is a directory"},
    };
    std::vector<std::string> args = {"-o", out.path()};
    // All six inputs go into one run, so each failure must be reported on its own while the run
    // carries on.
    for (const auto& [file, reason] : cases) args.push_back(file);
    const Result r = run(args);
    // Exit code 1 means some picture failed, as distinct from 2 for a usage error.
    EXPECT_EQ(r.exitCode, 1);
    for (const auto& [file, reason] : cases)
        EXPECT_TRUE(contains(r.err, "pixavo-convert: " + in.file(file) + ": " + reason)) << file << "\n" << r.err;
    EXPECT_TRUE(contains(r.out, "0 converted, 6 failed")) << r.out;

    // A size that leaves nothing to draw.
    const Result empty = run({"--resize", "percent", "--width", "0", "-o", out.path(), "a.png"});
    EXPECT_TRUE(contains(empty.err, "the output would be 0×0 pixels, nothing to save")) << empty.err;
}

// The report's lines are flat JSON objects of strings, numbers and null: read back here by a
// small reader of that much JSON, so a stray quote or control byte shows.
std::map<std::string, std::string> parseFlatObject(const std::string& line)
{
    std::map<std::string, std::string> object;
    std::size_t i = 0;
    // Records the line as a test failure and returns an empty map, so a later at() on it throws.
    auto fail = [&] { ADD_FAILURE() << "not a JSON object: " << line; return std::map<std::string, std::string>(); };
    // Reads a quoted string starting at i and leaves i just past the closing quote. A raw control
    // byte below 0x20 rejects the line, because JSON requires such bytes to be escaped.
    auto string = [&](std::string& value) {
        if (line[i] != '"') return false;
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            if (static_cast<unsigned char>(line[i]) < 0x20) return false;
            if (line[i] == '\\') {
                const char e = line[++i];
                if (e == 'u') {
                    const unsigned code = std::stoul(line.substr(i + 1, 4), nullptr, 16);
                    value += code < 0x80 ? std::string(1, char(code)) : "\xEF\xBF\xBD";
                    i += 4;
                } else {
                    // \n and \t are translated; any other escaped character, such as \" or \\,
                    // stands for itself.
                    value += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                }
            } else {
                value += line[i];
            }
        }
        ++i;
        return true;
    };
    if (line.empty() || line[i++] != '{') return fail();
    while (i < line.size() && line[i] != '}') {
        std::string key, value;
        if (!string(key) || line[i++] != ':') return fail();
        if (line[i] == '"') {
            if (!string(value)) return fail();
        } else {
            // Non-string values are taken raw up to the next comma or brace, so null is read as
            // the text "null".
            const std::size_t end = line.find_first_of(",}", i);
            value = line.substr(i, end - i);
            i = end;
        }
        object[key] = value;
        if (line[i] == ',') ++i;
    }
    // The closing brace must be the last character of the line.
    if (i + 1 != line.size()) return fail();
    return object;
}

TEST_F(ConvertCommand, ReportHasOneJsonObjectPerPicture)
{
    test::writeBytes(in.file("bad \"quoted\".png"), "garbage");
    savePng(in.file("x.png"), 8, 8);
    // Because x.jpg already exists and --skip-existing is given, x.png is skipped.
    savePng(out.file("x.jpg"), 8, 8);  // exists already: skipped
    // With two jobs the report lines may come in any order, so they are keyed by their source.
    const Result r = run({"--skip-existing", "--report", scratch.file("report.json"), "-j2", "-o", out.path(), "a.png",
                          "bad \"quoted\".png", "x.png"});
    // Exit code 1 because the garbage picture failed, even though the others converted or were
    // skipped.
    EXPECT_EQ(r.exitCode, 1) << r.all();
    std::map<std::string, std::map<std::string, std::string>> bySource;
    std::ifstream report(scratch.file("report.json"));
    for (std::string line; std::getline(report, line);) {
        const auto object = parseFlatObject(line);
        bySource[object.at("source")] = object;
    }
    ASSERT_EQ(bySource.size(), 3u);
    const auto& ok = bySource[in.file("a.png")];
    EXPECT_EQ(ok.at("status"), "converted");
    EXPECT_EQ(ok.at("output"), out.file("a.jpg"));
    EXPECT_EQ(ok.at("reason"), "null");
    EXPECT_GE(std::stod(ok.at("seconds")), 0.0);
    const auto& bad = bySource[in.file("bad \"quoted\".png")];
    EXPECT_EQ(bad.at("status"), "failed");
    EXPECT_TRUE(contains(bad.at("reason"), "not a picture"));
    EXPECT_EQ(bySource[in.file("x.png")].at("status"), "skipped");
    EXPECT_EQ(bySource[in.file("x.png")].at("reason"), "its output exists");

    // On standard output the report is all there is; the summary goes to standard error.
    const Result piped = run({"--report", "-", "-o", out.file("piped"), "a.png", "x.png"});
    EXPECT_EQ(piped.exitCode, 0) << piped.all();
    std::istringstream lines(piped.out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) EXPECT_EQ(parseFlatObject(line).at("status"), "converted");
    // Exactly one line per picture and nothing else on standard output.
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(contains(piped.err, "2 converted, 0 failed, 0 skipped")) << piped.err;
}

TEST_F(ConvertCommand, InputsAreReplacedOnlyWithInPlace)
{
    // Original into the input's own folder names the output after the input itself.
    const std::string before = readText(in.file("a.png"));
    // Original format written into the input's own folder would produce a.png again, so without
    // --in-place the run must refuse.
    const Result refused = run({"-f", "original", "--rotate", "90", "-o", in.path(), "a.png"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(contains(refused.err, "is an input file of this run; give --in-place")) << refused.err;
    // The refused run leaves the input unchanged, byte for byte.
    EXPECT_EQ(readText(in.file("a.png")), before);

    const Result allowed = run({"--in-place", "-f", "original", "--rotate", "90", "-o", in.path(), "a.png"});
    EXPECT_EQ(allowed.exitCode, 0) << allowed.all();
    EXPECT_EQ(widthOf(in.file("a.png")), 20);  // turned: 30 × 20 became 20 × 30
}

TEST_F(ConvertCommand, LaterInputKeepsASharedOutputWithAnyJobs)
{
    // A large picture first and a small one after, so that with two jobs the small one would end
    // first; the outputs of both are named dup.png.
    savePng(in.file("dup/dup.png"), 2000, 2000);
    auto small = test::solidSurface(20, 20, false, {0, 0, 255, 255});
    // With -f png, both this 20 × 20 JPEG and the large PNG become dup.png.
    ASSERT_TRUE(platform::savePicture(small.get(), platform::RawFormat::Jpeg, in.file("dup/dup.jpg")));
    for (const char* jobs : {"1", "2"}) {
        const Result r = run({"-f", "png", "-j", jobs, "-o", out.path(), "dup/dup.png", "dup/dup.jpg"});
        EXPECT_EQ(r.exitCode, 0) << r.all();
        // Width 20 shows that the input listed later owns the shared output, whichever job
        // finishes first.
        EXPECT_EQ(widthOf(out.file("dup.png")), 20) << jobs << " jobs";
        EXPECT_TRUE(contains(r.err, "warning: '" + in.file("dup/dup.png") + "' and '" + in.file("dup/dup.jpg") +
                                        "' both make '" + out.file("dup.png") + "'"))
            << r.err;
        // The earlier input of the pair is counted as skipped.
        EXPECT_TRUE(contains(r.out, "1 converted, 0 failed, 1 skipped")) << r.out;
        std::filesystem::remove(out.file("dup.png"));
    }
}

TEST_F(ConvertCommand, KeepFoldersReproducesTheInputTree)
{
    savePng(in.file("tree/one/img.png"), 12, 10);
    savePng(in.file("tree/two/img.png"), 14, 10);
    const Result r = run({"-r", "--keep-folders", "-f", "png", "-o", out.path(), "tree", "sub/b.BMP"});
    EXPECT_EQ(r.exitCode, 0) << r.all();
    EXPECT_FALSE(contains(r.err, "warning")) << r.err;
    EXPECT_EQ(widthOf(out.file("one/img.png")), 12);
    EXPECT_EQ(widthOf(out.file("two/img.png")), 14);
    // sub/b.BMP was named directly, so its output keeps its path below the current folder, while
    // tree's contents keep their paths below tree.
    EXPECT_EQ(widthOf(out.file("sub/b.png")), 30);  // named itself: its folders below the current one
    // Exactly three files, so nothing else was written.
    EXPECT_EQ(outputs(out.path()).size(), 3u);

    // An output folder inside the tree is not searched for inputs, so a second run finds the same two.
    for (int run = 0; run < 2; ++run) {
        // this->run is needed because the loop variable run hides the member function. The output
        // folder tree/out lies inside the input tree.
        const Result inside = this->run({"-r", "--keep-folders", "--skip-existing", "-f", "png", "-o", "tree/out", "tree"});
        EXPECT_EQ(inside.exitCode, 0) << inside.all();
        // On the second run both outputs exist and are skipped. Had tree/out been searched, its
        // files would show up as extra inputs.
        EXPECT_TRUE(contains(inside.out, run == 0 ? "2 converted, 0 failed, 0 skipped" : "0 converted, 0 failed, 2 skipped"))
            << inside.out;
    }
}

TEST_F(ConvertCommand, FilesFromListsAndStandardInput)
{
    // A file name containing a newline can only be listed in a NUL-separated list.
    savePng(in.file("line\nbreak.png"), 9, 9);
    // A list with CRLF line ends and a blank line must still give exactly the two pictures.
    test::writeBytes(scratch.file("list.txt"), "a.png\r\n\r\nsub/b.BMP\n");
    const Result lines = run({"--files-from", scratch.file("list.txt"), "-f", "png", "-o", out.file("lines")});
    EXPECT_EQ(lines.exitCode, 0) << lines.all();
    EXPECT_EQ(outputs(out.file("lines")).size(), 2u);

    const Result nul = run({"-0", "--files-from=-", "-f", "png", "-o", out.file("nul")},
                           std::string("line\nbreak.png\0a.png\0", 20));
    EXPECT_EQ(nul.exitCode, 0) << nul.all();
    // The output keeps the newline in its name.
    EXPECT_EQ(widthOf(out.file("nul/line\nbreak.png")), 9);
    EXPECT_EQ(widthOf(out.file("nul/a.png")), 30);
}

namespace {

// Pictures of many sizes with a watermark at random places: each picture's places depend on
// every picture before it.
void makeBatch(const test::ScratchDir& in, int count)
{
    for (int i = 0; i < count; ++i) {
        const std::string name = "batch/p" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".png";
        // Sizes cycle through 300 + 17·(i mod 7) by 200 + 23·(i mod 5), so i = 8 gives 317 × 269.
        // The red channel is 10·i.
        savePng(in.file(name), 300 + 17 * (i % 7), 200 + 23 * (i % 5), {std::uint8_t(10 * i), 90, 160, 255});
    }
    // A 12 × 7 semi-transparent mark with alpha 180.
    auto mark = test::solidSurface(12, 7, true, {250, 250, 0, 180});
    ASSERT_TRUE(platform::savePicture(mark.get(), platform::RawFormat::Png, in.file("mark.png")));
}

// Random places, four marks per picture, PNG output: outputs from two runs match only when the
// same sequence of places is reproduced.
const std::vector<std::string> kRandomMarks = {"--format", "png", "--watermark", "mark.png", "--watermark-mode",
                                               "random-original", "--count", "4"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

}  // namespace

TEST_F(ConvertCommand, SkipExistingResumesARunKilledHalfway)
{
    makeBatch(in, 24);
    // A single-job run gives the reference bytes that the resumed run must match.
    const Result whole = run(with(kRandomMarks, {"-j1", "-o", out.file("whole"), "batch"}));
    ASSERT_EQ(whole.exitCode, 0) << whole.all();
    const auto expected = outputs(out.file("whole"));
    ASSERT_EQ(expected.size(), 24u);

    // Killed without warning once a few pictures are written.
    const std::string resumed = out.file("resumed");
    // The test forks itself so it holds the pid to kill. Through exec in command(), that pid
    // becomes the converter's.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", (command(with(kRandomMarks, {"-j1", "-q", "-o", resumed, "batch"})) +
                                        " >/dev/null 2>&1").c_str(), nullptr);
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 2 ms until at least five finished outputs exist, for at most 60 seconds.
    while (outputs(resumed).size() < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // outputs() leaves out hidden temporary files, so only completed saves are counted.
    const std::size_t left = outputs(resumed).size();
    ASSERT_GE(left, 5u);
    // A run that had already finished would leave nothing to resume, and the check below would
    // prove nothing.
    ASSERT_LT(left, 24u) << "the run ended before it was killed";

    // The resume uses two jobs and skips the pictures already written.
    const Result again = run(with(kRandomMarks, {"--skip-existing", "-j2", "-o", resumed, "batch"}));
    EXPECT_EQ(again.exitCode, 0) << again.all();
    EXPECT_TRUE(contains(again.out, std::to_string(24 - left) + " converted, 0 failed, " + std::to_string(left) +
                                        " skipped"))
        << again.out;
    // The result must equal the uninterrupted run byte for byte, so the skipped pictures still
    // advance the random places that later pictures depend on.
    EXPECT_EQ(outputs(resumed), expected);
}

TEST_F(ConvertCommand, ShardsThroughGnuParallelWriteTheFilesOfOneRun)
{
    // The test is skipped when parallel is not on the PATH.
    if (std::system("command -v parallel >/dev/null 2>&1") != 0) GTEST_SKIP() << "GNU parallel is not installed";
    makeBatch(in, 20);
    const Result whole = run(with(kRandomMarks, {"-j1", "-o", out.file("whole"), "batch"}));
    ASSERT_EQ(whole.exitCode, 0) << whole.all();
    const auto expected = outputs(out.file("whole"));
    ASSERT_EQ(expected.size(), 20u);

    // Three parts at once, two jobs each, as in the README.
    std::string script = "cd " + quote(in.path()) + " && XDG_CONFIG_HOME=" + quote(config.path()) +
                         " parallel --will-cite --halt now,fail=1 " + quote(PIXAVO_CONVERT_EXE) + " --shard {}/3 -j2";
    for (const std::string& a : with(kRandomMarks, {"-o", out.file("parts"), "batch"})) script += " " + quote(a);
    // The values after ::: replace {}, giving the three invocations --shard 1/3, 2/3 and 3/3.
    script += " ::: 1 2 3 >" + quote(scratch.file("parallel.out")) + " 2>&1";
    ASSERT_EQ(std::system(script.c_str()), 0) << readText(scratch.file("parallel.out"));
    const std::string log = readText(scratch.file("parallel.out"));
    // Twenty pictures split 7, 7 and 6 across the three parts.
    for (const char* part : {"part 1/3: 7 converted", "part 2/3: 7 converted", "part 3/3: 6 converted"})
        EXPECT_TRUE(contains(log, part)) << log;
    // The three parts together must write the same files as the single run.
    EXPECT_EQ(outputs(out.file("parts")), expected);
}

TEST_F(ConvertCommand, UsageErrorsConvertNothing)
{
    // Each case must be refused before any work: an unknown format, a non-numeric angle, no output
    // folder, a non-picture input, an unknown option, a missing list, an unwritable report path,
    // and options the program does not accept together.
    const std::vector<std::vector<std::string>> cases = {
        {"--format", "heic", "-o", out.path(), "a.png"},
        {"--rotate", "ten", "-o", out.path(), "a.png"},
        {"a.png"},
        {"-o", out.path(), "sub/notes.txt"},
        {"-x", "-o", out.path(), "a.png"},
        {"--files-from", "no-such-list", "-o", out.path()},
        {"--report", "/no/such/folder/r.json", "-o", out.path(), "a.png"},
        {"--in-place", "--shard=1/2", "--watermark-mode", "random-fit", "-o", out.path(), "a.png"},
    };
    for (const auto& args : cases) {
        const Result r = run(args);
        EXPECT_EQ(r.exitCode, 2) << r.all();
        EXPECT_TRUE(r.err.starts_with("pixavo-convert: ")) << r.err;
        EXPECT_TRUE(contains(r.err, "Try 'pixavo-convert --help'")) << r.err;
    }
    // None of the refused runs wrote anything.
    EXPECT_TRUE(outputs(out.path()).empty());
    // --help succeeds with exit code 0.
    EXPECT_EQ(run({"--help"}).exitCode, 0);
}
