// Runs a fuzz target over files and folders of inputs once each, for the
// builds that have no libFuzzer: the seeds and the regression inputs then
// still run with every test.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

static std::vector<std::string> Inputs(const std::string& given)
{
    // Whole paths, since a target may change the current folder.
    char* whole = realpath(given.c_str(), nullptr);
    if (whole == nullptr)
        return {};
    std::string path = whole;
    std::free(whole);
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return {};
    if (!S_ISDIR(info.st_mode))
        return {path};
    std::vector<std::string> files;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                files.push_back(path + "/" + entry->d_name);
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

int main(int count, char** arguments)
{
    std::vector<std::string> files;
    for (int i = 1; i < count; ++i)
        for (const std::string& file : Inputs(arguments[i]))
            files.push_back(file);
    unsigned done = 0;
    for (const std::string& file : files) {
        std::vector<std::uint8_t> bytes;
        if (std::FILE* in = std::fopen(file.c_str(), "rb")) {
            int c;
            while ((c = std::fgetc(in)) != EOF)
                bytes.push_back(static_cast<std::uint8_t>(c));
            std::fclose(in);
        } else {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 1;
        }
        std::fprintf(stderr, "%s\n", file.c_str());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        ++done;
    }
    std::printf("%u inputs ran\n", done);
    return 0;
}
