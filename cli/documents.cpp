/*
 * Builds the pixavo-convert manual page and the bash and zsh completion scripts as strings from
 * optionTable() and commandText(). Each builder walks the option table in order. The manual puts
 * every option's text through roff() and starts a subsection whenever an entry's section differs
 * from the one before. The completion scripts map each option's ValueKind to what the shell offers
 * after it, and zsh descriptions are stripped of the characters _arguments treats specially.
 */
#include "cli/documents.h"

#include "cli/options.h"

namespace pixavo::cli {

namespace {

// Text as roff shows it literally: backslashes and hyphens escaped, no line taken for a request.
std::string roff(std::string_view text)
{
    // For example, "a\b-c" becomes "a\eb\-c" and ".x" becomes "\&.x". Only the first character of
    // the whole text is checked for '.' or '\''.
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
    return out;
}

// An option's help as one line of text.
std::string joined(const char* help)
{
    // The help must not be null. For example, "Sets A\nand B" becomes "Sets A and B".
    std::string text = help;
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

// Joins the choices with single spaces, such as "fast best". The result is empty when the entry
// has none.
std::string choices(const OptionEntry& entry)
{
    std::string words;
    for (const std::string& choice : entry.choices) words += (words.empty() ? "" : " ") + choice;
    return words;
}

}  // namespace

std::string manPage(const std::string& version)
{
    const CommandText& text = commandText();
    // The version is escaped like every other text, so its hyphens print literally.
    std::string page = ".TH PIXAVO\\-CONVERT 1 \"\" \"pixavo-convert " + roff(version) + "\" \"User Commands\"\n";
    page += ".SH NAME\npixavo\\-convert \\- convert pictures in batches with the Pixavo engine\n";
    page += ".SH SYNOPSIS\n.B pixavo\\-convert\n" + roff(text.synopsis) + "\n";
    page += ".SH DESCRIPTION\n";
    for (const char* paragraph : text.description) page += ".PP\n" + roff(paragraph) + "\n";
    page += ".SH OPTIONS\n";
    const char* section = nullptr;
    for (const OptionEntry& entry : optionTable()) {
        // Sections are compared by content. A section that comes back after a different one gets a
        // second heading.
        if (!section || std::string_view(section) != entry.section) {
            section = entry.section;
            page += ".SS " + roff(section) + "\n";
        }
        page += ".TP\n";
        // Gives, for example, "\fB\-q\fR, \fB\-\-quality\fR=\fIN\fR": bold option names and an
        // italic value name.
        if (entry.shortName) page += "\\fB\\-" + roff(std::string(1, entry.shortName)) + "\\fR, ";
        page += "\\fB\\-\\-" + roff(entry.longName) + "\\fR";
        if (entry.valueName) page += "=\\fI" + roff(entry.valueName) + "\\fR";
        page += "\n" + roff(joined(entry.help)) + "\n";
    }
    page += ".SH EXIT STATUS\n";
    for (const auto& [value, meaning] : text.exitStatus) page += ".TP\n" + roff(value) + "\n" + roff(meaning) + "\n";
    page += ".SH EXAMPLES\n";
    for (const auto& [what, command] : text.examples)
        page += ".PP\n" + roff(what) + ":\n.PP\n.RS\n.nf\n" + roff(command) + "\n.fi\n.RE\n";
    page += ".SH FILES\n.TP\n$XDG_CONFIG_HOME/pixavo/pixavo.cfg, ~/.config/pixavo/pixavo.cfg\n"
            "the saved settings of the desktop program\n";
    page += ".SH SEE ALSO\n.BR pixavo (1),\n.BR parallel (1)\n";
    return page;
}

// Gathers one case pattern per value kind, such as "-o|--output|--folder", plus one arm per choice
// option. It also collects every spelling into `names`, which is offered when the word being
// completed starts with '-'.
std::string bashCompletion()
{
    std::string folders, files, texts, names;
    std::string choiceCases;
    for (const OptionEntry& entry : optionTable()) {
        std::string spelled = std::string("--") + entry.longName;
        // Short and long spellings are joined by '|' so that one case pattern matches either.
        if (entry.shortName) spelled = std::string("-") + entry.shortName + "|" + spelled;
        names += std::string(names.empty() ? "" : " ") + "--" + entry.longName;
        if (entry.shortName) names += std::string(" -") + entry.shortName;
        switch (entry.kind) {
        case ValueKind::Folder: folders += (folders.empty() ? "" : "|") + spelled; break;
        case ValueKind::File: files += (files.empty() ? "" : "|") + spelled; break;
        case ValueKind::Text: texts += (texts.empty() ? "" : "|") + spelled; break;
        case ValueKind::Choice:
            choiceCases += "        " + spelled + ")\n            mapfile -t COMPREPLY < <(compgen -W '" + choices(entry) +
                           "' -- \"$cur\")\n            return ;;\n";
            break;
        case ValueKind::None: break;
        }
    }
    std::string script = "# bash completion for pixavo-convert                           -*- shell-script -*-\n"
                         "# Written by the build from the option table that --help prints.\n\n"
                         "_pixavo_convert()\n{\n"
                         "    local cur=${COMP_WORDS[COMP_CWORD]} prev=\n"
                         "    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
                         "    # --name=value arrives as three words when '=' breaks words.\n"
                         "    if [[ $cur == = ]]; then\n"
                         "        cur=\n"
                         "    elif [[ $prev == = ]] && (( COMP_CWORD > 1 )); then\n"
                         "        prev=${COMP_WORDS[COMP_CWORD-2]}\n"
                         "    fi\n"
                         "    case $prev in\n";
    script += "        " + folders + ")\n            mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")\n            return ;;\n";
    script += "        " + files + ")\n            mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n            return ;;\n";
    script += choiceCases;
    script += "        " + texts + ")\n            COMPREPLY=()\n            return ;;\n";
    // When the previous word is not an option that takes a value, a word starting with '-'
    // completes to option names and any other word completes to file names.
    script += "    esac\n"
              "    if [[ $cur == -* ]]; then\n"
              "        mapfile -t COMPREPLY < <(compgen -W '" +
              names +
              "' -- \"$cur\")\n"
              "        return\n"
              "    fi\n"
              "    mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
              "}\n"
              "complete -o filenames -F _pixavo_convert pixavo-convert\n";
    return script;
}

std::string zshCompletion()
{
    // The first line of an option's help, without the characters _arguments gives a meaning.
    auto description = [](const char* help) {
        std::string text = joined(help);
        std::string clean;
        for (const char c : text)
            if (c != '[' && c != ']' && c != ':' && c != '\'' && c != '\\') clean += c;
        return clean;
    };
    std::string script = "#compdef pixavo-convert\n"
                         "# zsh completion for pixavo-convert, written by the build from the option table that\n"
                         "# --help prints.\n\n"
                         "_arguments -s -S \\\n";
    for (const OptionEntry& entry : optionTable()) {
        std::string action;
        switch (entry.kind) {
        case ValueKind::Folder: action = ":folder:_files -/"; break;
        case ValueKind::File: action = ":file:_files"; break;
        // Text and Choice entries need a non-null valueName. A Text entry shows its value name and
        // offers nothing after the empty action, while a Choice entry lists its words in
        // parentheses.
        case ValueKind::Text: action = std::string(":") + entry.valueName + ": "; break;
        case ValueKind::Choice: action = std::string(":") + entry.valueName + ":(" + choices(entry) + ")"; break;
        case ValueKind::None: break;
        }
        // The trailing '=' tells _arguments that the option takes a value, either after '=' or in
        // the next word.
        const std::string longName = std::string("--") + entry.longName + (entry.valueName ? "=" : "");
        const std::string text = "[" + description(entry.help) + "]" + action;
        if (entry.shortName) {
            const std::string shortName = std::string("-") + entry.shortName + (entry.valueName ? "+" : "");
            // The parenthesised exclusion list stops both spellings from being offered again once
            // either is used. The braces give both spellings the same specification.
            script += std::string("  '(-") + entry.shortName + " --" + entry.longName + ")'{" + shortName + "," +
                      longName + "}'" + text + "' \\\n";
        } else {
            script += "  '" + longName + text + "' \\\n";
        }
    }
    // Every word that is not an option completes as an input file.
    script += "  '*:input:_files'\n";
    return script;
}

}  // namespace pixavo::cli
