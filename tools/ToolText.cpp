/*
 * Gives the command-line tools their common ground: reading arguments, reporting errors, showing
 * DOS text, reading files and ending the output. ReadToolArguments walks argv once, looks up
 * options in the tool's table, and for an unknown one uses NearWord and EditDistance to propose a
 * name; its refusals go out through ToolRefusal. The arguments it collects are views, so argv and
 * the characters of the option names must outlive them. FinishOutput closes standard output and
 * therefore has to be the last step that concerns it, as in PrintVersion.
 */
#include "tools/ToolText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Files.h"
#include "platform/Log.h"
#include "text/Cp437.h"

// The system's sentence for errno, starting in lower case.
static std::string SystemErrorText(int errnum)
{
    std::string text = std::strerror(errnum);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

std::string ErrorText(int code)
{
    return std::string(LogErrorText(code).View());
}

int FinishOutput(const char* tool, int code)
{
    // Cleared first because ferror can report an earlier failed write without setting errno; an
    // old, unrelated value would otherwise be named as the cause.
    errno = 0;
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    int error = errno;
    // The close is attempted even after a failed flush, but its error counts only when nothing
    // failed before, so the first cause is the one reported.
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (!failed)
        return code;
    std::fprintf(stderr, "%s: cannot write the output: %s\n", tool,
                 error != 0 ? SystemErrorText(error).c_str() : "write error");
    return 2;
}

std::string Printable(std::string_view text)
{
    std::string out;
    for (char c : text) {
        auto b = static_cast<std::uint8_t>(c);
        // Caret notation adds 64 to the byte: 27 becomes ^[ and 10 becomes ^J. 127 lies outside
        // that rule and is shown as ^?.
        if (b < 32 || b == 127) {
            out += '^';
            out += static_cast<char>(b == 127 ? '?' : b + 64);
        } else if (b < 128) {
            out += c;
        } else {
            std::uint8_t utf8[4];
            std::size_t n = Cp437ToUtf8(&b, 1, utf8);
            out.append(reinterpret_cast<const char*>(utf8), n);
        }
    }
    return out;
}

int ReadWholeFile(std::string_view path, std::vector<std::uint8_t>& data, std::size_t limit, std::size_t& total,
                  bool& opened)
{
    data.clear();
    total = 0;
    FileHandle file;
    int code = FileOpenRead(path, file);
    opened = code == 0;
    if (!opened)
        return code;
    std::uint8_t block[4096];
    for (;;) {
        std::size_t got = 0;
        code = FileRead(file, block, sizeof block, got);
        if (code != 0 || got == 0)
            break;
        total += got;
        // Once limit bytes are held, room is 0 and the loop only counts. With a limit of 5000 and
        // full blocks, the first adds 4096 bytes, the second 904 and later ones none.
        std::size_t room = data.size() < limit ? limit - data.size() : 0;
        data.insert(data.end(), block, block + (got < room ? got : room));
    }
    // The file is closed after a failed read too, and the read's code then wins over the close's.
    int closing = FileClose(file);
    return code != 0 ? code : closing;
}

bool ReadDecimal(std::string_view text, std::uint32_t max, std::uint32_t& value)
{
    // Ten digits stay far below the 64-bit range, so one comparison with max after the loop is
    // enough. Leading zeros count towards the ten.
    if (text.empty() || text.size() > 10)
        return false;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > max)
        return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

int PrintVersion(const char* tool)
{
    std::printf("%s %s\n", tool, KELBRANT_VERSION);
    return FinishOutput(tool, 0);
}

std::size_t EditDistance(std::string_view a, std::string_view b)
{
    // Three rows of the distance table are enough: current is row i, previous row i - 1, and
    // before row i - 2, which only the swap of neighbours looks at.
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t change = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, change});
            // Turning "ab" into "ba" costs 1 here, from before[0] + 1; by changes alone it would
            // cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                current[j] = std::min(current[j], before[j - 2] + 1);
        }
        // The two swaps move each row back one place and leave the oldest in current, to be
        // overwritten. The row just finished is therefore in previous, also for the final answer.
        before.swap(previous);
        previous.swap(current);
    }
    return previous[b.size()];
}

bool NearWord(std::string_view typed, std::string_view word)
{
    // The length counts the dashes when option names are compared, so "--abc" already allows two
    // edits.
    return EditDistance(typed, word) <= (word.size() >= 5 ? 2u : 1u);
}

const std::string_view* ToolArguments::Value(std::string_view name) const
{
    // The pointer leads into Given, so adding another option may invalidate it. An option without
    // a value gives a pointer to an empty view, not nullptr, which is what Has relies on.
    for (const auto& [option, value] : Given)
        if (option == name)
            return &value;
    return nullptr;
}

int ToolRefusal(const char* tool, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n%s: see %s --help\n", tool, message.c_str(), tool, tool);
    return 2;
}

namespace {

std::string Shown(const ToolOption& option)
{
    return std::string(option.Name) + (option.Form.empty() ? "" : " " + std::string(option.Form));
}

}  // namespace

bool ReadToolArguments(const char* tool, int argc, char** argv, int from, const std::vector<ToolOption>& options,
                       ToolArguments& args)
{
    auto known = [&](std::string_view name) -> const ToolOption* {
        for (const ToolOption& option : options)
            if (option.Name == name)
                return &option;
        return nullptr;
    };
    bool optionsEnd = false;
    for (int i = from; i < argc; ++i) {
        std::string_view arg = argv[i];
        // An empty argument and a lone "-" are words, as is everything after "--".
        if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
            args.Words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            args.Help = true;
            continue;
        }
        if (arg == "--version") {
            args.Version = true;
            continue;
        }
        std::string_view name = arg;
        std::string_view value;
        bool joined = false;
        // Only the first "=" splits, so "--out=a=b" has the value "a=b". Arguments with a single
        // dash are looked up whole.
        if (std::size_t equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string_view::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            joined = true;
        }
        const ToolOption* option = known(name);
        if (option == nullptr) {
            std::string message = "unknown option " + Printable(name);
            // Only a strictly smaller distance replaces the candidate, so on a tie the option
            // earlier in the table is proposed.
            const ToolOption* nearest = nullptr;
            for (const ToolOption& o : options)
                if (NearWord(name, o.Name) &&
                    (nearest == nullptr || EditDistance(name, o.Name) < EditDistance(name, nearest->Name)))
                    nearest = &o;
            if (nearest != nullptr)
                message += ": did you mean " + Shown(*nearest) + "?";
            ToolRefusal(tool, message);
            return false;
        }
        if (args.Has(option->Name)) {
            ToolRefusal(tool, std::string(option->Name) + " is given twice: give it once, as " + Shown(*option));
            return false;
        }
        if (option->Form.empty()) {
            if (joined) {
                ToolRefusal(tool, std::string(option->Name) + " takes no value");
                return false;
            }
            args.Given.emplace_back(option->Name, std::string_view());
            continue;
        }
        if (!joined) {
            // An option where the value should be is a value left out.
            if (i + 1 == argc || known(argv[i + 1]) != nullptr) {
                ToolRefusal(tool, std::string(option->Name) + " needs a value: " + Shown(*option));
                return false;
            }
            // Taking the value moves i past it, so the loop does not read it again as an argument.
            // A text with a dash, such as -5, is accepted unless it is exactly a known option.
            value = argv[++i];
        }
        if (value.empty() && !option->MayBeEmpty) {
            ToolRefusal(tool, std::string(option->Name) + " needs a value, not an empty one: " + Shown(*option));
            return false;
        }
        args.Given.emplace_back(option->Name, value);
    }
    return true;
}
