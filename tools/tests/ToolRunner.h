#pragma once
// Runs a built program as a sysop would: in a folder of its own, with no
// input, a bounded time, and its output and exit code kept for the test.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <poll.h>
#include <string>
#include <grp.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

struct RunResult {
    int Code = -1;  // the exit code, or -1 when the program did not exit by itself
    std::string Out;
    std::string Err;
};

// uid, when not -1, is the user (and group of the same number) that the
// program runs as; only root can start one as another user.
inline RunResult RunTool(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& folder,
                         std::initializer_list<std::pair<const char*, const char*>> environment = {}, int seconds = 60,
                         int uid = -1)
{
    RunResult result;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return result;
    pid_t child = fork();
    if (child == 0) {
        int none = open("/dev/null", O_RDONLY);
        dup2(none, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(uid)) != 0 ||
                         setuid(static_cast<uid_t>(uid)) != 0))
            _exit(125);
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        for (const auto& [name, value] : environment)
            setenv(name, value, 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&result.Out, &result.Err};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long left = seconds * 1000L - ((now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L);
        if (left <= 0) {
            kill(child, SIGKILL);
            killed = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            char block[4096];
            ssize_t n = read(fds[i].fd, block, sizeof block);
            if (n > 0) {
                into[i]->append(block, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    waitpid(child, &status, 0);
    if (!killed && WIFEXITED(status))
        result.Code = WEXITSTATUS(status);
    return result;
}

// A scratch folder, removed with everything in it at the end of the test.
struct ScratchFolder {
    std::filesystem::path Path;
    ScratchFolder()
    {
        // mkdtemp writes the final name into this string. If it fails, Path stays empty.
        std::string pattern = (std::filesystem::temp_directory_path() / "kelbrant-tools-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            Path = pattern;
    }
    ~ScratchFolder()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        if (!Path.empty())
            std::filesystem::remove_all(Path, ignored);
    }
    // A copy would remove the same folder a second time, perhaps while it is still in use.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    void Write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream file(Path / name, std::ios::binary);
        file << bytes;
    }
    // A missing file reads as an empty string.
    std::string Read(const std::string& name) const
    {
        std::ifstream file(Path / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
};
