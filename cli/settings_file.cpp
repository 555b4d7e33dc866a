/*
 * Reads a settings file named on the command line and refuses anything not in the settings format.
 * It opens the file once to capture the system's reason for a failure, then reads it whole up to a
 * size limit. It drops a byte order mark and one line end, and requires one line of exactly the
 * listed fields. Only when every check passes is the text handed to the settings parser, so a
 * rejected file leaves `settings` as it was.
 */
#include "cli/settings_file.h"

#include "platform/file_util.h"
#include "settings_store/config_file.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace pixavo::cli {

namespace {

// Any failure of readWholeFile is reported with the 64 KiB message below, so that text must follow
// this value.
constexpr std::uint64_t kMaxSettingsBytes = 64 * 1024;

// The fields in the file's order; all but the watermark file are whole numbers.
constexpr const char* kFieldNames[] = {
    "format",         "rotation",  "background colour", "resize mode",     "width",
    "height",         "keep aspect", "watermark mode",  "watermark file",  "watermark positions",
    "watermark count", "watermark scale", "watermark transparency",
};
// Index into kFieldNames of the one field exempt from the whole-number check.
constexpr std::size_t kWatermarkFileField = 8;

bool wholeNumber(std::string_view text)
{
    // One leading sign is dropped because from_chars takes '-' but not '+'. A text of only a sign
    // is then empty and rejected. For example, "+7" passes, "1.5" stops at the dot and fails, and
    // a value past the 64-bit range fails as out of range.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string readSettingsFileStrictly(const std::string& path, engine::ConversionSettings& settings)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the descriptor only serves to
    // report errno, such as a missing file or denied permission.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::string("cannot read it: ") + std::strerror(errno);
    ::close(fd);
    const auto bytes = platform::readWholeFile(path, kMaxSettingsBytes);
    if (!bytes) return "cannot read it: not a regular file of at most 64 KiB";
    std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (text.ends_with("\r\n")) {
        text.remove_suffix(2);
    } else if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    // Only one line end was removed, so any newline left, even one ending a blank line, means a
    // second line.
    if (text.find('\n') != std::string_view::npos) return "it is not a settings file: it has more than one line";
    const std::vector<std::string_view> fields = settings_store::splitFields(text);
    if (fields.size() != std::size(kFieldNames))
        return "it is not a settings file: it has " + std::to_string(fields.size()) + " fields, " +
               std::to_string(std::size(kFieldNames)) + " each followed by \"" +
               std::string(settings_store::kFieldSeparator) + "\" expected";
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (i != kWatermarkFileField && !wholeNumber(fields[i]))
            return std::string("it is not a settings file: the ") + kFieldNames[i] + " (field " +
                   std::to_string(i + 1) + ") is '" + std::string(fields[i]) + "', not a whole number";
    settings_store::parseSettings(text, settings);
    return "";
}

}  // namespace pixavo::cli
