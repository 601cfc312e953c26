#pragma once
// What the sysop tools share: error texts, printable quotes of DOS text, and
// reading a whole file through the program's own file layer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/ShortText.h"

// A sentence for one of the file layer's error codes.
std::string ErrorText(int code);

// Text of the DOS code page as UTF-8, with control characters shown as ^X.
std::string Printable(std::string_view text);

// Reads all of path (at most limit bytes are kept; total counts them all).
// 0, or the file layer's error code; opened tells whether the open worked.
int ReadWholeFile(std::string_view path, std::vector<std::uint8_t>& data, std::size_t limit, std::size_t& total,
                  bool& opened);

// A decimal number from 0 to max, all digits; false otherwise.
bool ReadDecimal(std::string_view text, std::uint32_t max, std::uint32_t& value);

// "kelbrant-check 1.20": the tool and the version of the program it
// belongs to, on standard output.
int PrintVersion(const char* tool);

// Edits (a character left out, added, changed, or two neighbours swapped)
// that turn a into b.
std::size_t EditDistance(std::string_view a, std::string_view b);
// Whether typed is a slip for word: one edit for a short word, two for a
// longer one.
bool NearWord(std::string_view typed, std::string_view word);

// A tool's options: each "--name VALUE" (or "--name=VALUE") at most once,
// "--name" alone when it takes no value, and the words that are no option.
struct ToolOption {
    std::string_view Name;    // "--record"
    std::string_view Form;    // the value's form, "FILE"; empty for an option without a value
    bool MayBeEmpty = false;  // an empty value is a question of its own (an empty setting)
};
struct ToolArguments {
    bool Help = false;
    bool Version = false;
    std::vector<std::pair<std::string_view, std::string_view>> Given;
    std::vector<std::string_view> Words;
    // The value given to an option, or nullptr when it was not given.
    const std::string_view* Value(std::string_view name) const;
    bool Has(std::string_view name) const { return Value(name) != nullptr; }
};
// Reads argv from index from on. An option that is not known (with the known
// one nearest to it), given twice, without its value or with an empty one is
// said on standard error, naming the option and its form: false then, and
// the tool ends with exit code 2.
bool ReadToolArguments(const char* tool, int argc, char** argv, int from, const std::vector<ToolOption>& options,
                       ToolArguments& args);
// "kelbrant-check: MESSAGE", and the hint to --help, on standard error; 2.
int ToolRefusal(const char* tool, const std::string& message);

// Flushes and closes standard output and answers code, or, when either
// fails (a full disk, a closed pipe), says so on standard error and answers
// 2: a report that did not reach its reader is no report.
int FinishOutput(const char* tool, int code);
