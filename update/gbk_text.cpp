#include "update/gbk_text.h"

#include <cerrno>
#include <iconv.h>

namespace pixavo::update {

namespace {

class Converter {
public:
    Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~Converter()
    {
        if (valid()) ::iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as it can; returns false on the first byte sequence it cannot convert,
    // with `in` left at that sequence and its errno in `error`.
    bool run(std::string_view& in, std::string& out, int& error)
    {
        char buffer[1024];
        char* inPtr = const_cast<char*>(in.data());
        std::size_t inLeft = in.size();
        bool ok = true;
        while (inLeft > 0) {
            char* outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t r = ::iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
            out.append(buffer, std::size_t(outPtr - buffer));
            if (r == std::size_t(-1) && errno != E2BIG) {
                error = errno;
                ok = false;
                break;
            }
        }
        in = std::string_view(inPtr, inLeft);
        return ok;
    }

private:
    iconv_t cd_;
};

}  // namespace

std::size_t gbkCharLength(std::string_view text, std::size_t pos)
{
    const auto c = static_cast<unsigned char>(text[pos]);
    return c >= 0x81 && c <= 0xFE && pos + 1 < text.size() ? 2 : 1;
}

std::string gbkToUtf8(std::string_view gbk)
{
    std::string out;
    Converter converter("UTF-8", "GBK");
    if (!converter.valid()) return out;
    while (!gbk.empty()) {
        int error = 0;
        if (converter.run(gbk, out, error)) break;
        out += "\xEF\xBF\xBD";
        // An incomplete character at the end is dropped whole; an invalid one costs one byte.
        if (error == EINVAL) break;
        gbk.remove_prefix(1);
    }
    return out;
}

std::optional<std::string> utf8ToGbk(std::string_view utf8)
{
    std::string out;
    Converter converter("GBK", "UTF-8");
    int error = 0;
    if (!converter.valid() || !converter.run(utf8, out, error)) return std::nullopt;
    return out;
}

}  // namespace pixavo::update
