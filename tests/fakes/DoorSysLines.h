#pragma once
// Lines of a drop file as the tests edit and read them: a line counted from
// 1, its end (CR LF, LF or none at the end of the file) kept as it was.

#include <cstddef>
#include <string>

// The file with line n replaced by text.
inline std::string WithLine(const std::string& file, std::size_t n, const std::string& text)
{
    std::size_t start = 0;
    for (std::size_t i = 1; i < n; ++i)
        start = file.find('\n', start) + 1;
    std::size_t end = file.find('\n', start);
    if (end == std::string::npos)
        end = file.size();
    if (end > start && file[end - 1] == '\r')
        --end;
    return file.substr(0, start) + text + file.substr(end);
}

// Line n of the file, without its end.
inline std::string LineOf(const std::string& file, std::size_t n)
{
    std::size_t start = 0;
    for (std::size_t i = 1; i < n; ++i)
        start = file.find('\n', start) + 1;
    return file.substr(start, file.find_first_of("\r\n", start) - start);
}
