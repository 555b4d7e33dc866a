// Writes the manual page or a shell completion of pixavo-convert: make_documents man|bash|zsh FILE.
#include "cli/documents.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    // Exactly two arguments are needed, the document kind and the file to write; usage errors exit
    // with 2 and write errors with 1.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s man|bash|zsh FILE\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[1];
    std::string text;
    if (kind == "man") {
        text = pixavo::cli::manPage(PIXAVO_VERSION);
    } else if (kind == "bash") {
        text = pixavo::cli::bashCompletion();
    } else if (kind == "zsh") {
        text = pixavo::cli::zshCompletion();
    } else {
        std::fprintf(stderr, "%s: unknown document '%s'\n", argv[0], argv[1]);
        return 2;
    }
    std::FILE* file = std::fopen(argv[2], "w");
    // fclose is checked too, since it flushes buffered text; a failing fopen, a short fwrite or a
    // failing fclose all end in perror with errno's message.
    if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
