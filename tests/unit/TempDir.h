#pragma once
// Scratch folders and file helpers shared by the unit tests that touch disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace testdisk {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
struct TempDir {
    std::string Path;

    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelbrant-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            Path = pattern;
    }
    ~TempDir()
    {
        if (Path.empty())
            return;
        std::error_code ignored;
        std::filesystem::permissions(Path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(Path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string operator/(const std::string& name) const { return Path + "/" + name; }
};

// Makes the folder current for the life of the object, and puts the old one back.
struct ChangeDir {
    std::filesystem::path Old;

    explicit ChangeDir(const std::string& dir) : Old(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~ChangeDir() { std::filesystem::current_path(Old); }
    ChangeDir(const ChangeDir&) = delete;
    ChangeDir& operator=(const ChangeDir&) = delete;
};

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline void WriteFile(const std::string& path, const Bytes& bytes)
{
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

inline Bytes ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in a folder, sorted.
inline std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A death-test pattern that matches exactly these lines on standard error
// and nothing else.
inline std::string ExactLines(const std::vector<std::string>& lines)
{
    std::string pattern = "^";
    for (const std::string& line : lines) {
        for (char c : line) {
            if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
                pattern += '\\';
            pattern += c;
        }
        pattern += '\n';
    }
    return pattern + "$";
}

}  // namespace testdisk
